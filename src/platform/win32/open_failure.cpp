/*
 * Words the reasons for failed opens, piece by piece into the caller's text, with the error code
 * passed in rather than read here.
 */
#include "open_failure.h"

#include "object_name.h"
#include "windows_api.h"

namespace zemcom::platform::win32 {

void appendOpenFailure(std::string_view name, std::string_view step, unsigned long error,
                       ReasonText& out) {
  out.append("the object \"").append(name).append("\" ").append(step);
  out.append(" in the session's default object namespace");
  // Codes without wording of their own keep their number: 8 ends the text with "(Windows error
  // 8)".
  switch (error) {
    case ERROR_INVALID_HANDLE:
      out.append(": the name is taken by an object of another kind");
      break;
    case ERROR_ACCESS_DENIED:
      out.append(": access is denied (an object of another user)");
      break;
    // Comes from opens that do not create, such as OpenFileMappingW.
    case ERROR_FILE_NOT_FOUND:
      out.append(": no process holds it");
      break;
    default:
      out.append(" (Windows error ").appendNumber(error).append(")");
      break;
  }
}

// Takes no error code, because callers report this before they have tried any system open.
void appendUnnamable(std::string_view name, ReasonText& out) {
  out.append("the object \"").append(name).append("\" has no name the system can take");
}

void appendCreationLockBusy(ReasonText& out) {
  out.append("the library's creation lock \"").append(kCreationLockName);
  out.append("\" is held by another process");
}

}  // namespace zemcom::platform::win32
