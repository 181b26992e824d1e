// The copying queries at the ABI level: with a wrong access word the caller's result storage
// is not written at all.
//
// ABI assumption: on System V x86-64 and on Win64 a record returned by value that is larger than
// 16 bytes (StatusBlock 3184, MapInfo 48, PositionRecord 20) is returned in memory that the
// caller provides; its address is passed as a hidden first argument, before the declared ones,
// and comes back in rax. Calling the exported symbol through a function type that takes that
// pointer first therefore lets the test choose the storage and inspect it afterwards.
//
// The library is loaded at run time after the test has isolated its named objects (on POSIX by
// pointing XDG_RUNTIME_DIR at its own directory), so its load-time attach meets only this
// test's named objects.
#include <gtest/gtest.h>
#include <zemcom/zemcom.h>

#include <cstring>
#include <optional>
#include <vector>

#include "support/isolated_objects.h"
#include "support/loaded_library.h"

namespace {

#if !(defined(__x86_64__) || defined(_M_X64))
#error "the hidden result pointer convention checked here is that of x86-64"
#endif

using QueryFn = void* (*)(void* result, std::uint32_t, std::uint32_t, std::uint32_t);

constexpr unsigned char kPattern = 0xA7;
constexpr std::size_t kGuard = 64;  // bytes behind the record that must never be written

struct Query {
  const char* symbol;
  std::size_t size;
  std::uint32_t words[3];
};

const Query kQueries[] = {
    {"TARVEX_GetStatus_V01",
     sizeof(StatusBlock),
     {ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3}},
    {"TARVEX_Get_Map_Info_V01",
     sizeof(MapInfo),
     {ZEM_MAPINFO_ACCESS_1, ZEM_MAPINFO_ACCESS_2, ZEM_MAPINFO_ACCESS_3}},
    {"TARVEX_Get_GPS_V01",
     sizeof(PositionRecord),
     {ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3}},
};

class QueryAbiTest : public zemcom::test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    library_.emplace(ZEMCOM_LIBRARY_PATH);
    ASSERT_TRUE(library_->loaded()) << library_->error();
  }

  QueryFn query(const char* symbol) { return reinterpret_cast<QueryFn>(library_->symbol(symbol)); }

  std::optional<zemcom::test::LoadedLibrary> library_;
};

bool untouched(const std::vector<unsigned char>& storage, std::size_t from) {
  for (std::size_t i = from; i < storage.size(); ++i) {
    if (storage[i] != kPattern) return false;
  }
  return true;
}

TEST_F(QueryAbiTest, WrongAccessWordLeavesTheCallersStorageUnwritten) {
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.symbol);
    const QueryFn fn = query(q.symbol);
    ASSERT_NE(fn, nullptr);
    for (int wrong = 0; wrong < 3; ++wrong) {
      std::uint32_t words[3] = {q.words[0], q.words[1], q.words[2]};
      words[wrong] ^= 0x10U;
      std::vector<unsigned char> storage(q.size + kGuard, kPattern);
      void* returned = fn(storage.data(), words[0], words[1], words[2]);
      EXPECT_EQ(returned, storage.data()) << "the ABI hands the storage back";
      EXPECT_TRUE(untouched(storage, 0)) << "word " << wrong << " wrong";
    }
  }
}

TEST_F(QueryAbiTest, RightAccessWordsFillExactlyTheRecord) {
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.symbol);
    const QueryFn fn = query(q.symbol);
    ASSERT_NE(fn, nullptr);
    std::vector<unsigned char> storage(q.size + kGuard, kPattern);
    EXPECT_EQ(fn(storage.data(), q.words[0], q.words[1], q.words[2]), storage.data());
    EXPECT_FALSE(untouched(storage, 0)) << "the record was written";
    EXPECT_TRUE(untouched(storage, q.size)) << "nothing behind it";
  }
  // A new block: mapInfo and position are zeros; the whole block shows its start values.
  std::vector<unsigned char> status(sizeof(StatusBlock), kPattern);
  query("TARVEX_GetStatus_V01")(status.data(), ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2,
                                ZEM_STATUS_ACCESS_3);
  StatusBlock block;
  std::memcpy(&block, status.data(), sizeof block);
  EXPECT_EQ(block.moduleVersion, ZEM_MODULE_VERSION);
  EXPECT_EQ(block.volume, -1);
  EXPECT_EQ(block.changeCounter, 0);
}

}  // namespace
