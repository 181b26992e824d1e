// Exports that no other test reaches through the built library's own symbols, called as a host
// or companion calls them: the getters that always answer 1, the setters that read their
// argument during the call and keep no pointer to it, and the second argument of
// HX_CommandHandler, which the library does not read.
//
// The library is loaded at run time after the test has isolated its named objects, so its
// load-time attach meets only this test's named objects.
#include <gtest/gtest.h>
#include <zemcom/zemcom.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "support/isolated_objects.h"
#include "support/loaded_library.h"

namespace {

class ExportTest : public zemcom::test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    library_.emplace(ZEMCOM_LIBRARY_PATH);
    ASSERT_TRUE(library_->loaded()) << library_->error();
  }

  // The export `symbol`, called through the header's own declaration of it.
  template <typename Declared>
  Declared* entry(const char* symbol) {
    auto* found = reinterpret_cast<Declared*>(library_->symbol(symbol));
    EXPECT_NE(found, nullptr) << symbol;
    return found;
  }

  StatusBlock status() {
    return entry<decltype(TARVEX_GetStatus_V01)>("TARVEX_GetStatus_V01")(
        ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
  }
  VersionTriple versions() { return entry<decltype(DLL_GetVersion)>("DLL_GetVersion")(); }

  std::optional<zemcom::test::LoadedLibrary> library_;
};

// Acoustic and visualisation are accepted from a host for compatibility and carry nothing: the
// companion's getters answer 1 whatever the host set, and the block does not change.
TEST_F(ExportTest, GettersOfWhatCarriesNothingAnswerOneWhateverTheHostSets) {
  struct Case {
    const char* setter;
    const char* getter;  // null: the setter has no getter
  };
  const Case cases[] = {
      {"HX_SetAcoustic", "PLUGIN_GetAcoustic"},
      {"HX_SetVisualization", "PLUGIN_GetVisualization"},
      {"HX_SetCoordCB_V01", nullptr},
  };
  const StatusBlock before = status();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    auto* set = entry<decltype(HX_SetAcoustic)>(c.setter);
    auto* get = c.getter != nullptr ? entry<decltype(PLUGIN_GetAcoustic)>(c.getter) : nullptr;
    if (get != nullptr) {
      EXPECT_EQ(get(), 1) << "before any set";
    }
    for (const std::uint32_t value : {0U, 1U, 2U, 0x80000000U, 0xFFFFFFFFU}) {
      set(value);
      if (get != nullptr) {
        EXPECT_EQ(get(), 1) << "after " << value;
      }
    }
  }
  const StatusBlock after = status();
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the block changed";
}

// A setter takes a pointer to its value and reads it once, during the call: the caller may
// change or free that storage right after it returns.
TEST_F(ExportTest, SettersReadTheirArgumentDuringTheCallAndKeepNoPointerToIt) {
  struct Case {
    const char* setter;
    std::function<std::uint32_t()> readBack;
  };
  const Case cases[] = {
      {"HX_SetVolume", [&] { return static_cast<std::uint32_t>(status().volume); }},
      {"HX_SetVersion", [&] { return versions().hostVersion; }},
      {"PLUGIN_SetVersion", [&] { return versions().companionVersion; }},
      {"HX_SetTargetWindowHandle",
       [&] {
         return entry<decltype(PLUGIN_GetTargetWindowHandle)>("PLUGIN_GetTargetWindowHandle")();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    // Each setter takes a pointer to a 32-bit value, signed (the volume) or not.
    auto* set = entry<decltype(HX_SetVersion)>(c.setter);
    for (const std::uint32_t value : {0x12345678U, 0U, 0xFFFFFFFFU}) {
      auto storage = std::make_unique<std::uint32_t>(value);
      set(storage.get());
      *storage = ~value;  // changed right after the call ...
      storage.reset();    // ... and gone
      EXPECT_EQ(c.readBack(), value);
    }
  }

  // The path's text, too, is copied during the call.
  std::vector<ZemUnit> path{'\\', 'a', '\\', 'b', 0};
  entry<decltype(HX_SetPathToExecuteable)>("HX_SetPathToExecuteable")(path.data());
  std::fill(path.begin(), path.end(), ZemUnit{'x'});
  path.clear();
  path.shrink_to_fit();
  const ZemString copy =
      entry<decltype(PLUGIN_GetPathToExecuteable)>("PLUGIN_GetPathToExecuteable")();
  const ZemUnit expected[] = {'\\', 'a', '\\', 'b', 0};
  EXPECT_EQ(std::memcmp(copy.text, expected, sizeof expected), 0);
}

// The host's command thread hands in whatever it likes as the second argument: every command
// arrives and every reply goes back the same, and nothing reads it as a pointer.
TEST_F(ExportTest, TheSecondArgumentOfTheCommandHandlerIsNotRead) {
  auto* serve = entry<decltype(HX_CommandHandler)>("HX_CommandHandler");
  auto* request = entry<decltype(PLUGIN_Route_Show)>("PLUGIN_Route_Show");
  auto* hostEnd = entry<decltype(HX_Exit_V01)>("HX_Exit_V01");
  const std::uint32_t ignored[] = {0U, 1U, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFFU, 0xDEADBEEFU};
  constexpr int kRequests = static_cast<int>(sizeof ignored / sizeof ignored[0]);

  std::vector<std::uint32_t> received;
  std::thread host([&] {
    CommandArea next{};
    ReplyArea reply{};
    // The first call hands in no reply; each later one the reply to the command before it.
    for (int call = 0; call <= kRequests; ++call) {
      std::memset(&next, 0, sizeof next);
      serve(&next, ignored[call % kRequests], &reply);
      if (call == kRequests) break;  // released by host end
      received.push_back(next.commandCode);
      reply = ReplyArea{};
      reply.replyResult = 1;
    }
  });
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(request(), 1) << "request " << i;
  hostEnd();
  host.join();
  EXPECT_EQ(received, std::vector<std::uint32_t>(kRequests, ZEM_CMD_ROUTE_SHOW));
}

}  // namespace
