// The process's one instance. It is made at load and let go of at unload
// (platform/module_entry.h, defined in module.cpp).
#pragma once

#include <cstddef>

#include "state/instance.h"

namespace zemcom::module {

// The process's instance, live or inert; null when none could be built or it was let go of.
// For code that does not run as an exported call (a fork handler); an exported call holds it
// through a Call.
[[nodiscard]] Instance* processInstance();

// One call of an exported function, for as long as it runs: the process's instance, live or
// inert, which an unload does not release while any call holds it. Null when there is none
// (none could be built, or the library is being unloaded).
class Call {
 public:
  Call() noexcept;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  [[nodiscard]] Instance* instance() const { return instance_; }

 private:
  std::size_t count_;
  Instance* instance_;
};

}  // namespace zemcom::module
