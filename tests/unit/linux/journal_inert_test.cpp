// A library that stays inert because one of its objects cannot be opened tells a reader of the
// journal why, when the objects directory itself is fine.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "journal/journal_reader.h"
#include "state/instance.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

class JournalInertTest : public test::IsolatedObjects {};

TEST_F(JournalInertTest, AnInertLoadJournalsItsReason) {
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns) << ns.reason();
  auto reader = journal::JournalReader::open(*ns);
  ASSERT_TRUE(reader);
  reader->want();
  // A folder where the paint finish event belongs: no open accepts it.
  ASSERT_EQ(::mkdir((objectsDir() + "/ZemFinishExtDraw").c_str(), 0700), 0);

  alignas(Instance) std::byte storage[sizeof(Instance)];
  Instance* instance = Instance::createForProcess(storage, true);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->inert());
  instance->~Instance();

  journal::Entry entries[8];
  std::uint64_t missed = 0;
  const std::size_t n = reader->read(entries, 8, missed);
  ASSERT_EQ(n, 1U);
  EXPECT_EQ(entries[0].eventName(), "libraryInert");
  EXPECT_EQ(entries[0].side, journal::Side::library);
  EXPECT_NE(entries[0].textView().find("ZemFinishExtDraw"), std::string_view::npos)
      << entries[0].textView();
}

}  // namespace
}  // namespace zemcom
