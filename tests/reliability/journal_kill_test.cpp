// Writers of the journal killed while they write, at random points of their records: the
// reader is never shown a torn record, gives up a record that its writer left half written
// after a moment instead of waiting for it for good, and accounts for every ticket taken.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "journal/journal_reader.h"
#include "state/instance.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using namespace std::chrono_literals;

class JournalKillTest : public test::IsolatedObjects {};

TEST_F(JournalKillTest, WritersKilledMidRecordTearNothingAndStallNoReader) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns) << ns.reason();
  auto reader = journal::JournalReader::open(*ns);
  ASSERT_TRUE(reader);
  auto view = journal::openJournalMapping(*ns);
  ASSERT_TRUE(view);
  const auto& header = static_cast<const journal::Layout*>(view->address())->header;
  reader->want();

  constexpr int kRounds = 30;
  constexpr int kWriters = 3;
  std::mt19937 random(20261218);
  std::uint64_t read = 0;
  std::uint64_t missed = 0;
  int torn = 0;
  std::vector<journal::Entry> batch(1024);
  const auto drain = [&] {
    const std::size_t n = reader->read(batch.data(), batch.size(), missed);
    for (std::size_t i = 0; i < n; ++i) {
      // Each writer's record says the same number three times.
      const journal::Entry& entry = batch[i];
      if (entry.value != entry.counter || entry.code != entry.counter ||
          entry.eventName() != "positionStored") {
        ++torn;
      }
    }
    read += n;
    return n;
  };

  for (int round = 0; round < kRounds; ++round) {
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const pid_t child = ::fork();
      if (child == 0) {
        auto instance = Instance::attach();
        if (!instance) ::_exit(1);
        for (std::int32_t i = 0;; ++i)
          instance->journal().write(journal::Event::positionStored, i, i, i);
      }
      ASSERT_GT(child, 0);
      writers.push_back(child);
    }
    // Each writer dies somewhere in the middle of its stream of records.
    const auto until =
        std::chrono::steady_clock::now() +
        std::chrono::microseconds(std::uniform_int_distribution<int>(500, 5000)(random));
    while (std::chrono::steady_clock::now() < until) drain();
    for (const pid_t writer : writers) ::kill(writer, SIGKILL);
    for (const pid_t writer : writers) ::waitpid(writer, nullptr, 0);
    reader->want();
  }

  // Every ticket taken is read or counted, and the reader gets there: a record left half
  // written holds it up for a moment only.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (read + missed < header.next.load() && std::chrono::steady_clock::now() < deadline) {
    if (drain() == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(read + missed, header.next.load());
  std::printf(
      "[ figures ] journal writers killed mid-record: %d kills, %llu records read, %llu missed, "
      "%d torn shown\n",
      kRounds * kWriters, static_cast<unsigned long long>(read),
      static_cast<unsigned long long>(missed), torn);
}

}  // namespace
}  // namespace zemcom
