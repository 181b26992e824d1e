// Reading a saved capture back: the JSON lines of `zemcom-inspect --events --json`, one record
// or one count of missed records per line, in the order they were written. A line that is no
// such record is refused with its number and the reason.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "journal/journal.h"

namespace zemcom::inspect {

// What one line of a capture holds: a record, or records that the capture missed there.
struct CaptureItem {
  std::optional<journal::Entry> entry;
  std::uint64_t missed = 0;
};

// One line, or nothing with `error` saying why it is no line of a capture. A blank line holds
// an item with neither.
[[nodiscard]] std::optional<CaptureItem> parseCaptureLine(std::string_view line,
                                                          std::string& error);

class CaptureReader {
 public:
  explicit CaptureReader(std::istream& in) : in_(in) {}

  // The next item; nothing at the end of the capture or at a line that is wrong (then error()
  // says which and why). A last line without its newline that cannot be read is taken for a
  // capture cut short in the middle of a line: it ends the capture, and cutShort() says so.
  std::optional<CaptureItem> next();

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] bool cutShort() const { return cutShort_; }

 private:
  std::istream& in_;
  std::uint64_t lineNumber_ = 0;
  std::string line_;
  std::string error_;
  bool cutShort_ = false;
};

}  // namespace zemcom::inspect
