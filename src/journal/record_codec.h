// One journal record: the record as a reader gets it back, how it is packed into its slot's
// words and the check over them. The one home of that packing, for the writer (journal.cpp), the
// reader (journal_reader.cpp) and the tests alike. A change to it is a change of the journal's
// layout (kLayoutVersion, journal_layout.h).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "journal/journal_layout.h"

namespace zemcom::journal {

// A record as read back.
struct Entry {
  std::uint64_t ticket = 0;
  std::int64_t time = 0;  // steadyNanoseconds()
  std::uint32_t processId = 0;
  // Which thread of the process wrote it: a number of the thread's own (not the system's thread
  // id), the same for every record of one thread while it runs; 0 from a writer that does not
  // record it (an older build).
  std::uint32_t threadKey = 0;
  std::uint16_t event = 0;  // an Event, or a number that no Event has (a newer writer)
  Side side = Side::library;
  std::int32_t counter = 0;
  std::int32_t code = 0;
  std::int64_t value = 0;
  std::array<char, kTextBytes> text{};
  std::uint8_t textLength = 0;

  [[nodiscard]] std::string_view textView() const { return {text.data(), textLength}; }
  // The event's name, or empty for an event this build does not know.
  [[nodiscard]] std::string_view eventName() const {
    return event < kEventCount ? kEventNames[event] : std::string_view();
  }
};

// The word after the text, free before the thread was recorded.
inline constexpr std::size_t kThreadWord = Slot::kWords - 1;

// Words: 0 time; 1 process id, event, side, text length; 2 counter, code; 3 value; 4 to 12 text;
// 13 the thread (low half; a writer that predates it left the word 0).
inline void encode(const Entry& entry, std::array<std::uint64_t, Slot::kWords>& words) noexcept {
  words[0] = static_cast<std::uint64_t>(entry.time);
  words[1] = std::uint64_t{entry.processId} | (std::uint64_t{entry.event} << 32U) |
             (std::uint64_t{static_cast<std::uint8_t>(entry.side)} << 48U) |
             (std::uint64_t{entry.textLength} << 56U);
  words[2] = std::uint64_t{static_cast<std::uint32_t>(entry.counter)} |
             (std::uint64_t{static_cast<std::uint32_t>(entry.code)} << 32U);
  words[3] = static_cast<std::uint64_t>(entry.value);
  static_assert(kTextBytes <= (Slot::kWords - 4) * sizeof(std::uint64_t));
  std::memcpy(&words[4], entry.text.data(), kTextBytes);
  static_assert(4 + kTextBytes / sizeof(std::uint64_t) == kThreadWord);
  words[kThreadWord] = entry.threadKey;
}

inline Entry decode(std::uint64_t ticket,
                    const std::array<std::uint64_t, Slot::kWords>& words) noexcept {
  Entry entry;
  entry.ticket = ticket;
  entry.time = static_cast<std::int64_t>(words[0]);
  entry.processId = static_cast<std::uint32_t>(words[1]);
  entry.event = static_cast<std::uint16_t>(words[1] >> 32U);
  entry.side = static_cast<Side>(static_cast<std::uint8_t>(words[1] >> 48U));
  // A length beyond the field (a writer of another build) is cut to it.
  entry.textLength = static_cast<std::uint8_t>(
      std::min<std::uint64_t>(words[1] >> 56U, static_cast<std::uint64_t>(kTextBytes)));
  entry.counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[2]));
  entry.code = static_cast<std::int32_t>(static_cast<std::uint32_t>(words[2] >> 32U));
  entry.value = static_cast<std::int64_t>(words[3]);
  std::memcpy(entry.text.data(), &words[4], kTextBytes);
  entry.threadKey = static_cast<std::uint32_t>(words[kThreadWord]);
  return entry;
}

inline std::uint64_t checkOf(std::uint64_t ticket,
                             const std::array<std::uint64_t, Slot::kWords>& words) noexcept {
  // A multiply-and-fold mix: any changed word, or the same words under another ticket, gives
  // another check with overwhelming likelihood.
  std::uint64_t mix = ticket * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
  for (const std::uint64_t word : words) {
    mix ^= word;
    mix *= 0xFF51AFD7ED558CCDULL;
    mix ^= mix >> 33U;
  }
  return mix;
}

}  // namespace zemcom::journal
