#include "support/loaded_library.h"

#include <dlfcn.h>

#include <utility>

namespace zemcom::test {

LoadedLibrary::LoadedLibrary(const std::string& path)
    : handle_(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  // Tests load libraries before they start threads of their own.
  if (handle_ == nullptr) error_ = ::dlerror();  // NOLINT(concurrency-mt-unsafe)
}

void* LoadedLibrary::symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

bool LoadedLibrary::unload() {
  if (handle_ == nullptr) return false;
  return ::dlclose(std::exchange(handle_, nullptr)) == 0;
}

}  // namespace zemcom::test
