// A host over the built library: serves the companion's commands on a thread of its own and
// paints a number of frames, waiting for the companion's overlay each time.
//
// Usage: exchange_host_peer <frames> <commands>
// Prints "ready" once its command thread waits, then its results and "done"; exits when it
// reads "quit".
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "exchange_peer_script.h"
#include "support/peer_roles.h"

namespace {

using namespace exchange_peers;
namespace peer = zemcom::test::peer;
using Clock = std::chrono::steady_clock;

std::atomic<std::uint32_t> commandsServed{0};
std::atomic<std::uint32_t> commandErrors{0};

bool commandMatches(const CommandArea& command, std::uint32_t i) {
  if (command.commandCode != commandCodeOf(i)) return false;
  const unsigned char p = patternOf(i);
  auto allBytes = [p](const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t k = 0; k < size; ++k) {
      if (bytes[k] != p) return false;
    }
    return true;
  };
  switch (command.commandCode) {
    case ZEM_CMD_FOCUS_TO:
      return command.commandParam == i && allBytes(&command.commandTarget, sizeof(TargetRecord));
    case ZEM_CMD_TARGET_ADD:
      return allBytes(&command.commandTarget, sizeof(TargetRecord));
    case ZEM_CMD_ROUTE_OPTIONS:
      return allBytes(&command.routeOptions, sizeof(RouteOptionsRecord));
    default: {
      const CoordinateQuery expected = queryOf(i);
      return std::memcmp(&command.commandTarget, &expected, sizeof expected) == 0;
    }
  }
}

// Serves `count` commands; then hands in the last reply and waits for a command that never
// comes.
void serveCommands(std::uint32_t count) {
  std::uint32_t i = 0;
  peer::serveCommands([&](const CommandArea& command) -> std::optional<ReplyArea> {
    if (++i > count) return std::nullopt;
    if (!commandMatches(command, i)) ++commandErrors;
    ReplyArea reply;
    std::memset(&reply, static_cast<int>(i & 0xFF), sizeof reply);
    CoordinateQuery query;
    std::memcpy(&query, &command.commandTarget, sizeof query);
    reply.replyX = answerX(query);
    reply.replyY = answerY(query);
    reply.replyResult = 0;
    commandsServed = i;
    return reply;
  });
}

StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto frames = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto commands = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::int32_t volume = kVolume;
  HX_SetVolume(&volume);

  std::thread(serveCommands, commands).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::cout << "ready" << std::endl;

  // The first frame goes out once the companion waits for it.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (status().companionWaiting == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::uint32_t slow = 0;
  for (std::uint32_t n = 1; n <= frames; ++n) {
    const PaintInfo info = frameNumbered(n);
    const auto start = Clock::now();
    HX_StartExternalPaintNow_V01(&info);
    if (Clock::now() - start > std::chrono::seconds(1)) ++slow;
  }
  std::cout << "painted " << frames << " counter " << status().changeCounter << " slow " << slow
            << std::endl;

  while (commandsServed < commands && Clock::now() < deadline + std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::cout << "commands " << commandsServed << " wrong " << commandErrors << std::endl;
  std::cout << "done" << std::endl;

  peer::awaitQuit();
  return 0;
}
