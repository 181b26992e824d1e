// What a run of zemcom-sim found: each rule the peer broke, and notes about what crossed that
// break no rule, each with the moment it was seen; and the counts and figures of the run. The
// timeline shows every finding as it happens; at the end the report is printed as a summary or
// as one JSON document.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "timeline.h"

namespace zemcom::sim {

struct Finding {
  std::int64_t atNs;  // CLOCK_MONOTONIC
  std::string rule;   // the rule's name, as the docs list them
  bool breaksRule;    // false: a note that breaks no rule
  std::string text;   // in plain words
};

class Report {
 public:
  // `role` is "host" or "companion".
  Report(const Timeline& timeline, std::string role)
      : timeline_(timeline), role_(std::move(role)) {}

  // Records a finding and prints it at once. Any thread.
  void ruleBroken(std::string_view rule, const char* format, ...)
      __attribute__((format(printf, 3, 4)));
  void note(std::string_view rule, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // A count or a figure of the run, for the summary and the JSON report ("framesHandedOver").
  // Set at the end, by one thread.
  void count(std::string name, double value) { counts_.emplace_back(std::move(name), value); }

  [[nodiscard]] int rulesBroken() const;
  [[nodiscard]] std::vector<Finding> findings() const;

  // The findings at the end: how many rules were broken, and one line per rule with how often.
  void printSummary() const;
  // The whole report as one JSON document; `exitCode` is the one the run ends with.
  [[nodiscard]] std::string json(int exitCode) const;

 private:
  void add(std::string_view rule, bool breaksRule, const char* format, va_list arguments);

  const Timeline& timeline_;
  std::string role_;
  mutable std::mutex mutex_;
  std::vector<Finding> findings_;
  std::vector<std::pair<std::string, double>> counts_;
};

// Writes `text` to `path` so that a reader never sees a part of it (a temporary file in the
// same folder, then rename). False when it cannot be written.
bool writeFileWhole(const std::string& path, const std::string& text);

}  // namespace zemcom::sim
