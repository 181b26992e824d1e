// The loops of the host and companion peers of the multi-process tests, written once: the
// host's command thread, the companion's drawing thread, and the peer's own commands on its
// input. A peer passes in what is its own: how it answers a command, what it looks at in a
// turn, what a line tells it, when it stops. (The host's drawing loops stay with each peer:
// each paints frames of its own, at its own pace, and times the call on its own clock.)
//
// Header only and over the public header alone, so that a peer stays linked to nothing but the
// library it tests (the built one, or the one with kill points).
#pragma once

#include <zemcom/zemcom.h>

#include <cstdint>
#include <iostream>
#include <istream>
#include <optional>
#include <sstream>
#include <string>

namespace zemcom::test::peer {

// One turn of the companion: the block as the host left it, and the change counter with it.
struct Turn {
  StatusBlock snapshot;
  std::int32_t counter;
};

// Reports the previous drawing finished and waits, without limit, for the host's next frame,
// notice, stored position or end.
inline Turn nextTurn() {
  Turn turn{};
  turn.snapshot = TARVEX_PaintFinishedGiveNext_V01(ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2,
                                                   ZEM_PAINT_ACCESS_3, &turn.counter);
  return turn;
}

// The companion's drawing thread: turn after turn, each given to `onTurn(const Turn&)`, until it
// returns false. Each call reports the drawing of the turn before it finished; the drawing of
// the last turn is never reported.
template <typename OnTurn>
void takeTurns(OnTurn onTurn) {
  while (onTurn(nextTurn())) {
  }
}

// The host's command thread: each call hands in the reply to the previous command and waits,
// without limit, for the next one, which `answer(const CommandArea&)` turns into its reply
// (std::optional<ReplyArea>). It ends when `answer` gives none; the last command then stays
// without a reply. `first` goes in with the first call, which answers no command. Host end
// releases the call with the last command again, which `answer` tells by the peer's own stop
// flag.
template <typename Answer>
void serveCommands(Answer answer, const ReplyArea& first = ReplyArea{}) {
  ReplyArea reply = first;
  CommandArea command{};
  for (;;) {
    HX_CommandHandler(&command, 0, &reply);
    const std::optional<ReplyArea> next = answer(static_cast<const CommandArea&>(command));
    if (!next) return;
    reply = *next;
  }
}

// Follows the commands on its input, one a line: gives `follow(command, words)` the first word
// of each line and the words after it, until `follow` returns false or the input ends.
template <typename Follow>
void followCommands(Follow follow) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a line ended the Windows way
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (!follow(command, words)) return;
  }
}

// Waits until its input says "quit" or ends: how a test ends a peer that has done its part.
inline void awaitQuit() {
  followCommands([](const std::string& command, std::istream&) { return command != "quit"; });
}

}  // namespace zemcom::test::peer
