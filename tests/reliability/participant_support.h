// What the tests of the companion's start and of who takes part share: a host's folder of the
// test's own with a host over the built library copied into it (the first root of its
// library's search), real peers that take part as the test says (participant_peer), and the
// journal and the record of participants as a reader sees them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_reader.h"
#include "platform/platform.h"
#include "state/participation.h"
#include "support/child_process.h"
#include "support/timing.h"

namespace zemcom::test {

// A copy of `program` at `path`, runnable (the build's run path still finds its libraries).
inline void copyProgram(const std::string& program, const std::string& path) {
  std::filesystem::copy_file(program, path, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
}

inline void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// Reads the journal of the test's objects directory from now on (a reader wants it before any
// process of the test starts, so nothing they journal is lost).
class JournalFollower {
 public:
  void open() {
    auto ns = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(ns) << ns.reason();
    reader_ = journal::JournalReader::open(*ns);
    ASSERT_TRUE(reader_);
    reader_->want();
  }
  // Every record so far.
  const std::vector<journal::Entry>& entries() {
    reader_->want();
    std::vector<journal::Entry> batch(256);
    std::uint64_t missed = 0;
    for (std::size_t read; (read = reader_->read(batch.data(), batch.size(), missed)) > 0;) {
      seen_.insert(seen_.end(), batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(read));
    }
    return seen_;
  }
  // The records of `event` so far.
  std::vector<journal::Entry> of(journal::Event event) {
    std::vector<journal::Entry> found;
    for (const journal::Entry& entry : entries()) {
      if (entry.event == static_cast<std::uint16_t>(event)) found.push_back(entry);
    }
    return found;
  }
  // Waits until a record of `event` that `wanted` accepts has come.
  std::optional<journal::Entry> await(
      journal::Event event, const std::function<bool(const journal::Entry&)>& wanted =
                                [](const journal::Entry&) { return true; }) {
    const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
    do {
      for (const journal::Entry& entry : of(event)) {
        if (wanted(entry)) return entry;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

 private:
  std::optional<journal::JournalReader> reader_;
  std::vector<journal::Entry> seen_;
};

// The participants of the test's objects directory now.
inline std::vector<ParticipantView> participantsNow() {
  auto ns = platform::ObjectNamespace::openDefault();
  if (!ns) return {};
  auto mapping = platform::SharedMapping::openExistingReadOnly(*ns, participants::kMappingName,
                                                               participants::kMappingSize);
  if (!mapping) return {};
  return readParticipants(mapping->address());
}

// Waits until the participant with this process id shows what `wanted` accepts.
inline std::optional<ParticipantView> awaitParticipant(
    std::uint32_t processId, const std::function<bool(const ParticipantView&)>& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
  do {
    for (const ParticipantView& participant : participantsNow()) {
      if (participant.processId == processId && wanted(participant)) return participant;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

// A participant_peer, told line by line what to do.
class Peer {
 public:
  explicit Peer(const std::string& program, const std::vector<std::string>& arguments = {})
      : child_(ChildProcess::start(program, arguments)) {
    child_.writeLine("pid");
    const auto line = child_.readLine(kStartAllowance);
    if (line && line->rfind("pid ", 0) == 0) {
      id_ = static_cast<std::uint32_t>(std::stoul(line->substr(4)));
    }
  }
  // Gives a command and waits for the line that answers it.
  bool command(const std::string& command, const std::string& answer) {
    child_.writeLine(command);
    return child_.waitForLine(answer, kStartAllowance);
  }
  bool awaitLine(const std::string& line) { return child_.waitForLine(line, kStartAllowance); }
  // Reads lines until one begins with `start`; that line, or nothing.
  std::optional<std::string> awaitLineStarting(const std::string& start) {
    const auto deadline = std::chrono::steady_clock::now() + kStartAllowance;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child_.readLine(kStartAllowance);
      if (!line) return std::nullopt;
      if (line->rfind(start, 0) == 0) return line;
    }
    return std::nullopt;
  }
  std::optional<std::string> nextLine() { return child_.readLine(kStartAllowance); }
  // Ends the peer (as "quit" does) and waits for it.
  void quit() {
    child_.writeLine("quit");
    (void)child_.wait(kStartAllowance);
  }
  [[nodiscard]] std::uint32_t id() const { return id_; }
  ChildProcess& process() { return child_; }

 private:
  ChildProcess child_;
  std::uint32_t id_ = 0;
};

}  // namespace zemcom::test
