// The trace file: valid JSON after every batch, also when the disk fills in the middle of one
// (a small tmpfs of the test's own), and on a pipe once it is closed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/forked_run.h"
#include "support/isolated_objects.h"
#include "trace_file.h"
#include "trace_rules.h"

namespace zemcom::inspect {
namespace {

// The events the file holds, or -1 when it is no valid JSON trace.
long eventsIn(const std::string& text) {
  std::string error;
  const auto trace = test::parseTrace(text, error);
  if (!trace || !trace->is_object() || !(*trace)["traceEvents"].is_array()) return -1;
  return static_cast<long>((*trace)["traceEvents"].size());
}

std::vector<std::string> batchOf(int count, int first) {
  std::vector<std::string> events;
  for (int i = 0; i < count; ++i) {
    events.push_back(R"({"name":"n)" + std::to_string(first + i) +
                     R"(","ph":"i","s":"g","ts":1.000,"pid":1,"tid":1})");
  }
  return events;
}

using TraceFileTest = test::IsolatedObjects;

TEST_F(TraceFileTest, IsValidJsonAfterEveryBatch) {
  const std::string path = testDir() + "/trace.json";
  std::string error;
  auto trace = TraceFile::create(path, "zemcom-inspect test", error);
  ASSERT_TRUE(trace) << error;
  EXPECT_EQ(eventsIn(test::readTraceFile(path)), 0);
  long written = 0;
  for (const int size : {1, 0, 3, 200, 1}) {
    ASSERT_TRUE(trace->append(batchOf(size, static_cast<int>(written))));
    written += size;
    EXPECT_EQ(eventsIn(test::readTraceFile(path)), written) << test::readTraceFile(path);
  }
  EXPECT_TRUE(trace->close());
  const std::string text = test::readTraceFile(path);
  EXPECT_EQ(eventsIn(text), written);
  std::string parseError;
  const auto parsed = test::parseTrace(text, parseError);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["otherData"]["producer"], "zemcom-inspect test");
  EXPECT_EQ((*parsed)["traceEvents"][written - 1]["name"], "n" + std::to_string(written - 1));
}

// A new trace over an old one: a reader that looks at any moment finds one of the two whole,
// never an empty file or one cut short (the new file is staged and renamed over the old). (A
// look in the middle of a later batch's write is another matter: the file is valid between
// two writes, which is where a stopped or killed inspector leaves it.)
TEST_F(TraceFileTest, ATraceMadeOverAnotherIsNeverSeenEmpty) {
  const std::string path = testDir() + "/trace.json";
  std::string error;
  {
    auto first = TraceFile::create(path, "old", error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(first->append(batchOf(3, 0)));
    ASSERT_TRUE(first->close());
  }
  std::atomic<bool> done{false};
  std::atomic<int> invalid{0};
  std::atomic<int> looks{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (eventsIn(test::readTraceFile(path)) < 0) ++invalid;
      ++looks;
    }
  });
  for (int i = 0; i < 300; ++i) {
    auto trace = TraceFile::create(path, "new " + std::to_string(i), error);
    ASSERT_TRUE(trace) << error;
    ASSERT_TRUE(trace->close());
  }
  done = true;
  reader.join();
  EXPECT_EQ(invalid.load(), 0) << "of " << looks.load() << " looks";
  EXPECT_FALSE(std::ifstream(path + ".partial")) << "nothing staged is left behind";
}

TEST_F(TraceFileTest, APathThatCannotBeWrittenIsReported) {
  std::string error;
  EXPECT_FALSE(TraceFile::create(testDir() + "/no/such/folder/trace.json", "test", error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(TraceFile::create("/dev/full", "test", error)) << "a disk that is full at once";
  EXPECT_NE(error.find("No space left"), std::string::npos) << error;
}

// The disk fills up in the middle of a batch: the file keeps the batches before, closed.
TEST_F(TraceFileTest, ADiskThatFillsLeavesTheBatchesBeforeValid) {
  const std::string small = testDir() + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
    std::string why;
    if (!test::enterPrivateMounts(false, why)) report.skip(why);
    if (!test::mountTmpfs(small, "size=64k,mode=0700")) report.skip("cannot mount a tmpfs");
    const std::string path = small + "/trace.json";
    std::string error;
    auto trace = TraceFile::create(path, "test", error);
    report.check(trace.has_value(), "the trace is made: " + error);
    if (!trace) return;
    long written = 0;
    bool full = false;
    for (int batch = 0; batch < 1000 && !full; ++batch) {
      const auto events = batchOf(7 + batch % 13, static_cast<int>(written));
      full = !trace->append(events);
      if (!full) written += static_cast<long>(events.size());
    }
    report.check(full, "the tmpfs fills up");
    report.check(trace->error().find("No space left") != std::string::npos,
                 "the error says why: " + trace->error());
    report.check(!trace->append(batchOf(1, 0)), "nothing is written after a failure");
    report.check(!trace->close(), "closing tells of the failure");
    report.check(eventsIn(test::readTraceFile(path)) == written,
                 "the file holds every event of the batches before, valid: " +
                     std::to_string(eventsIn(test::readTraceFile(path))) + " of " +
                     std::to_string(written));
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_TRUE(outcome.passed()) << outcome.failures << outcome.notes;
}

// A pipe cannot be written at a position: it gets the events as they come, and the closing
// brackets when the file is closed.
TEST_F(TraceFileTest, APipeGetsTheTraceClosedAtTheEnd) {
  const std::string fifo = testDir() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = test::readTraceFile(fifo); });
  std::string error;
  auto trace = TraceFile::create(fifo, "test", error);
  ASSERT_TRUE(trace) << error;
  ASSERT_TRUE(trace->append(batchOf(3, 0)));
  ASSERT_TRUE(trace->append(batchOf(2, 3)));
  EXPECT_TRUE(trace->close());
  reader.join();
  EXPECT_EQ(eventsIn(received), 5) << received;
}

}  // namespace
}  // namespace zemcom::inspect
