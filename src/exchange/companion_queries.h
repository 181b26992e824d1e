// The companion's on-demand copies of shared state: the whole block, the map description and
// the host's last position. Each copy is guarded by the access triple of its own query; with
// any other words nothing is written, and the caller's result storage keeps what it held.
#pragma once

#include <zemcom/zemcom.h>

#include "exchange/access_words.h"
#include "state/instance.h"

namespace zemcom::queries {

// Each copies into `result` and gives true only for its own triple; otherwise it writes
// nothing and gives false.
bool copyStatus(Instance& instance, AccessWords words, StatusBlock& result);
bool copyMapInfo(Instance& instance, AccessWords words, MapInfo& result);
bool copyPosition(Instance& instance, AccessWords words, PositionRecord& result);

}  // namespace zemcom::queries
