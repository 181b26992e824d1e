// The sides of the soak, over the built library only, written the way integrators write a host
// and a companion: several threads on each side, each calling what its thread is for, at the
// rates a real program calls it.
//
// Usage: soak_peer host
//          drawing thread  frames in phases of 500 ms, five of every eight back to back (where a
//                          lost wake-up shows most), the others at 60, 1000 and 30 frames/s
//          UI thread       every 1 to 2 ms at random: the green state on or off (most often), a
//                          tap on a POI, a tap on a bare map position
//          position thread a position every 1 to 5 ms
//          command thread  serves every command with the reply derived from its key
//          Reads "stop" on its input: ends its threads as an integrator does (stop flag, host
//          end, join), prints its last tally and "done", and ends.
//        soak_peer companion <generation> <ms>
//          drawing thread  takes every turn, draws for a random short time (often none),
//                          watching whether it may still draw
//          request thread  cycles through every request kind, each carrying a key made of the
//                          generation and the cycle, and checks each answer
//          After <ms> (0: until "stop" on its input) the request thread ends; it prints its last
//          tally and "done", then draws on until "quit".
//
// Lines (times in microseconds on the monotonic clock, which every process shares):
//   ready
//   tally <key> <value> ...            every 100 ms and at the end, counts so far
//   slow <paint|turn|request> <start> <took>   an operation that took over 1 s
//   timeout <kind> <start> <took>      a request that returned 0
//   false <kind> <key> <why>           an answer that is not the one for its command
//   served <code> <key>                host: a command it served
//   mixed <code> <key>                 host: a command whose parts belong to different requests
//   done
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "reliability/peer_output.h"
#include "support/peer_roles.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace peer = zemcom::test::peer;
using zemcom::test::nowMicroseconds;
using zemcom::test::sayLine;

constexpr std::int64_t kSlowUs = 1'000'000;

void judgeTime(const char* what, std::int64_t start, std::int64_t took) {
  if (took > kSlowUs) {
    sayLine(std::string("slow ") + what + " " + std::to_string(start) + " " + std::to_string(took));
  }
}

// ---------------------------------------------------------------------------------------------
// The command's key and the reply derived from it, the same on both sides.
//
// A key is the companion's generation (its start number, given by the test) in the high 32 bits
// and the cycle in the low. It travels in the first 8 bytes of the command's target, which the
// first request of each cycle writes and the requests without a record of their own leave as it
// was; the route options and the focus parameter carry it too. The reply names the key and the
// code in its data and holds words derived from both, so that a reply to any other command of
// any companion differs from the one expected.

constexpr std::uint8_t kResultMark = 0x80U;
// The reply a host's first command-service call writes: it answers no command.
constexpr std::uint8_t kFreshHostMark = 0x7EU;

struct ExpectedReply {
  std::int32_t x;
  std::int32_t y;
  std::uint8_t result;
};

ExpectedReply replyFor(std::uint32_t code, std::uint64_t key) {
  const std::uint64_t mixed = (key ^ (std::uint64_t{code} << 56U)) * 0x9E3779B97F4A7C15ULL;
  const auto x = static_cast<std::int32_t>(static_cast<std::uint32_t>(mixed >> 32U));
  return {x, ~x, static_cast<std::uint8_t>(kResultMark | code)};
}

std::uint64_t readKey(const std::uint8_t* bytes) {
  std::uint64_t key = 0;
  std::memcpy(&key, bytes, sizeof key);
  return key;
}

void writeKey(std::uint8_t* bytes, std::uint64_t key) { std::memcpy(bytes, &key, sizeof key); }

ReplyArea makeReply(std::uint32_t code, std::uint64_t key) {
  ReplyArea reply{};
  writeKey(reply.replyData, key);
  std::memcpy(reply.replyData + sizeof key, &code, sizeof code);
  const ExpectedReply expected = replyFor(code, key);
  reply.replyX = expected.x;
  reply.replyY = expected.y;
  reply.replyResult = expected.result;
  return reply;
}

// What is wrong with `reply` as the answer to (code, key); nullptr when nothing is.
const char* replyFault(const ReplyArea& reply, std::uint32_t code, std::uint64_t key) {
  const ExpectedReply expected = replyFor(code, key);
  std::uint32_t repliedCode = 0;
  std::memcpy(&repliedCode, reply.replyData + sizeof key, sizeof repliedCode);
  if (readKey(reply.replyData) != key) return "key";
  if (repliedCode != code) return "code";
  if (reply.replyX != expected.x || reply.replyY != expected.y) return "words";
  if (reply.replyResult != expected.result) return "result";
  return nullptr;
}

StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

// Counters, each with its name, printed as one "tally <name> <value> ..." line.
template <std::size_t N>
class Tally {
 public:
  explicit Tally(const std::array<const char*, N>& names) : names_(names) {}
  std::atomic<std::uint64_t>& operator[](std::size_t i) { return counts_[i]; }
  void print() {
    std::string line = "tally";
    for (std::size_t i = 0; i < N; ++i) {
      line += " ";
      line += names_[i];
      line += " " + std::to_string(counts_[i].load(std::memory_order_relaxed));
    }
    sayLine(line);
  }

 private:
  std::array<const char*, N> names_;
  std::array<std::atomic<std::uint64_t>, N> counts_{};
};

// Prints the tally every 100 ms until `running` falls: what a killed peer did up to its end.
template <typename T>
void printEvery100Ms(T& tally, const std::atomic<bool>& running) {
  while (running.load()) {
    std::this_thread::sleep_for(100ms);
    tally.print();
  }
}

// ---------------------------------------------------------------------------------------------
// Host

enum HostCount : std::size_t {
  paintsBackToBack,
  msBackToBack,
  paintsPaced,
  msPaced,
  greens,
  pois,
  mapTaps,
  positions,
  commands,
  longestPaintUs,
};
constexpr std::array<const char*, 10> kHostCountNames = {"paints_back_to_back",
                                                         "ms_back_to_back",
                                                         "paints_paced",
                                                         "ms_paced",
                                                         "greens",
                                                         "pois",
                                                         "map_taps",
                                                         "positions",
                                                         "commands",
                                                         "longest_paint_us"};

void raiseMax(std::atomic<std::uint64_t>& slot, std::uint64_t value) {
  std::uint64_t seen = slot.load();
  while (value > seen && !slot.compare_exchange_weak(seen, value)) {
  }
}

// The frame interval of each 500 ms phase: 0 draws back to back.
constexpr std::array<std::chrono::microseconds, 8> kPhases = {0us,    16667us, 0us, 0us,
                                                              1000us, 0us,     0us, 33333us};
constexpr auto kPhaseLength = 500ms;

void drawFrames(Tally<10>& tally, const std::atomic<bool>& stopping) {
  std::uint32_t frame = 1;
  // A host started again in a kill storm goes on at any phase, not always at the first.
  std::mt19937 random(std::random_device{}());
  std::size_t phase = random() % kPhases.size();
  for (; !stopping.load(); phase = (phase + 1) % kPhases.size()) {
    const auto interval = kPhases[phase];
    const auto phaseStart = Clock::now();
    auto next = phaseStart;
    std::uint64_t painted = 0;
    while (!stopping.load() && Clock::now() - phaseStart < kPhaseLength) {
      if (interval.count() != 0) {
        next += interval;
        std::this_thread::sleep_until(next);
      }
      PaintInfo info{};
      info.hostPaintValue1 = frame++;
      info.hostPaintFlag = static_cast<std::uint8_t>(frame & 1U);
      const std::int64_t start = nowMicroseconds();
      HX_StartExternalPaintNow_V01(&info);
      const std::int64_t took = nowMicroseconds() - start;
      judgeTime("paint", start, took);
      raiseMax(tally[longestPaintUs], static_cast<std::uint64_t>(took));
      ++painted;
    }
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - phaseStart).count());
    tally[interval.count() == 0 ? paintsBackToBack : paintsPaced] += painted;
    tally[interval.count() == 0 ? msBackToBack : msPaced] += ms;
  }
}

void runUserInterface(Tally<10>& tally, const std::atomic<bool>& stopping) {
  std::mt19937 random(std::random_device{}());
  ClickRecord poi{};
  poi.clickCode = 7;
  const char16_t text[] = u"Camera#Main Street 1#50#Town#4711#N 52.1#E 13.4#";
  std::memcpy(poi.clickText, text, sizeof text);
  bool green = false;
  while (!stopping.load()) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 2000)(random)));
    const int pick = std::uniform_int_distribution<int>(0, 19)(random);
    const std::int32_t x = std::uniform_int_distribution<std::int32_t>(0, 799)(random);
    const std::int32_t y = std::uniform_int_distribution<std::int32_t>(0, 479)(random);
    if (pick < 16) {
      green = !green;
      HX_ShowGreenState(green ? 1U : 0U);
      ++tally[greens];
    } else if (pick < 18) {
      HX_Notify_Click_V02(&poi, &x, &y);
      ++tally[pois];
    } else {
      HX_Notify_Click_POS_V02(x, y);
      ++tally[mapTaps];
    }
  }
}

void reportPositions(Tally<10>& tally, const std::atomic<bool>& stopping) {
  std::mt19937 random(std::random_device{}());
  for (std::uint32_t n = 1; !stopping.load(); ++n) {
    PositionRecord position{};
    position.words[0] = n;
    position.words[1] = n * 3U;
    HX_SetPosition(position);
    ++tally[positions];
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 5000)(random)));
  }
}

// The command thread: the reply to each command goes with the next call. After host end the
// call returns the last command again, which the stop flag keeps from being served.
void serveCommands(Tally<10>& tally, const std::atomic<bool>& stopping) {
  ReplyArea fresh{};
  fresh.replyResult = kFreshHostMark;
  peer::serveCommands(
      [&](const CommandArea& command) -> std::optional<ReplyArea> {
        if (stopping.load()) return std::nullopt;
        const std::uint32_t code = command.commandCode;
        const std::uint64_t key = readKey(command.commandTarget.bytes);
        bool whole = true;
        if (code == ZEM_CMD_ROUTE_OPTIONS) whole = readKey(command.routeOptions.bytes) == key;
        if (code == ZEM_CMD_FOCUS_TO) {
          whole = command.commandParam == static_cast<std::uint32_t>(key);
        }
        sayLine(std::string(whole ? "served " : "mixed ") + std::to_string(code) + " " +
                std::to_string(key));
        ++tally[commands];
        return makeReply(code, key);
      },
      fresh);
}

int host() {
  HX_Init_V01();
  Tally<10> tally(kHostCountNames);
  std::atomic<bool> stopping{false};
  std::atomic<bool> tallying{true};
  std::thread commandThread(serveCommands, std::ref(tally), std::cref(stopping));
  std::thread drawingThread(drawFrames, std::ref(tally), std::cref(stopping));
  std::thread uiThread(runUserInterface, std::ref(tally), std::cref(stopping));
  std::thread positionThread(reportPositions, std::ref(tally), std::cref(stopping));
  std::thread tallyThread([&] { printEvery100Ms(tally, tallying); });
  sayLine("ready");

  peer::followCommands([](const std::string& command, std::istream&) { return command != "stop"; });
  stopping = true;
  drawingThread.join();
  uiThread.join();
  positionThread.join();
  HX_Exit_V01();
  commandThread.join();
  tallying = false;
  tallyThread.join();
  tally.print();
  sayLine("done");
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Companion

enum CompanionCount : std::size_t {
  turns,
  framesSeen,
  noticesSeen,
  greensSeen,
  hostDownSeen,
  requests,
  answered,
  timeouts,
  falseAnswers,
  overwrittenByStart,
  longestTurnUs,
  longestRequestUs,
  kindCounts,  // one per request kind from here on
};

struct Kind {
  const char* name;
  std::uint32_t code;
};
constexpr std::array<Kind, 11> kKinds = {{
    {"target_add", ZEM_CMD_TARGET_ADD},
    {"route_options", ZEM_CMD_ROUTE_OPTIONS},
    {"focus_to", ZEM_CMD_FOCUS_TO},
    {"get_coordinates", ZEM_CMD_GET_COORDINATES},
    {"target_clear", ZEM_CMD_TARGET_CLEAR},
    {"route_calculate", ZEM_CMD_ROUTE_CALCULATE},
    {"route_show", ZEM_CMD_ROUTE_SHOW},
    {"monitoring_activated", ZEM_CMD_MONITORING_ACTIVATED},
    {"monitoring_stopped", ZEM_CMD_MONITORING_STOPPED},
    {"shut_down", ZEM_CMD_SHUT_DOWN},
    {"refresh_map", ZEM_CMD_REFRESH_MAP},
}};
// The first four carry the key in records of their own; the first of a cycle writes the target.
constexpr std::size_t kKindsWithRecords = 4;

constexpr std::size_t kCompanionCounts = kindCounts + kKinds.size();
constexpr std::array<const char*, kCompanionCounts> kCompanionCountNames = {"turns",
                                                                            "frames_seen",
                                                                            "notices_seen",
                                                                            "greens_seen",
                                                                            "host_down_seen",
                                                                            "requests",
                                                                            "answered",
                                                                            "timeouts",
                                                                            "false_answers",
                                                                            "overwritten_by_start",
                                                                            "longest_turn_us",
                                                                            "longest_request_us",
                                                                            "target_add",
                                                                            "route_options",
                                                                            "focus_to",
                                                                            "get_coordinates",
                                                                            "target_clear",
                                                                            "route_calculate",
                                                                            "route_show",
                                                                            "monitoring_activated",
                                                                            "monitoring_stopped",
                                                                            "shut_down",
                                                                            "refresh_map"};

using CompanionTally = Tally<kCompanionCounts>;

[[noreturn]] void takeTurns(CompanionTally& tally, std::atomic<bool>& ready) {
  std::mt19937 random(std::random_device{}());
  std::uint32_t lastFrame = 0;
  std::int32_t lastNotice = 0;
  for (;;) {
    const std::int64_t start = nowMicroseconds();
    const auto [snapshot, counter] = peer::nextTurn();
    const std::int64_t took = nowMicroseconds() - start;
    // The first call reports a drawing that never was and may wait for the host's first frame.
    if (ready.load()) {
      judgeTime("turn", start, took);
      raiseMax(tally[longestTurnUs], static_cast<std::uint64_t>(took));
    } else {
      ready = true;
    }
    ++tally[turns];
    if (snapshot.hostPaintValue1 != lastFrame) {
      lastFrame = snapshot.hostPaintValue1;
      ++tally[framesSeen];
    }
    if (snapshot.noticeCounter != lastNotice) {
      lastNotice = snapshot.noticeCounter;
      ++tally[noticesSeen];
      if (snapshot.clickCode == ZEM_CLICK_GREEN_ON || snapshot.clickCode == ZEM_CLICK_GREEN_OFF) {
        ++tally[greensSeen];
      }
    }
    if (snapshot.hostRunning == 0) ++tally[hostDownSeen];
    // Drawing: none at all three turns in four (a companion with nothing new to draw), else up
    // to 2 ms in steps, stopping when the host has moved on.
    if (random() % 4U != 0U) continue;
    const auto until = Clock::now() + std::chrono::microseconds(random() % 2000U);
    while (Clock::now() < until && TARVEX_PaintAllowed_V01(counter) != 0) {
      std::this_thread::sleep_for(200us);
    }
  }
}

// Sends one request of kind `kind` for `key`; 1 when it was answered.
std::int32_t send(const Kind& kind, std::uint64_t key, std::int32_t* answer) {
  TargetRecord target{};
  writeKey(target.bytes, key);
  switch (kind.code) {
    case ZEM_CMD_TARGET_ADD:
      return PLUGIN_Target_Add(&target);
    case ZEM_CMD_ROUTE_OPTIONS: {
      RouteOptionsRecord options{};
      writeKey(options.bytes, key);
      return PLUGIN_Route_Options(&options);
    }
    case ZEM_CMD_FOCUS_TO: {
      const auto param = static_cast<std::uint32_t>(key);
      return PLUGIN_Focus_To(&target, &param);
    }
    case ZEM_CMD_GET_COORDINATES: {
      CoordinateQuery query{};
      std::memcpy(query.words, &key, sizeof key);
      return PLUGIN_GetCoordinates(&query, answer);
    }
    case ZEM_CMD_TARGET_CLEAR:
      return PLUGIN_Target_Clear();
    case ZEM_CMD_ROUTE_CALCULATE:
      return PLUGIN_Route_Calculate();
    case ZEM_CMD_ROUTE_SHOW:
      return PLUGIN_Route_Show();
    case ZEM_CMD_MONITORING_ACTIVATED:
      return PLUGIN_Monitoring_Activated();
    case ZEM_CMD_MONITORING_STOPPED:
      return PLUGIN_Monitoring_Stopped();
    case ZEM_CMD_SHUT_DOWN:
      return PLUGIN_ShutDown();
    default:
      return PLUGIN_RefreshMap();
  }
}

void sendRequests(CompanionTally& tally, std::uint32_t generation, Clock::time_point until,
                  const std::atomic<bool>& stopping) {
  std::mt19937 random(std::random_device{}());
  std::array<std::size_t, kKinds.size()> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (std::uint32_t cycle = 1; !stopping.load() && Clock::now() < until; ++cycle) {
    const std::uint64_t key = (std::uint64_t{generation} << 32U) | cycle;
    // The kinds with records of their own first (the target first of all, so that every kind
    // after it finds this cycle's key there), the others in a random order.
    std::shuffle(order.begin() + kKindsWithRecords, order.end(), random);
    for (const std::size_t k : order) {
      const Kind& kind = kKinds[k];
      std::int32_t answer[2] = {0, 0};
      const std::int64_t start = nowMicroseconds();
      const std::int32_t result = send(kind, key, answer);
      const std::int64_t took = nowMicroseconds() - start;
      ++tally[requests];
      ++tally[kindCounts + k];
      judgeTime("request", start, took);
      raiseMax(tally[longestRequestUs], static_cast<std::uint64_t>(took));
      if (result != 1) {
        ++tally[timeouts];
        sayLine(std::string("timeout ") + kind.name + " " + std::to_string(start) + " " +
                std::to_string(took));
        continue;
      }
      ++tally[answered];
      // The answer as the companion reads it: the coordinates through the request's own out
      // data (read by the library while the reply is vouched for), every reply through a copy
      // of the block, which only the answer to this companion's next command changes.
      const char* fault = nullptr;
      if (kind.code == ZEM_CMD_GET_COORDINATES) {
        const ExpectedReply expected = replyFor(kind.code, key);
        if (answer[0] != expected.x || answer[1] != expected.y) fault = "coordinates";
      }
      const ReplyArea reply = status().replyArea;
      if (fault == nullptr) fault = replyFault(reply, kind.code, key);
      if (fault != nullptr && kind.code != ZEM_CMD_GET_COORDINATES &&
          reply.replyResult == kFreshHostMark) {
        // A host that started after this answer came wrote its first reply over it.
        ++tally[overwrittenByStart];
        continue;
      }
      if (fault != nullptr) {
        ++tally[falseAnswers];
        sayLine(std::string("false ") + kind.name + " " + std::to_string(key) + " " + fault);
      }
    }
  }
}

int companion(std::uint32_t generation, long ms) {
  CompanionTally tally(kCompanionCountNames);
  std::atomic<bool> ready{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> tallying{true};
  std::thread(takeTurns, std::ref(tally), std::ref(ready)).detach();
  while (!ready.load()) std::this_thread::sleep_for(1ms);
  sayLine("ready");
  const auto until =
      ms > 0 ? Clock::now() + std::chrono::milliseconds(ms) : Clock::time_point::max();
  std::thread requestThread(sendRequests, std::ref(tally), generation, until, std::cref(stopping));
  std::thread tallyThread([&] { printEvery100Ms(tally, tallying); });
  // One reader of the input: "stop" ends the requests, "quit" (or the input's end) the process.
  std::atomic<bool> quitting{false};
  std::thread([&] {
    peer::followCommands([&](const std::string& command, std::istream&) {
      if (command == "stop") stopping = true;
      return command != "quit";
    });
    stopping = true;
    quitting = true;
  }).detach();
  requestThread.join();
  tallying = false;
  tallyThread.join();
  tally.print();
  sayLine("done");
  while (!quitting.load()) std::this_thread::sleep_for(1ms);
  // The drawing thread blocks inside the library until the host's next frame; leave without
  // tearing the library down under it.
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "host") return host();
  if (argc == 4 && std::string(argv[1]) == "companion") {
    return companion(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                     std::strtol(argv[3], nullptr, 10));
  }
  return 64;
}
