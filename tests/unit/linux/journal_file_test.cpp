// The journal against what a process of the same user can do to it on Linux: truncate or
// remove its file while processes write into it, or fork a process that has it.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "journal/event_point.h"
#include "journal/journal_reader.h"
#include "state/instance.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

using journal::Entry;

class JournalFileTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    auto opening = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(opening) << opening.reason();
    ns.emplace(std::move(*opening));
    reader = journal::JournalReader::open(*ns);
    ASSERT_TRUE(reader);
    writer = Instance::attach();
    ASSERT_TRUE(writer);
    reader->want();
  }

  std::vector<Entry> readAll() {
    std::vector<Entry> all(64);
    std::uint64_t missed = 0;
    all.resize(reader->read(all.data(), all.size(), missed));
    EXPECT_EQ(missed, 0U);
    return all;
  }

  [[nodiscard]] std::string journalFile() const {
    return objectsDir() + "/" + std::string(journal::kJournalName);
  }

  std::optional<platform::ObjectNamespace> ns;
  std::optional<journal::JournalReader> reader;
  std::unique_ptr<Instance> writer;
};

// Truncating a mapped file faults every process that touches it afterwards (SIGBUS): the host
// died of it at its next event. The journal's memory is not the file's, so the damage costs only
// the processes that open the journal afterwards.
TEST_F(JournalFileTest, ATruncatedOrRemovedFileCostsRecordsNeverTheProcess) {
  struct Damage {
    const char* what;
    bool (*apply)(const std::string& path);
    bool laterLoadHasAJournal;
  };
  const Damage damages[] = {
      {"cut to nothing", [](const std::string& p) { return ::truncate(p.c_str(), 0) == 0; }, false},
      {"cut short", [](const std::string& p) { return ::truncate(p.c_str(), 5) == 0; }, false},
      {"removed", [](const std::string& p) { return ::unlink(p.c_str()) == 0; }, true},
  };
  std::int32_t counter = 0;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    ASSERT_TRUE(damage.apply(journalFile()));
    reader->want();
    ZEMCOM_EVENT(*writer, positionStored, ++counter, 0, 0);
    const auto seen = readAll();
    ASSERT_EQ(seen.size(), 1U) << "the writer and the reader go on as before";
    EXPECT_EQ(seen[0].counter, counter);

    auto later = Instance::attach();
    ASSERT_TRUE(later) << "a later load is live";
    EXPECT_EQ(later->journal().available(), damage.laterLoadHasAJournal);
    ZEMCOM_EVENT(*later, positionStored, 0, 0, 0);
    EXPECT_TRUE(readAll().empty()) << "a later load's records never reach the old journal";
  }
}

// Whether a child that fork() makes finds memory marked MADV_WIPEONFORK zeroed. qemu-user
// accepts the mark and ignores it; there the process's instance forgets its id in its fork
// handler, which an instance of a test's own has not.
bool forkWipesMarkedMemory() {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* memory = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  auto* word = static_cast<volatile int*>(memory);
  *word = 1;
  bool wiped = false;
  if (::madvise(memory, page, MADV_WIPEONFORK) == 0) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(*word == 0 ? 0 : 1);
    int status = 0;
    wiped = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0;
  }
  ::munmap(memory, page);
  return wiped;
}

// A child that fork() made has its parent's memory, the id its parent journalled under
// included; it must journal under its own.
TEST_F(JournalFileTest, AForkedChildJournalsWithItsOwnProcessId) {
  if (!forkWipesMarkedMemory()) {
    GTEST_SKIP() << "this system ignores MADV_WIPEONFORK (qemu-user does): only the process's "
                    "own instance, through its fork handler, journals a child's id there";
  }
  ZEMCOM_EVENT(*writer, positionStored, 1, 0, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ZEMCOM_EVENT(*writer, positionStored, 2, 0, 0);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ZEMCOM_EVENT(*writer, positionStored, 3, 0, 0);

  const auto seen = readAll();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].processId, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(seen[1].processId, static_cast<std::uint32_t>(child));
  EXPECT_EQ(seen[2].processId, static_cast<std::uint32_t>(::getpid())) << "the parent's stays";
}

}  // namespace
}  // namespace zemcom
