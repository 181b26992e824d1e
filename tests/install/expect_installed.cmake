# The consumers must use the installed package, never the build tree it came from.
get_target_property(_zemcom_location zemcom::zemcom LOCATION)
get_target_property(_zemcom_includes zemcom::zemcom INTERFACE_INCLUDE_DIRECTORIES)
foreach(_path IN ITEMS ${_zemcom_location} ${_zemcom_includes})
  cmake_path(IS_PREFIX ZEMCOM_EXPECTED_PREFIX "${_path}" NORMALIZE _inside)
  if(NOT _inside)
    message(FATAL_ERROR "zemcom::zemcom uses ${_path}, outside ${ZEMCOM_EXPECTED_PREFIX}")
  endif()
endforeach()
