// A companion over the built library: draws on every frame the host hands over, checking each
// snapshot, while its main thread sends a series of requests and checks each answer.
//
// Usage: exchange_companion_peer <frames> <requests>
// Prints its results and "done"; exits when it reads "quit".
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "exchange_peer_script.h"
#include "support/peer_roles.h"

namespace {

using namespace exchange_peers;
namespace peer = zemcom::test::peer;

std::atomic<std::uint32_t> framesSeen{0};
std::atomic<std::uint32_t> frameErrors{0};

// Draws `frames` frames; then reports the last drawing finished and waits for a frame that
// never comes.
void draw(std::uint32_t frames) {
  std::uint32_t n = 0;
  peer::takeTurns([&](const peer::Turn& turn) {
    if (++n > frames) return false;
    const StatusBlock& snapshot = turn.snapshot;
    // A fresh block: frame n is the n-th change of the counter.
    const bool ok = frameMatches(snapshot, n) && turn.counter == static_cast<std::int32_t>(n) &&
                    snapshot.changeCounter == turn.counter && snapshot.volume == kVolume &&
                    snapshot.companionWaiting == 1;
    if (!ok) ++frameErrors;
    framesSeen = n;
    return true;
  });
}

std::int32_t sendRequest(std::uint32_t i, std::uint32_t& errors) {
  TargetRecord target;
  std::memset(&target, patternOf(i), sizeof target);
  RouteOptionsRecord options;
  std::memset(&options, patternOf(i), sizeof options);
  switch (commandCodeOf(i)) {
    case ZEM_CMD_FOCUS_TO:
      return PLUGIN_Focus_To(&target, &i);
    case ZEM_CMD_TARGET_ADD:
      return PLUGIN_Target_Add(&target);
    case ZEM_CMD_ROUTE_OPTIONS:
      return PLUGIN_Route_Options(&options);
    default: {
      const CoordinateQuery query = queryOf(i);
      std::int32_t answer[2] = {0, 0};
      const std::int32_t result = PLUGIN_GetCoordinates(&query, answer);
      if (answer[0] != answerX(query) || answer[1] != answerY(query)) ++errors;
      return result;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto frames = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto requests = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));

  std::thread(draw, frames).detach();

  std::uint32_t failed = 0;
  std::uint32_t errors = 0;
  for (std::uint32_t i = 1; i <= requests; ++i) {
    if (sendRequest(i, errors) != 1) ++failed;
  }
  std::cout << "requests " << requests << " failed " << failed << " wrong " << errors << std::endl;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (framesSeen < frames && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cout << "frames " << framesSeen << " broken " << frameErrors << std::endl;
  std::cout << "done" << std::endl;

  peer::awaitQuit();
  return 0;
}
