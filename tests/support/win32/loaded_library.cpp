#include "support/windows_api.h"

#include "support/loaded_library.h"

#include <utility>

namespace zemcom::test {

LoadedLibrary::LoadedLibrary(const std::string& path) {
  // Build paths use "/"; the loader takes "\" (a path without a drive is on the current one).
  std::wstring wide;
  for (const char c : path) wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  handle_ = ::LoadLibraryW(wide.c_str());
  if (handle_ == nullptr) error_ = "LoadLibraryW failed, error " + std::to_string(::GetLastError());
}

void* LoadedLibrary::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

bool LoadedLibrary::unload() {
  if (handle_ == nullptr) return false;
  return ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr))) != FALSE;
}

}  // namespace zemcom::test
