/*
 * Each setting is one field of the shared block, stored and loaded on its own, so a later store
 * replaces an earlier one and a getter returns whatever the block holds at that moment, even
 * before a setter has run.
 */
#include "exchange/settings.h"

#include "state/block_access.h"
#include "state/block_text.h"

namespace zemcom::settings {

void setVolume(Instance& instance, std::int32_t volume) {
  storeShared(instance.block().volume, volume);
}

void setSpeaking(Instance& instance, bool speaking) {
  // Normalised to exactly 1 or 0, the two values isSpeaking then hands out as an int32_t.
  storeShared(instance.block().speaking, static_cast<std::uint8_t>(speaking ? 1 : 0));
}

std::int32_t isSpeaking(Instance& instance) { return loadShared(instance.block().speaking); }

void setHostVersion(Instance& instance, std::uint32_t version) {
  storeShared(instance.block().hostVersion, version);
}

void setCompanionVersion(Instance& instance, std::uint32_t version) {
  storeShared(instance.block().companionVersion, version);
}

VersionTriple versions(Instance& instance) {
  const StatusBlock& block = instance.block();
  // Three separate loads, not one consistent snapshot: a version stored between them can appear
  // beside an older one.
  return VersionTriple{loadShared(block.moduleVersion), loadShared(block.companionVersion),
                       loadShared(block.hostVersion)};
}

void setTargetWindow(Instance& instance, std::uint32_t window) {
  storeShared(instance.block().targetWindow, window);
}

std::uint32_t targetWindow(Instance& instance) { return loadShared(instance.block().targetWindow); }

void setExecutablePath(Instance& instance, const ZemUnit* path) {
  text::storeText(instance.block().executablePath, path);
}

ZemString executablePath(Instance& instance) {
  return text::loadText(instance.block().executablePath);
}

}  // namespace zemcom::settings
