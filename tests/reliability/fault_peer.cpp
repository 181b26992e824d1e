// A host or companion over the built library, for the fault tests: it runs one side of the
// exchange and prints "entering <call>" right before each blocking call, so that the test can
// kill it there. Linked against libzemcom only, like a real peer. Its loops are written out
// here, not taken from support/peer_roles.h (only the companion's call, nextTurn, is): each
// "entering" line must stand right before its blocking call, in every round, since that is
// where the test kills it.
//
// Usage: fault_peer <role> [count]
//   host-paint <frames>   paints frames (0: for ever), each with hostPaintValue1 = 1000 + k;
//                         prints "frame k <ms>" after each call and "done" after the last
//   host-click <x>        one click notice with clickX = x (the launch walks the folder of the
//                         executable), then "clicked" and waits for stdin to close
//   host-commands         serves commands for ever; prints "command <commandParam>" for each
//                         and answers with replyX = commandParam
//   companion-paint       the drawing loop; prints "frame <hostPaintValue1>" after each turn
//   companion-request [first]
//                         coordinate requests first, first + 1, ... (from 1) with query word
//                         0 = i; prints "answered i <result> <replyX>" after each
//   attach                prints "block <moduleVersion> <volume>" from a whole-block copy,
//                         sets the volume to 7, prints "set" and waits for stdin to close
//   launch-host           host start (which starts the companion when none runs), then
//                         "started" and waits for stdin to close
#include <zemcom/zemcom.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/peer_roles.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace peer = zemcom::test::peer;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void entering(const char* call) { say(std::string("entering ") + call); }

void waitForInputEnd() {
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
  }
}

StatusBlock status() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
}

int hostPaint(unsigned long frames) {
  for (unsigned long k = 1; frames == 0 || k <= frames; ++k) {
    PaintInfo info{};
    info.hostPaintValue1 = static_cast<std::uint32_t>(1000 + k);
    const auto start = Clock::now();
    entering("HX_StartExternalPaintNow_V01");
    HX_StartExternalPaintNow_V01(&info);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    say("frame " + std::to_string(k) + " " + std::to_string(ms));
  }
  say("done");
  return 0;
}

int hostClick(long x) {
  ClickRecord record{};
  record.clickCode = 7;
  const char16_t text[] = u"a#b#c#d#e#f#g#";
  std::memcpy(record.clickText, text, sizeof text);
  const auto clickX = static_cast<std::int32_t>(x);
  const std::int32_t clickY = 1;
  entering("HX_Notify_Click_V02");
  HX_Notify_Click_V02(&record, &clickX, &clickY);
  say("clicked");
  waitForInputEnd();
  return 0;
}

int hostCommands() {
  ReplyArea reply{};
  CommandArea command{};
  for (;;) {
    entering("HX_CommandHandler");
    HX_CommandHandler(&command, 0, &reply);
    std::int32_t param = 0;
    std::memcpy(&param, command.commandTarget.bytes, sizeof param);
    say("command " + std::to_string(param));
    std::memset(&reply, 0, sizeof reply);
    reply.replyX = param;
  }
}

int companionPaint() {
  for (;;) {
    entering("TARVEX_PaintFinishedGiveNext_V01");
    const peer::Turn turn = peer::nextTurn();
    say("frame " + std::to_string(turn.snapshot.hostPaintValue1));
  }
}

int companionRequest(long first) {
  for (auto i = static_cast<std::int32_t>(first > 0 ? first : 1);; ++i) {
    CoordinateQuery query{};
    query.words[0] = static_cast<std::uint32_t>(i);
    std::int32_t answer[2] = {0, 0};
    entering(("PLUGIN_GetCoordinates " + std::to_string(i)).c_str());
    const std::int32_t result = PLUGIN_GetCoordinates(&query, answer);
    say("answered " + std::to_string(i) + " " + std::to_string(result) + " " +
        std::to_string(answer[0]));
  }
}

int attach() {
  const StatusBlock block = status();
  say("block " + std::to_string(block.moduleVersion) + " " + std::to_string(block.volume));
  const std::int32_t volume = 7;
  HX_SetVolume(&volume);
  say("set");
  waitForInputEnd();
  return 0;
}

int launchHost() {
  HX_Init_V01();
  say("started");
  waitForInputEnd();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string role = argv[1];
  const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (role == "host-paint") return hostPaint(static_cast<unsigned long>(count));
  if (role == "host-click") return hostClick(count);
  if (role == "host-commands") return hostCommands();
  if (role == "companion-paint") return companionPaint();
  if (role == "companion-request") return companionRequest(count);
  if (role == "attach") return attach();
  if (role == "launch-host") return launchHost();
  return 2;
}
