// A helper process of the reliability tests whose lines a thread of its own reads, as they come,
// into a record of what the process has said so far; the test looks at that record while the
// process runs and after it was killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reliability/peer_output.h"
#include "support/child_process.h"

namespace zemcom::test {

// `Lines` is the record; `parse` adds one line to it.
template <typename Lines>
class LineReadingPeer {
 public:
  using Parse = void (*)(Lines& lines, const std::string& line);

  LineReadingPeer(const std::string& program, const std::vector<std::string>& arguments,
                  Parse parse)
      : parse_(parse), child_(ChildProcess::start(program, arguments)) {
    reader_ = std::thread([this] { read(); });
  }
  LineReadingPeer(const LineReadingPeer&) = delete;
  LineReadingPeer& operator=(const LineReadingPeer&) = delete;
  ~LineReadingPeer() {
    child_.terminate();
    child_.wait(std::chrono::seconds(5));
    reader_.join();
  }

  ChildProcess& process() { return child_; }

  Lines lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

  // Waits until `state(lines)` holds; false when it did not within `timeout`.
  template <typename State>
  bool awaitState(std::chrono::milliseconds timeout, State state) {
    const auto giveUp = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < giveUp) {
      {
        const std::lock_guard lock(mutex_);
        if (state(lines_)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  void read() {
    // Ends when the process's output closes (it ended or was killed).
    while (auto line = child_.readLine(std::chrono::hours(1))) {
      const std::lock_guard lock(mutex_);
      parse_(lines_, *line);
    }
  }

  Parse parse_;
  ChildProcess child_;
  std::mutex mutex_;
  Lines lines_;
  std::thread reader_;
};

}  // namespace zemcom::test
