/*
 * Copies parts of the shared state for the companion through one template, which compares the
 * caller's access words with the triple of that query before it touches the result.
 */
#include "exchange/companion_queries.h"

#include "state/block_access.h"

namespace zemcom::queries {

namespace {

template <typename Record>
bool copyWhenAllowed(AccessWords words, AccessWords required, const Record& source,
                     Record& result) {
  if (words != required) return false;
  copyShared(&result, &source, sizeof(Record));
  return true;
}

}  // namespace

// The block is looked up on each call, so after a switch to the private block the copy comes from
// there.
bool copyStatus(Instance& instance, AccessWords words, StatusBlock& result) {
  return copyWhenAllowed(words, kStatusAccess, instance.block(), result);
}

bool copyMapInfo(Instance& instance, AccessWords words, MapInfo& result) {
  return copyWhenAllowed(words, kMapInfoAccess, instance.block().mapInfo, result);
}

bool copyPosition(Instance& instance, AccessWords words, PositionRecord& result) {
  return copyWhenAllowed(words, kGpsAccess, instance.block().position, result);
}

}  // namespace zemcom::queries
