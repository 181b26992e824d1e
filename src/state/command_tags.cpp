#include "state/command_tags.h"

#include "state/object_names.h"

namespace zemcom {

std::optional<platform::SharedMapping> openCommandTagsMapping(const platform::ObjectNamespace& ns) {
  auto initialise = [](void* memory) {
    auto* tags = static_cast<CommandTags*>(memory);
    tags->magic.store(CommandTags::kMagic, std::memory_order_relaxed);
    tags->layoutVersion.store(CommandTags::kLayoutVersion, std::memory_order_relaxed);
  };
  auto mapping =
      platform::SharedMapping::open(ns, names::kCommandTags, sizeof(CommandTags), initialise);
  if (!mapping) return std::nullopt;
  const auto* tags = static_cast<const CommandTags*>(mapping->address());
  if (tags->magic.load(std::memory_order_relaxed) != CommandTags::kMagic ||
      tags->layoutVersion.load(std::memory_order_relaxed) != CommandTags::kLayoutVersion) {
    return std::nullopt;
  }
  return mapping;
}

}  // namespace zemcom
