// Reads the live shared objects without ever creating or changing one: the block and the record
// of participants are mapped read-only and without becoming one of their holders, so the
// inspector neither keeps them alive nor makes a new one appear. When one of them is there but
// cannot be mapped, the look says why, in the words of the open that failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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
  // Keeps `mapping` of the object `name` while some process holds the object, maps it when it
  // has appeared, and lets go of it otherwise. When something lies under the name that cannot
  // be mapped, `problem` gets the reason of the failed open.
  void follow(std::string_view name, std::size_t size, platform::ObjectNamespace::ObjectState state,
              std::optional<platform::SharedMapping>& mapping, std::string& problem) const;

  platform::ObjectNamespace ns_;
  std::optional<platform::SharedMapping> mapping_;
  std::optional<platform::SharedMapping> participants_;
};

}  // namespace zemcom::inspect
