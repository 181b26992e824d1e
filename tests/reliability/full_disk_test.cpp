// A full file system under the objects directory: the load fails cleanly, never with SIGBUS,
// at whatever point the space runs out; once there is room again, the next load works. A load
// is live only with all the exchange's objects, the records beside the block included. The
// journal comes last: with room for the exchange's objects but not for it, the library is live
// without it. The objects directory lies on a small tmpfs of the test's own, mounted in a child
// process with mounts of its own (as root, or as root of a user namespace where that is allowed).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "journal/journal_layout.h"
#include "state/instance.h"
#include "support/forked_run.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

constexpr long kPage = 4096;

// Writes whole pages into `path` until the file system is full; the pages written.
long fillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  char page[kPage];
  std::memset(page, 0x5a, sizeof page);
  long pages = 0;
  while (::write(fd, page, sizeof page) == static_cast<ssize_t>(sizeof page)) ++pages;
  ::close(fd);
  return pages;
}

using FullDiskTest = test::IsolatedObjects;

TEST_F(FullDiskTest, LoadFailsCleanlyWhereverTheSpaceRunsOutAndWorksOnceThereIsRoom) {
  const std::string small = testDir() + "/small";
  ASSERT_EQ(::mkdir(small.c_str(), 0700), 0);
  const test::ForkedOutcome outcome = test::runForked([&](test::ForkedReport& report) {
    std::string why;
    if (!test::enterPrivateMounts(false, why)) report.skip(why);
    if (!test::mountTmpfs(small, "size=2m,mode=0700")) {
      report.skip(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
    }
    ::setenv("ZEMCOM_OBJECTS_DIR", (small + "/zemcom").c_str(), 1);
    const std::string filler = small + "/filler";
    // Free pages left for the objects: none, then one more at a time, until all fit.
    bool loaded = false;
    for (long room = 0; room <= 16 && !loaded; ++room) {
      test::removeTree(small + "/zemcom");
      const long pages = fillUp(filler);
      report.check(pages > room, "the tmpfs fills up");
      report.check(::truncate(filler.c_str(), (pages - room) * kPage) == 0, "room is made");
      auto instance = Instance::attach();
      loaded = instance != nullptr;
      if (loaded) {
        report.note("loaded with " + std::to_string(room) + " free pages");
        report.check(instance->block().volume == -1, "the block has its start values");
        report.check(!instance->inert(), "the library is live");
        report.check(!instance->journal().available(), "no room for the journal: none is used");
        // Never live without the records whose guarantees its peers rely on.
        report.check(instance->participation().available(), "the record of participants is there");
        report.check(instance->commandTags() != nullptr, "the command tags are there");
      }
    }
    report.check(loaded, "the load works once there is room");

    // Room for the journal too.
    test::removeTree(small + "/zemcom");
    const long pages = fillUp(filler);
    const long room = static_cast<long>(journal::kMappingSize / kPage) + 16;
    report.check(pages > room, "the tmpfs holds the journal");
    report.check(::truncate(filler.c_str(), (pages - room) * kPage) == 0, "room is made");
    auto withJournal = Instance::attach();
    report.check(withJournal != nullptr && withJournal->journal().available(),
                 "with room for it, the journal is there");
  });
  if (outcome.skipped) GTEST_SKIP() << outcome.notes;
  EXPECT_EQ(outcome.signal, 0) << "the load died of " << strsignal(outcome.signal);
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_TRUE(outcome.failures.empty()) << outcome.failures;
  std::printf("[ figures ] full file system: %s", outcome.notes.c_str());
}

}  // namespace
}  // namespace zemcom
