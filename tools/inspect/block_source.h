// Reads the live shared objects without ever creating or changing one: the block and the record
// of participants are mapped read-only and without becoming one of their holders, so the
// inspector neither keeps them alive nor makes a new one appear.
#pragma once

#include <optional>

#include "observation.h"
#include "platform/platform.h"

namespace zemcom::inspect {

class BlockSource {
 public:
  // Over the objects place that ObjectNamespace::openDefault() opened.
  explicit BlockSource(platform::ObjectNamespace ns) : ns_(std::move(ns)) {}

  // Looks again: maps the block when it has appeared, lets go of it when its last holder has
  // gone, and copies it field by field.
  [[nodiscard]] Observation observe();

 private:
  platform::ObjectNamespace ns_;
  std::optional<platform::SharedMapping> mapping_;
  std::optional<platform::SharedMapping> participants_;
};

}  // namespace zemcom::inspect
