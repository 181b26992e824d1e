// A host or a companion over the built library, driven line by line on stdin, so that a test
// can make real processes take part as it likes: two hosts, two companions, a companion that
// forks, one that is killed while it waits. Each command answers with one line:
//   pid                 "pid <id>"
//   announce <title>    zem_announce_window, "announced" (or "not announced")
//   withdraw            zem_withdraw_window of the last announcement, "withdrawn"
//   init | exit         HX_Init_V01 | HX_Exit_V01, "init" | "exit"
//   tap                 HX_Notify_Click_POS_V02, "tapped"
//   frame               HX_StartExternalPaintNow_V01, "framed"
//   paint               starts the drawing thread, "painting"; each turn it is given prints
//                       "turn <hostRunning> <changeCounter>"; it ends after a turn that shows
//                       the host gone, printing "paint ended"
//   fork                forks a child that only waits to be killed, "forked <child's id>"
//                       (Linux only)
//   quit                ends the process (exit code 0), without withdrawing anything
#include <zemcom/zemcom.h>
#include <zemcom/zemcom_presence.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "support/peer_roles.h"

#if defined(_WIN32)
#include "support/windows_api.h"
#else
#include <unistd.h>
#endif

namespace {

namespace peer = zemcom::test::peer;

std::uint32_t ownId() {
#if defined(_WIN32)
  return static_cast<std::uint32_t>(::GetCurrentProcessId());
#else
  return static_cast<std::uint32_t>(::getpid());
#endif
}

// A child that shares everything the peer holds open and only waits to be killed.
long forkWaitingChild() {
#if defined(_WIN32)
  return -1;
#else
  const pid_t child = ::fork();
  if (child == 0) {
    for (;;) ::pause();
  }
  return child;
#endif
}

std::mutex outputMutex;

void say(const std::string& line) {
  const std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

void drawingThread() {
  peer::takeTurns([](const peer::Turn& turn) {
    say("turn " + std::to_string(turn.snapshot.hostRunning) + " " + std::to_string(turn.counter));
    return !(turn.snapshot.hostRunning == 0 && turn.counter > 0);
  });
  say("paint ended");
}

}  // namespace

int main() {
  ZemWindowPresence* window = nullptr;
  std::thread drawing;
  peer::followCommands([&](const std::string& command, std::istream& words) {
    if (command == "pid") {
      say("pid " + std::to_string(ownId()));
    } else if (command == "announce") {
      std::string title;
      words >> title;
      const std::u16string wide(title.begin(), title.end());
      window = zem_announce_window(wide.c_str());
      say(window != nullptr ? "announced" : "not announced");
    } else if (command == "withdraw") {
      zem_withdraw_window(window);
      window = nullptr;
      say("withdrawn");
    } else if (command == "init") {
      HX_Init_V01();
      say("init");
    } else if (command == "exit") {
      HX_Exit_V01();
      say("exit");
    } else if (command == "tap") {
      HX_Notify_Click_POS_V02(1, 2);
      say("tapped");
    } else if (command == "frame") {
      PaintInfo frame{};
      HX_StartExternalPaintNow_V01(&frame);
      say("framed");
    } else if (command == "paint") {
      drawing = std::thread(drawingThread);
      say("painting");
    } else if (command == "fork") {
      say("forked " + std::to_string(forkWaitingChild()));
    } else if (command == "quit") {
      // At once, with the drawing thread still running and nothing withdrawn or unloaded.
      std::cout.flush();
      std::_Exit(0);
    } else {
      say("unknown " + command);
    }
    return true;
  });
  std::cout.flush();
  std::_Exit(1);
}
