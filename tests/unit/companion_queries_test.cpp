// The three copying queries: each copies only with its own triple and otherwise leaves the
// caller's storage exactly as it was.
#include <gtest/gtest.h>

#include <cstring>

#include "exchange/companion_queries.h"
#include "exchange_test_support.h"

namespace zemcom {
namespace {

// None of the values that SetUp stores in the records contains this byte, so copied words cannot
// pass for untouched storage.
constexpr unsigned char kPattern = 0xC5;

template <typename Record>
Record patterned() {
  Record record;
  std::memset(&record, kPattern, sizeof record);
  return record;
}

// Looks at single bytes, padding included, so even a partial write by a refused query shows.
template <typename Record>
bool holdsPattern(const Record& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != kPattern) return false;
  }
  return true;
}

// Every triple a companion could pass: each query's own, and each of those with one word off.
struct Triple {
  const char* name;
  AccessWords words;
};
// Takes the words by value, so the named constants stay as they are. The changes hit the lowest
// bit, the highest bit and the value as a whole: a query that skipped a word, or compared only
// part of the second, would accept a wrong triple.
constexpr AccessWords offByOne(AccessWords w, int which) {
  if (which == 0) w.first ^= 1U;
  if (which == 1) w.second ^= 0x80000000U;
  if (which == 2) w.third += 1;
  return w;
}
// Each entry goes to all three queries, so one query's own triple is also a wrong one for the
// other two. No query here accepts the paint triple.
const Triple kTriples[] = {
    {"paint", kPaintAccess},
    {"status", kStatusAccess},
    {"mapinfo", kMapInfoAccess},
    {"gps", kGpsAccess},
    {"status first off", offByOne(kStatusAccess, 0)},
    {"status second off", offByOne(kStatusAccess, 1)},
    {"status third off", offByOne(kStatusAccess, 2)},
    {"mapinfo first off", offByOne(kMapInfoAccess, 0)},
    {"mapinfo second off", offByOne(kMapInfoAccess, 1)},
    {"mapinfo third off", offByOne(kMapInfoAccess, 2)},
    {"gps first off", offByOne(kGpsAccess, 0)},
    {"gps second off", offByOne(kGpsAccess, 1)},
    {"gps third off", offByOne(kGpsAccess, 2)},
    {"zeros", AccessWords{0, 0, 0}},
};

class CompanionQueriesTest : public test::ExchangeTest {
 protected:
  // The base class must run first, since the block is reached through the host. Every word gets
  // its own value, for example 0x1003 in map word 3, so a shifted or mixed-up copy differs.
  void SetUp() override {
    test::ExchangeTest::SetUp();
    StatusBlock& block = host->block();
    for (std::uint32_t w = 0; w < 12; ++w) block.mapInfo.words[w] = 0x1000 + w;
    for (std::uint32_t w = 0; w < 5; ++w) block.position.words[w] = 0x2000 + w;
    block.volume = 12;
  }
};

TEST_F(CompanionQueriesTest, EachQueryCopiesWithItsOwnTripleOnly) {
  for (const Triple& triple : kTriples) {
    SCOPED_TRACE(triple.name);
    // Fresh patterned storage for each triple; otherwise an earlier copy would hide whether this
    // call wrote.
    auto status = patterned<StatusBlock>();
    auto mapInfo = patterned<MapInfo>();
    auto position = patterned<PositionRecord>();
    const bool statusCopied = queries::copyStatus(*companion, triple.words, status);
    const bool mapCopied = queries::copyMapInfo(*companion, triple.words, mapInfo);
    const bool positionCopied = queries::copyPosition(*companion, triple.words, position);

    // Equality checks both directions: the right triple must copy and any other must report false.
    EXPECT_EQ(statusCopied, triple.words == kStatusAccess);
    EXPECT_EQ(mapCopied, triple.words == kMapInfoAccess);
    EXPECT_EQ(positionCopied, triple.words == kGpsAccess);
    const StatusBlock& block = host->block();
    if (statusCopied) {
      // The status query hands out the whole block, the other two only their own record inside it.
      // All of them read through the companion what was written through the host.
      EXPECT_TRUE(test::sameBytes(status, test::copyOfBlock(*host)));
    } else {
      EXPECT_TRUE(holdsPattern(status));
    }
    if (mapCopied) {
      EXPECT_EQ(std::memcmp(&mapInfo, &block.mapInfo, sizeof mapInfo), 0);
    } else {
      EXPECT_TRUE(holdsPattern(mapInfo));
    }
    if (positionCopied) {
      EXPECT_EQ(std::memcmp(&position, &block.position, sizeof position), 0);
    } else {
      EXPECT_TRUE(holdsPattern(position));
    }
  }
}

}  // namespace
}  // namespace zemcom
