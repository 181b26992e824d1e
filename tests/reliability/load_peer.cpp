// The sides of the load test, over the built library only. Each runs for the given number of
// milliseconds at full rate, then prints its counts as "key value ..." lines and "done", and
// ends when it reads "quit".
//
// Usage: load_peer <role> <ms>
//   host        paint, notice and command threads. Every 32-bit value it stores is one byte
//               repeated four times, so that a torn read shows as mixed bytes.
//   companion   the drawing loop and a requester: requests numbered 1, 2, ... alternately as a
//               map focus (the number in commandParam) and a coordinate query (in the query)
//   reader      a second companion process that reads the block with every query
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "support/peer_roles.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace peer = zemcom::test::peer;

constexpr std::uint32_t pattern(std::uint32_t n) { return (n & 0xFFU) * 0x01010101U; }
constexpr bool isPattern(std::uint32_t v) { return v == pattern(v); }
bool isPattern(std::int32_t v) { return isPattern(static_cast<std::uint32_t>(v)); }

StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

// Counted by the host's command thread.
std::atomic<std::uint64_t> commandsReceived{0};
std::atomic<std::uint64_t> commandsOutOfOrder{0};

// Counts the single-store fields of a copy that hold a value nobody wrote.
int tornFields(const StatusBlock& s) {
  int torn = 0;
  auto check = [&torn](bool ok) { torn += ok ? 0 : 1; };
  check(isPattern(s.hostPaintValue1));
  check(isPattern(s.hostPaintValue2));
  check(isPattern(s.hostPaintValue3));
  for (const std::uint32_t w : s.mapInfo.words) check(isPattern(w));
  for (const std::uint32_t w : s.position.words) check(isPattern(w));
  check(isPattern(s.clickX));
  check(isPattern(s.clickY));
  check(s.clickCode == 0 || s.clickCode == 7 || s.clickCode == ZEM_CLICK_GREEN_ON ||
        s.clickCode == ZEM_CLICK_GREEN_OFF);
  check(s.hostPaintFlag <= 1);
  check(s.companionWaiting <= 1);
  check(s.moduleVersion == ZEM_MODULE_VERSION);
  check(s.volume == -1);
  return torn;
}

// Prints the results, then answers "commands" with the host's command counts (which the
// companion's requests, still running, may raise further) until "quit".
void finish(const std::string& results) {
  std::cout << results << "\ndone" << std::endl;
  peer::followCommands([](const std::string& command, std::istream&) {
    if (command == "commands") {
      std::cout << "commands " << commandsReceived.load() << " disorder "
                << commandsOutOfOrder.load() << "\ndone" << std::endl;
    }
    return command != "quit";
  });
  // Threads of this process may still block inside the library; leave without tearing it down.
  std::fflush(stdout);
  ::_exit(0);
}

void serveCommands() {
  std::uint32_t expected = 1;
  peer::serveCommands([&expected](const CommandArea& command) {
    std::uint32_t id = command.commandParam;
    if (command.commandCode == ZEM_CMD_GET_COORDINATES) {
      std::memcpy(&id, command.commandTarget.bytes, sizeof id);
    }
    if (id != expected) ++commandsOutOfOrder;
    expected = id + 1;
    ++commandsReceived;
    ReplyArea reply{};
    reply.replyX = static_cast<std::int32_t>(id);
    reply.replyY = static_cast<std::int32_t>(~id);
    return std::optional(reply);
  });
}

int host(Clock::time_point until) {
  std::thread(serveCommands).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::cout << "ready" << std::endl;

  std::uint64_t paints = 0, locked = 0, timeouts = 0;
  std::thread painter([&] {
    for (std::uint32_t n = 1; Clock::now() < until; ++n) {
      PaintInfo info{};
      const std::uint32_t v = pattern(n);
      info.hostPaintValue1 = info.hostPaintValue2 = info.hostPaintValue3 = v;
      for (std::uint32_t& w : info.mapInfo.words) w = v;
      info.hostPaintFlag = static_cast<std::uint8_t>(n & 1U);
      const auto start = Clock::now();
      HX_StartExternalPaintNow_V01(&info);
      // Only this thread writes the paint values: they show whether the call got the lock.
      if (status().hostPaintValue1 == v) ++locked;
      if (Clock::now() - start >= std::chrono::milliseconds(5900)) ++timeouts;
      ++paints;
    }
  });
  std::uint64_t greens = 0, clicks = 0, clicksLocked = 0, positions = 0;
  std::thread notifier([&] {
    ClickRecord record{};
    record.clickCode = 7;
    const char16_t text[] = u"a#b#c#d#e#f#g#";
    std::memcpy(record.clickText, text, sizeof text);
    for (std::uint32_t k = 1; Clock::now() < until; ++k) {
      const std::uint32_t v = pattern(k);
      switch (k % 3) {
        case 0:
          HX_ShowGreenState(k & 2U);
          ++greens;
          break;
        case 1: {
          PositionRecord position;
          for (std::uint32_t& w : position.words) w = v;
          HX_SetPosition(position);
          ++positions;
          break;
        }
        default: {
          const auto x = static_cast<std::int32_t>(v);
          HX_Notify_Click_V02(&record, &x, &x);
          // Only this thread writes clickX: it shows whether the notice got the lock.
          if (status().clickX == x) ++clicksLocked;
          ++clicks;
        }
      }
    }
  });
  painter.join();
  notifier.join();
  const StatusBlock last = status();
  finish("paints " + std::to_string(paints) + " locked " + std::to_string(locked) + " timeouts " +
         std::to_string(timeouts) + "\ngreens " + std::to_string(greens) + " clicks " +
         std::to_string(clicks) + " clicklocked " + std::to_string(clicksLocked) + " positions " +
         std::to_string(positions) + "\ncounter " + std::to_string(last.changeCounter) + " torn " +
         std::to_string(tornFields(last)));
  return 0;
}

int companion(Clock::time_point until) {
  std::atomic<std::uint64_t> frames{0}, torn{0};
  std::thread([&] {
    peer::takeTurns([&](const peer::Turn& turn) {
      torn += static_cast<std::uint64_t>(tornFields(turn.snapshot));
      (void)TARVEX_PaintAllowed_V01(turn.counter);
      ++frames;
      return true;
    });
  }).detach();

  std::uint64_t requests = 0, failed = 0, wrong = 0;
  for (std::uint32_t i = 1; Clock::now() < until; ++i) {
    std::int32_t result = 0;
    if (i % 2 == 1) {
      TargetRecord target;
      std::memset(target.bytes, static_cast<int>(i & 0xFFU), sizeof target.bytes);
      result = PLUGIN_Focus_To(&target, &i);
    } else {
      CoordinateQuery query{{i, 0, 0, 0}};
      std::int32_t answer[2] = {0, 0};
      result = PLUGIN_GetCoordinates(&query, answer);
      if (result == 1 && (answer[0] != static_cast<std::int32_t>(i) ||
                          answer[1] != static_cast<std::int32_t>(~i))) {
        ++wrong;
      }
    }
    if (result != 1) ++failed;
    ++requests;
  }
  finish("frames " + std::to_string(frames.load()) + " torn " + std::to_string(torn.load()) +
         "\nrequests " + std::to_string(requests) + " failed " + std::to_string(failed) +
         " wrong " + std::to_string(wrong));
  return 0;
}

int reader(Clock::time_point until) {
  std::uint64_t queries = 0, torn = 0;
  while (Clock::now() < until) {
    torn += static_cast<std::uint64_t>(tornFields(status()));
    const MapInfo map =
        TARVEX_Get_Map_Info_V01(ZEM_MAPINFO_ACCESS_1, ZEM_MAPINFO_ACCESS_2, ZEM_MAPINFO_ACCESS_3);
    for (const std::uint32_t w : map.words) torn += isPattern(w) ? 0 : 1;
    const PositionRecord position =
        TARVEX_Get_GPS_V01(ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3);
    for (const std::uint32_t w : position.words) torn += isPattern(w) ? 0 : 1;
    torn += DLL_GetVersion().moduleVersion == ZEM_MODULE_VERSION ? 0 : 1;
    queries += 4;
  }
  finish("queries " + std::to_string(queries) + " torn " + std::to_string(torn));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string role = argv[1];
  const auto until = Clock::now() + std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10));
  if (role == "host") return host(until);
  if (role == "companion") return companion(until);
  if (role == "reader") return reader(until);
  return 2;
}
