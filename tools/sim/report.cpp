/*
 * Gathers findings as they happen and turns them into timeline lines, a grouped summary and a JSON
 * document. Both kinds of finding pass through one path that formats the text, shows it on the
 * timeline and then stores it under the mutex. The readers work on copies or totals taken under
 * that mutex, which is not recursive, so printing code must not hold it while calling them. The
 * counts have no lock, so they must be complete before the JSON is built.
 */
#include "report.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "common/quoting.h"

namespace zemcom::sim {
namespace {

// Text beyond 1023 bytes is cut off, and a formatting error gives an empty string.
std::string formatted(const char* format, va_list arguments) {
  char text[1024];
  const int used = std::vsnprintf(text, sizeof text, format, arguments);
  return used < 0 ? std::string() : std::string(text);
}

// Whole values print without decimals and others with three: 3 gives "3", 2.5 gives "2.500".
std::string number(double value) {
  char text[64];
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

}  // namespace

void Report::add(std::string_view rule, bool breaksRule, const char* format, va_list arguments) {
  Finding finding{monotonicNanoseconds(), std::string(rule), breaksRule,
                  formatted(format, arguments)};
  // Shown before the lock is taken, so printing never holds up a reader of the findings.
  timeline_.event("%s (%s): %s", breaksRule ? "RULE BROKEN" : "note", finding.rule.c_str(),
                  finding.text.c_str());
  const std::lock_guard lock(mutex_);
  findings_.push_back(std::move(finding));
}

void Report::ruleBroken(std::string_view rule, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  add(rule, true, format, arguments);
  va_end(arguments);
}

void Report::note(std::string_view rule, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  add(rule, false, format, arguments);
  va_end(arguments);
}

int Report::rulesBroken() const {
  const std::lock_guard lock(mutex_);
  int broken = 0;
  for (const Finding& finding : findings_) broken += finding.breaksRule ? 1 : 0;
  return broken;
}

std::vector<Finding> Report::findings() const {
  const std::lock_guard lock(mutex_);
  return findings_;
}

void Report::printSummary() const {
  // The key starts with the negated flag because false sorts before true: broken rules come first,
  // then notes, each group by name.
  std::map<std::pair<bool, std::string>, int> byRule;
  for (const Finding& finding : findings()) ++byRule[{!finding.breaksRule, finding.rule}];
  const int broken = rulesBroken();
  if (broken == 0) {
    timeline_.event("summary: the %s kept every rule it was checked against",
                    role_ == "host" ? "companion" : "host");
  } else {
    timeline_.event("summary: the %s broke a rule %d time(s)",
                    role_ == "host" ? "companion" : "host", broken);
  }
  for (const auto& [key, times] : byRule) {
    timeline_.event("summary: %s %s: %d time(s)", key.first ? "note" : "rule broken",
                    key.second.c_str(), times);
  }
}

std::string Report::json(int exitCode) const {
  std::string out =
      "{\n  \"schemaVersion\": 1,\n  \"tool\": \"zemcom-sim\",\n  \"role\": " +
      tools::quoted(role_) + ",\n  \"pid\": " + std::to_string(::getpid()) +
      ",\n  \"exitCode\": " + std::to_string(exitCode) +
      ",\n  \"rulesBroken\": " + std::to_string(rulesBroken()) + ",\n  \"startMonotonicMs\": " +
      number(std::floor(static_cast<double>(timeline_.epochNs()) / 1e6)) + ",\n  \"counts\": {";
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    out += (i == 0 ? "\n    " : ",\n    ") + tools::quoted(counts_[i].first) + ": " +
           number(counts_[i].second);
  }
  out += counts_.empty() ? "},\n  \"findings\": [" : "\n  },\n  \"findings\": [";
  const std::vector<Finding> all = findings();
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Finding& finding = all[i];
    // Times are rounded to a tenth of a millisecond: 12.345 becomes 12.3, printed as "12.300".
    out += std::string(i == 0 ? "\n" : ",\n") +
           "    {\"timeMs\": " + number(std::round(timeline_.msAt(finding.atNs) * 10.0) / 10.0) +
           ", \"rule\": " + tools::quoted(finding.rule) +
           ", \"breaksRule\": " + (finding.breaksRule ? "true" : "false") +
           ", \"text\": " + tools::quoted(finding.text) + "}";
  }
  out += all.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

bool writeFileWhole(const std::string& path, const std::string& text) {
  // A file of its own, made new (never an existing file or a link someone left under a
  // foreseeable name, as in /tmp), then renamed over the report's name.
  std::string temporary = path + ".XXXXXX";
  // mkstemp fills in the X's in place, so `temporary` then holds the real name for the rename or
  // unlink.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so `done` marks where the next one resumes.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Data is synced before the rename, so the final name is not moved to contents still unwritten.
  const bool written = done == text.size() && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // The rename runs only if writing and closing both succeeded; otherwise `path` keeps its old
  // contents.
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace zemcom::sim
