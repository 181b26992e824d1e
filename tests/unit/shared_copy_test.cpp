// Copies between shared and private memory: every alignment of both sides and every size the
// wide, the 8-byte and the 4-byte steps meet, and no field torn while another thread writes.
#include <gtest/gtest.h>
#include <zemcom/zemcom.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "state/block_access.h"

namespace zemcom {
namespace {

struct CopyCase {
  std::size_t fromOffset;
  std::size_t toOffset;
  std::size_t size;
};

std::vector<CopyCase> copyCases() {
  std::vector<CopyCase> cases;
  // Both sides on every 4-byte step of a 16-byte unit (the same, and each other), sizes that
  // end within a 64-byte step, on a 16-byte unit, on an 8-byte word, on a 4-byte word, and the
  // snapshot's own size.
  for (const std::size_t from : {0, 4, 8, 12}) {
    for (const std::size_t to : {0, 4, 8, 12}) {
      for (const std::size_t size : {0, 4, 8, 12, 16, 28, 64, 76, 132, 3184}) {
        cases.push_back({from, to, size});
      }
    }
  }
  // Byte by byte: an odd side or an odd size.
  cases.push_back({1, 0, 81});
  cases.push_back({0, 3, 64});
  cases.push_back({0, 0, 81});
  return cases;
}

// One test over the whole table: each case is a few hundred nanoseconds, and a test program of
// its own per case would cost a process start each (a quarter of a second under wine).
TEST(SharedCopyTest, CopiesExactlyTheRecordAndNothingAroundItAtEveryAlignment) {
  constexpr std::size_t kGuard = 64;
  alignas(64) std::array<unsigned char, 3184 + 2 * kGuard> from{};
  alignas(64) std::array<unsigned char, 3184 + 2 * kGuard> to{};
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 7 + 1);
  for (const CopyCase& c : copyCases()) {
    SCOPED_TRACE("from +" + std::to_string(c.fromOffset) + ", to +" + std::to_string(c.toOffset) +
                 ", " + std::to_string(c.size) + " bytes");
    to.fill(0xEE);

    copyShared(to.data() + kGuard + c.toOffset, from.data() + kGuard + c.fromOffset, c.size);

    for (std::size_t i = 0; i < to.size(); ++i) {
      const bool inside = i >= kGuard + c.toOffset && i < kGuard + c.toOffset + c.size;
      const unsigned char expected =
          inside ? from[i - c.toOffset + c.fromOffset] : static_cast<unsigned char>(0xEE);
      ASSERT_EQ(to[i], expected) << "byte " << i;
    }
  }
}

// While another thread rewrites every 32-bit field of a snapshot-sized record, alternating
// between two values that differ in every byte, each field of each copy is one value or the
// other, never a mix.
TEST(SharedCopyTornFields, EveryFieldIsWholeWhileAnotherThreadWrites) {
  constexpr std::size_t kFields = sizeof(StatusBlock) / 4;
  alignas(64) static std::array<std::uint32_t, kFields> shared{};
  std::atomic<bool> stop{false};
  std::atomic<std::uint32_t> rounds{0};
  std::thread writer([&] {
    for (std::uint32_t round = 0; !stop.load(std::memory_order_relaxed); ++round) {
      const std::uint32_t value = (round & 1U) != 0 ? 0xA5A5A5A5U : 0x5A5A5A5AU;
      for (std::uint32_t& field : shared) storeShared(field, value);
      rounds.store(round + 1, std::memory_order_relaxed);
    }
  });
  alignas(64) std::array<std::uint32_t, kFields> copy{};
  std::size_t mixedCopies = 0;
  // At least 2000 copies, and until the writer has gone through many rounds meanwhile.
  for (int n = 0; n < 2000 || rounds.load(std::memory_order_relaxed) < 1000; ++n) {
    copyShared(copy.data(), shared.data(), sizeof copy);
    bool sawA = false;
    bool sawB = false;
    for (std::size_t i = 0; i < kFields; ++i) {
      const std::uint32_t field = copy[i];
      if (field == 0xA5A5A5A5U) {
        sawA = true;
      } else if (field == 0x5A5A5A5AU) {
        sawB = true;
      } else if (field != 0) {
        stop = true;
        writer.join();
        FAIL() << "field " << i << " torn: " << std::hex << field;
      }
    }
    if (sawA && sawB) ++mixedCopies;
  }
  stop = true;
  writer.join();
  // Copies that met the writer half-way are what this test is about; record how many did.
  RecordProperty("copies_met_midway", static_cast<int>(mixedCopies));
}

}  // namespace
}  // namespace zemcom
