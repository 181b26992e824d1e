// A host or a companion over the library, running the whole exchange of its side at full rate
// on the threads a real one uses, and printing one line per operation so that a test can tell
// how long each waited and whether each answer belonged to its question. Killed at a chosen
// step (kill points, ZEMCOM_KILL_AT) or at random, and started again, it shows what a death
// leaves behind.
//
// Usage: resilience_peer host        drawing thread: a frame every millisecond and a tap on a
//                                     bare map position every 20th frame; command thread:
//                                     serves commands, answering each with replyX = its id
//        resilience_peer companion   drawing thread: takes every turn; request thread: a
//                                     coordinate request every millisecond, id in query word 0
//
// Lines (times in microseconds on the monotonic clock, which every process shares):
//   ready
//   paint <frame> <start> <took>                 host: one paint call
//   command <id>                                  host: a command received
//   request <id> <result> <replyX> <start> <took> companion: one request
// The ids of a companion's requests hold its process id, so that no two companions ask the
// same question.
#include <unistd.h>
#include <zemcom/zemcom.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "reliability/peer_output.h"
#include "support/peer_roles.h"

namespace {

namespace peer = zemcom::test::peer;
using zemcom::test::nowMicroseconds;
using zemcom::test::sayLine;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

[[noreturn]] void draw() {
  for (std::uint32_t frame = 1;; ++frame) {
    PaintInfo info{};
    info.hostPaintValue1 = frame;
    const std::int64_t start = nowMicroseconds();
    HX_StartExternalPaintNow_V01(&info);
    sayLine("paint " + std::to_string(frame) + " " + std::to_string(start) + " " +
            std::to_string(nowMicroseconds() - start));
    if (frame % 20 == 0) HX_Notify_Click_POS_V02(static_cast<std::int32_t>(frame), 0);
    pause();
  }
}

void serveCommands() {
  peer::serveCommands([](const CommandArea& command) {
    std::int32_t id = 0;
    std::memcpy(&id, command.commandTarget.bytes, sizeof id);
    sayLine("command " + std::to_string(id));
    ReplyArea reply{};
    reply.replyX = id;
    return std::optional(reply);
  });
}

// Every turn, for ever: the peer ends when the test kills it.
void takeTurns() {
  peer::takeTurns([](const peer::Turn&) { return true; });
}

[[noreturn]] void sendRequests() {
  const auto base = static_cast<std::int32_t>((::getpid() & 0x7FFF) << 16);
  for (std::int32_t sequence = 1;; sequence = (sequence % 0xFFFF) + 1) {
    const std::int32_t id = base | sequence;
    CoordinateQuery query{};
    query.words[0] = static_cast<std::uint32_t>(id);
    std::int32_t answer[2] = {0, 0};
    const std::int64_t start = nowMicroseconds();
    const std::int32_t result = PLUGIN_GetCoordinates(&query, answer);
    sayLine("request " + std::to_string(id) + " " + std::to_string(result) + " " +
            std::to_string(answer[0]) + " " + std::to_string(start) + " " +
            std::to_string(nowMicroseconds() - start));
    pause();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const std::string role = argv[1];
  if (role != "host" && role != "companion") return 64;
  const bool host = role == "host";
  std::thread second(host ? serveCommands : sendRequests);
  sayLine("ready");
  if (host) draw();
  takeTurns();
}
