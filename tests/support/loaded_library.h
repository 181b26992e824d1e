// A shared library loaded at run time, for tests that call its exported symbols as a program
// would (dlopen and dlsym on POSIX, LoadLibraryW and GetProcAddress on Windows). It stays
// loaded until the process ends, as a host or companion keeps the library, or until unload().
#pragma once

#include <string>

namespace zemcom::test {

class LoadedLibrary {
 public:
  // Loads the library at `path`; check loaded() and, if false, error().
  explicit LoadedLibrary(const std::string& path);

  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  [[nodiscard]] const std::string& error() const { return error_; }
  // The address of an exported symbol; null when there is none.
  [[nodiscard]] void* symbol(const char* name) const;
  // Unloads it, as a plug-in host does (dlclose, FreeLibrary); true when the system agreed.
  bool unload();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace zemcom::test
