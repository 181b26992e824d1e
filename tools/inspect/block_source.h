// Reads the live shared objects without ever creating or changing one: the block is mapped
// read-only and without becoming one of its holders, so the inspector neither keeps a block
// alive nor makes a new one appear.
#pragma once

#include <optional>

#include "observation.h"
#include "platform.h"

namespace zemcom::inspect {

class BlockSource {
 public:
  // Nothing when the objects directory is not safe to use (a symlink, another owner, a mode
  // that lets others in) or cannot be reached.
  static std::optional<BlockSource> open();

  // Looks again: maps the block when it has appeared, lets go of it when its last holder has
  // gone, and copies it field by field.
  [[nodiscard]] Observation observe();

 private:
  explicit BlockSource(platform::ObjectNamespace ns) : ns_(std::move(ns)) {}
  platform::ObjectNamespace ns_;
  std::optional<platform::SharedMapping> mapping_;
};

}  // namespace zemcom::inspect
