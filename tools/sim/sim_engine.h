// The part of zemcom-sim that runs over the library, built as a module of its own
// (zemcom-sim-engine.so). The program loads it only once its command line asks for a run, so
// that --help, --version and a command line with a fault load no library and open no object.
#pragma once

#include "companion_sim.h"
#include "host_sim.h"

namespace zemcom::sim {

struct Engine {
  int (*runHost)(const HostOptions& options);
  int (*runCompanion)(const CompanionOptions& options);
};

// The module's one export. Program and module come from the same build, so they agree on the
// options' layout.
inline constexpr const char* kEngineModule = "zemcom-sim-engine.so";
inline constexpr const char* kEngineSymbol = "zemcom_sim_engine";
using EngineEntry = const Engine* (*)();

}  // namespace zemcom::sim
