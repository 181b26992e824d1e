// Exported entry points: settings and identity.
#include <zemcom/zemcom.h>

#include "exchange/export_support.h"
#include "exchange/settings.h"

using zemcom::Instance;
using zemcom::withInstance;
namespace settings = zemcom::settings;

extern "C" {

// The pointer must be readable during the call. The number is stored as given, with no range
// applied here or in setVolume.
ZEM_API void ZEM_CALL HX_SetVolume(const int32_t* volume) {
  withInstance([&](Instance& i) { settings::setVolume(i, *volume); });
}

// Start and stop set one flag rather than count: two starts followed by a single stop leave it at
// 0.
ZEM_API void ZEM_CALL HX_SpeakOutStart(void) {
  withInstance([](Instance& i) { settings::setSpeaking(i, true); });
}

ZEM_API void ZEM_CALL HX_SpeakOutStop(void) {
  withInstance([](Instance& i) { settings::setSpeaking(i, false); });
}

ZEM_API int32_t ZEM_CALL PLUGIN_IsSpeaking(void) {
  return withInstance(0, [](Instance& i) { return settings::isSpeaking(i); });
}

// Writes the host's field while PLUGIN_SetVersion writes the companion's, so neither overwrites
// the other.
ZEM_API void ZEM_CALL HX_SetVersion(const uint32_t* version) {
  withInstance([&](Instance& i) { settings::setHostVersion(i, *version); });
}

ZEM_API void ZEM_CALL PLUGIN_SetVersion(const uint32_t* version) {
  withInstance([&](Instance& i) { settings::setCompanionVersion(i, *version); });
}

ZEM_API VersionTriple ZEM_CALL DLL_GetVersion(void) {
  return withInstance(VersionTriple{}, [](Instance& i) { return settings::versions(i); });
}

ZEM_API void ZEM_CALL HX_SetTargetWindowHandle(const uint32_t* window) {
  withInstance([&](Instance& i) { settings::setTargetWindow(i, *window); });
}

ZEM_API uint32_t ZEM_CALL PLUGIN_GetTargetWindowHandle(void) {
  // Written 0U so that its type matches the uint32_t that targetWindow returns.
  return withInstance(0U, [](Instance& i) { return settings::targetWindow(i); });
}

// Unlike the setters that take a number by pointer, this one passes the pointer on unread;
// storeText does the copying.
ZEM_API void ZEM_CALL HX_SetPathToExecuteable(const ZemUnit* path) {
  withInstance([&](Instance& i) { settings::setExecutablePath(i, path); });
}

ZEM_API ZemString ZEM_CALL PLUGIN_GetPathToExecuteable(void) {
  return withInstance(ZemString{}, [](Instance& i) { return settings::executablePath(i); });
}

// Accepted for compatibility with hosts that call them; they carry nothing.
ZEM_API void ZEM_CALL HX_SetCoordCB_V01(uint32_t /*value*/) {}
ZEM_API void ZEM_CALL HX_SetAcoustic(uint32_t /*value*/) {}
ZEM_API void ZEM_CALL HX_SetVisualization(uint32_t /*value*/) {}
// Both getters answer 1 whatever the host passed to HX_SetAcoustic or HX_SetVisualization, which
// discard their argument and reach no instance.
ZEM_API int32_t ZEM_CALL PLUGIN_GetAcoustic(void) { return 1; }
ZEM_API int32_t ZEM_CALL PLUGIN_GetVisualization(void) { return 1; }

}  // extern "C"
