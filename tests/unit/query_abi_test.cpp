// The records that the library returns by value, at the ABI level: they come back through the
// caller's storage, are written within it and nowhere else, and with a wrong access word the
// copying queries do not write it at all.
//
// ABI assumption: a record returned by value that does not come back in registers is returned
// in memory that the caller provides. On x86, x86-64 and 32-bit ARM its address is passed as a
// hidden first argument, before the declared ones (and comes back in the result register on
// x86 and x86-64); on 64-bit ARM it travels in a register of its own (x8), beside the declared
// arguments. Registers take up to 16 bytes of integers on System V x86-64 and on 64-bit ARM, at
// most 4 bytes on 32-bit ARM, and only records of 1, 2, 4 or 8 bytes on Windows, 32-bit (cdecl
// and __stdcall, MSVC and MinGW alike) and 64-bit. Where the address comes first, calling an
// exported symbol through a function type that takes that pointer first lets the test choose
// the storage and inspect it afterwards; on 64-bit ARM the call's result initialises the
// caller's storage itself, whose address the compiler then passes in x8. On 32-bit Windows the
// exports are __stdcall: the callee pops its arguments, the hidden pointer included, and the
// test checks that the stack is where it was after each call.
//
// The library is loaded at run time after the test has isolated its named objects (on POSIX by
// pointing ZEMCOM_OBJECTS_DIR at a directory of its own), so its load-time attach meets only
// this test's named objects.
#include <gtest/gtest.h>
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/isolated_objects.h"
#include "support/loaded_library.h"

namespace {

#if defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
constexpr bool returnedInMemory(std::size_t size) {
  return size != 1 && size != 2 && size != 4 && size != 8;
}
constexpr bool kAddressComesBack = true;
#elif defined(__x86_64__)
constexpr bool returnedInMemory(std::size_t size) { return size > 16; }
constexpr bool kAddressComesBack = true;
#elif defined(__arm__)
constexpr bool returnedInMemory(std::size_t size) { return size > 4; }
constexpr bool kAddressComesBack = false;
#elif defined(__aarch64__)
constexpr bool returnedInMemory(std::size_t size) { return size > 16; }
constexpr bool kAddressComesBack = false;
#else
#error "the result conventions checked here are those of x86, x86-64, ARM and 64-bit ARM"
#endif

// The stack pointer, for the balance of __stdcall calls (a caller that cleans up after itself
// leaves it balanced whatever the callee does).
inline std::uintptr_t stackPointer() {
  std::uintptr_t sp = 0;
#if defined(__i386__)
  asm volatile("movl %%esp, %0" : "=r"(sp) : : "memory");
#elif defined(__x86_64__)
  asm volatile("movq %%rsp, %0" : "=r"(sp) : : "memory");
#else
  asm volatile("mov %0, sp" : "=r"(sp) : : "memory");
#endif
  return sp;
}

// Calls the exported `entry`, which returns a `Record` in memory, with `storage` as that memory;
// gives what the call returned in its result register (on 64-bit ARM, where nothing comes
// back, the storage itself). The stack pointer is compared before and after; nothing else runs
// in between.
template <typename Record, typename... Args>
__attribute__((noinline)) void* callInto(void* entry, void* storage, std::ptrdiff_t& drift,
                                         Args... args) {
  static_assert(returnedInMemory(sizeof(Record)));
  const std::uintptr_t before = stackPointer();
#if defined(__aarch64__)
  using Fn = Record (*)(Args...);
  ::new (storage) Record(reinterpret_cast<Fn>(entry)(args...));
  void* returned = storage;
#else
  using Fn = void*(ZEM_CALL*)(void* result, Args...);
  void* returned = reinterpret_cast<Fn>(entry)(storage, args...);
#endif
  drift = static_cast<std::ptrdiff_t>(stackPointer() - before);
  return returned;
}

using QueryCall = void* (*)(void* entry, void* storage, std::ptrdiff_t& drift, std::uint32_t,
                            std::uint32_t, std::uint32_t);
using GetterCall = void* (*)(void* entry, void* storage, std::ptrdiff_t& drift);

// The call of a getter whose record comes back in memory; none for one that comes back in
// registers.
template <typename Record>
constexpr GetterCall getterCall() {
  if constexpr (returnedInMemory(sizeof(Record))) {
    return &callInto<Record>;
  } else {
    return nullptr;
  }
}

constexpr unsigned char kPattern = 0xA7;
constexpr std::size_t kGuard = 64;  // bytes behind the record that must never be written

struct Query {
  const char* symbol;
  std::size_t size;
  std::uint32_t words[3];
  QueryCall call;
};

template <typename Record>
constexpr QueryCall kQueryCall = &callInto<Record, std::uint32_t, std::uint32_t, std::uint32_t>;

const Query kQueries[] = {
    {"TARVEX_GetStatus_V01",
     sizeof(StatusBlock),
     {ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3},
     kQueryCall<StatusBlock>},
    {"TARVEX_Get_Map_Info_V01",
     sizeof(MapInfo),
     {ZEM_MAPINFO_ACCESS_1, ZEM_MAPINFO_ACCESS_2, ZEM_MAPINFO_ACCESS_3},
     kQueryCall<MapInfo>},
    {"TARVEX_Get_GPS_V01",
     sizeof(PositionRecord),
     {ZEM_GPS_ACCESS_1, ZEM_GPS_ACCESS_2, ZEM_GPS_ACCESS_3},
     kQueryCall<PositionRecord>},
};

static_assert(returnedInMemory(sizeof(StatusBlock)) && returnedInMemory(sizeof(MapInfo)) &&
              returnedInMemory(sizeof(PositionRecord)) && returnedInMemory(sizeof(TargetRecord)) &&
              returnedInMemory(sizeof(ClickDetails)) && returnedInMemory(sizeof(ZemString)));

class QueryAbiTest : public zemcom::test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    library_.emplace(ZEMCOM_LIBRARY_PATH);
    ASSERT_TRUE(library_->loaded()) << library_->error();
  }

  template <typename Fn>
  Fn entry(const char* symbol) {
    return reinterpret_cast<Fn>(library_->symbol(symbol));
  }
  void* entry(const char* symbol) { return library_->symbol(symbol); }

  std::optional<zemcom::test::LoadedLibrary> library_;
};

// Where the ABI hands the storage's address back, the result register holds it.
void expectHandedBack(const void* returned, const unsigned char* storage) {
  if (!kAddressComesBack) return;
  EXPECT_EQ(returned, storage) << "the ABI hands the storage back";
}

bool untouched(const std::vector<unsigned char>& storage, std::size_t from) {
  for (std::size_t i = from; i < storage.size(); ++i) {
    if (storage[i] != kPattern) return false;
  }
  return true;
}

template <typename Record>
Record recordIn(const std::vector<unsigned char>& storage) {
  Record record;
  std::memcpy(&record, storage.data(), sizeof record);
  return record;
}

TEST_F(QueryAbiTest, WrongAccessWordLeavesTheCallersStorageUnwritten) {
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.symbol);
    void* const fn = entry(q.symbol);
    ASSERT_NE(fn, nullptr);
    for (int wrong = 0; wrong < 3; ++wrong) {
      std::uint32_t words[3] = {q.words[0], q.words[1], q.words[2]};
      words[wrong] ^= 0x10U;
      std::vector<unsigned char> storage(q.size + kGuard, kPattern);
      std::ptrdiff_t drift = 0;
      void* returned = q.call(fn, storage.data(), drift, words[0], words[1], words[2]);
      expectHandedBack(returned, storage.data());
      EXPECT_EQ(drift, 0) << "the callee popped what it was given";
      EXPECT_TRUE(untouched(storage, 0)) << "word " << wrong << " wrong";
    }
  }
}

TEST_F(QueryAbiTest, RightAccessWordsFillExactlyTheRecord) {
  for (const Query& q : kQueries) {
    SCOPED_TRACE(q.symbol);
    void* const fn = entry(q.symbol);
    ASSERT_NE(fn, nullptr);
    std::vector<unsigned char> storage(q.size + kGuard, kPattern);
    std::ptrdiff_t drift = 0;
    void* returned = q.call(fn, storage.data(), drift, q.words[0], q.words[1], q.words[2]);
    expectHandedBack(returned, storage.data());
    EXPECT_EQ(drift, 0);
    EXPECT_FALSE(untouched(storage, 0)) << "the record was written";
    EXPECT_TRUE(untouched(storage, q.size)) << "nothing behind it";
  }
  // A new block: mapInfo and position are zeros; the whole block shows its start values.
  std::vector<unsigned char> status(sizeof(StatusBlock), kPattern);
  std::ptrdiff_t drift = 0;
  kQueryCall<StatusBlock>(entry("TARVEX_GetStatus_V01"), status.data(), drift, ZEM_STATUS_ACCESS_1,
                          ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
  const auto block = recordIn<StatusBlock>(status);
  EXPECT_EQ(block.moduleVersion, ZEM_MODULE_VERSION);
  EXPECT_EQ(block.volume, -1);
  EXPECT_EQ(block.changeCounter, 0);
}

// The getters without arguments, each after the value it returns has been set through the
// library, so that the record's content shows that it is the one meant.
TEST_F(QueryAbiTest, GettersReturnTheirRecordsThroughTheCallersStorage) {
  const std::uint32_t hostVersion = 77;
  entry<void(ZEM_CALL*)(const std::uint32_t*)>("HX_SetVersion")(&hostVersion);
  const ZemUnit path[] = {u'\\', u'p', u'a', u't', u'h', 0};
  entry<void(ZEM_CALL*)(const ZemUnit*)>("HX_SetPathToExecuteable")(path);

  struct Getter {
    const char* symbol;
    std::size_t size;
    GetterCall call;
  };
  for (const Getter& g :
       {Getter{"DLL_GetVersion", sizeof(VersionTriple), getterCall<VersionTriple>()},
        Getter{"PLUGIN_GetPathToExecuteable", sizeof(ZemString), getterCall<ZemString>()},
        Getter{"PLUGIN_Get_Target", sizeof(TargetRecord), getterCall<TargetRecord>()}}) {
    SCOPED_TRACE(g.symbol);
    // A record that comes back in registers (VersionTriple on System V x86-64 and 64-bit ARM)
    // has no storage of the caller's to look at here; the program of the installed-package
    // test calls it.
    if (g.call == nullptr) continue;
    void* const fn = entry(g.symbol);
    ASSERT_NE(fn, nullptr);
    std::vector<unsigned char> storage(g.size + kGuard, kPattern);
    std::ptrdiff_t drift = 0;
    void* returned = g.call(fn, storage.data(), drift);
    expectHandedBack(returned, storage.data());
    EXPECT_EQ(drift, 0);
    EXPECT_TRUE(untouched(storage, g.size)) << "nothing behind the record";
    if (g.size == sizeof(VersionTriple)) {
      const auto versions = recordIn<VersionTriple>(storage);
      EXPECT_EQ(versions.moduleVersion, ZEM_MODULE_VERSION);
      EXPECT_EQ(versions.companionVersion, 0U);
      EXPECT_EQ(versions.hostVersion, hostVersion);
    } else if (g.size == sizeof(ZemString)) {
      const auto text = recordIn<ZemString>(storage);
      EXPECT_EQ(std::memcmp(text.text, path, sizeof path), 0);
    } else {
      // No request has written a target yet.
      EXPECT_EQ(std::vector<unsigned char>(storage.begin(), storage.begin() + g.size),
                std::vector<unsigned char>(g.size, 0));
    }
  }
}

// A record passed by value and one returned by value in the same call.
TEST_F(QueryAbiTest, ClickDetailsTakeTheRecordByValueAndReturnThroughTheCallersStorage) {
  ClickRecord record{};
  record.clickCode = 3;
  const char16_t text[] = u"one#two#three#four#five#six#seven#";
  std::memcpy(record.clickText, text, sizeof text);
  void* const fn = entry("TARVEX_Get_Click_Details");
  ASSERT_NE(fn, nullptr);
  std::vector<unsigned char> storage(sizeof(ClickDetails) + kGuard, kPattern);
  std::ptrdiff_t drift = 0;
  void* returned = callInto<ClickDetails>(fn, storage.data(), drift, record);
  expectHandedBack(returned, storage.data());
  EXPECT_EQ(drift, 0);
  EXPECT_TRUE(untouched(storage, sizeof(ClickDetails))) << "nothing behind the record";
  const auto details = recordIn<ClickDetails>(storage);
  EXPECT_EQ(std::u16string(details.text1.text), u"three");
  EXPECT_EQ(std::u16string(details.text2.text), u"one");
  EXPECT_EQ(std::u16string(details.text4.text), u"two");
  EXPECT_EQ(std::u16string(details.text6.text), u"seven");
  EXPECT_EQ(std::u16string(details.text7.text), u"four");
}

// The companion's paint call returns the whole block and stores the counter, after a wake-up
// from the host (here a green-state notice, repeated: a notice given before the call waits is
// dropped by it).
TEST_F(QueryAbiTest, PaintTurnReturnsTheBlockThroughTheCallersStorage) {
  void* const turn = entry("TARVEX_PaintFinishedGiveNext_V01");
  const auto green = entry<void(ZEM_CALL*)(std::uint32_t)>("HX_ShowGreenState");
  ASSERT_NE(turn, nullptr);
  ASSERT_NE(green, nullptr);
  std::vector<unsigned char> storage(sizeof(StatusBlock) + kGuard, kPattern);
  std::int32_t counter = -5;
  std::ptrdiff_t drift = 1;
  void* returned = nullptr;
  std::atomic<bool> done{false};
  std::thread companion([&] {
    returned = callInto<StatusBlock>(turn, storage.data(), drift, std::uint32_t{ZEM_PAINT_ACCESS_1},
                                     std::uint32_t{ZEM_PAINT_ACCESS_2},
                                     std::uint32_t{ZEM_PAINT_ACCESS_3}, &counter);
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    green(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(done) << "the paint call did not return within 30 s";
  companion.join();  // (a call that never returns leaves the test to CTest's time-out)
  expectHandedBack(returned, storage.data());
  EXPECT_EQ(drift, 0);
  EXPECT_TRUE(untouched(storage, sizeof(StatusBlock))) << "nothing behind the record";
  const auto block = recordIn<StatusBlock>(storage);
  EXPECT_EQ(block.moduleVersion, ZEM_MODULE_VERSION);
  // Each green-state notice raises the counter (more may come between the copy and the store).
  EXPECT_GT(counter, 0);
  EXPECT_GT(block.changeCounter, 0);
}

}  // namespace
