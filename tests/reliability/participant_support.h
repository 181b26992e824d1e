// What the tests of the companion's start and of who takes part share: programs copied into a
// host's folder of the test's own (the first root of its library's search), files of given
// modes, the journal as a reader sees it; and the peers of support/participant_peer.h.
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
#include "support/participant_peer.h"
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

}  // namespace zemcom::test
