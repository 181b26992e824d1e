// The module's export: the host and the companion over the library.
#include "sim_engine.h"

extern "C" [[gnu::visibility("default")]] const zemcom::sim::Engine* zemcom_sim_engine() {
  static constexpr zemcom::sim::Engine kEngine{zemcom::sim::runHost, zemcom::sim::runCompanion};
  return &kEngine;
}
