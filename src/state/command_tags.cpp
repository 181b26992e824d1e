/*
 * Opens the command tags by handing openOwnRecord their name, size, start values and layout check.
 */
#include "state/command_tags.h"

#include "state/object_names.h"

namespace zemcom {

OwnRecordOpening openCommandTagsRecord(const platform::ObjectNamespace& ns) {
  // Writes only the two identifying fields; the tags, host id and served area keep what the memory
  // already holds.
  auto initialise = [](void* memory) {
    auto* tags = static_cast<CommandTags*>(memory);
    tags->magic.store(CommandTags::kMagic, std::memory_order_relaxed);
    tags->layoutVersion.store(CommandTags::kLayoutVersion, std::memory_order_relaxed);
  };
  return openOwnRecord(
      ns, names::kCommandTags, sizeof(CommandTags), initialise, [](const void* address) {
        const auto* tags = static_cast<const CommandTags*>(address);
        // Both must match: the right magic with layout version 1 still gives false.
        return tags->magic.load(std::memory_order_relaxed) == CommandTags::kMagic &&
               tags->layoutVersion.load(std::memory_order_relaxed) == CommandTags::kLayoutVersion;
      });
}

}  // namespace zemcom
