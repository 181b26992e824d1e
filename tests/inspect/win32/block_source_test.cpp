// The inspector's look at the live objects on Windows when a name of the block or of the record
// of participants is taken by an object of another kind: the look says so, in the words of the
// library's open that failed, instead of taking the name for a block nobody holds.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "block_source.h"
#include "platform/win32/unique_handle.h"
#include "state/object_names.h"
#include "state/participants_layout.h"
#include "support/isolated_objects.h"
#include "support/windows_api.h"

namespace zemcom::inspect {
namespace {

using BlockSourceTest = test::IsolatedObjects;
using platform::win32::UniqueHandle;

TEST_F(BlockSourceTest, ANameTakenByAnotherKindOfObjectSaysWhy) {
  for (const std::string_view name : {names::kStatusBlock, participants::kMappingName}) {
    SCOPED_TRACE(std::string(name));
    const std::wstring wide(name.begin(), name.end());
    UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, wide.c_str()));
    ASSERT_TRUE(event);
    auto ns = platform::ObjectNamespace::openDefault();
    ASSERT_TRUE(ns) << ns.reason();
    BlockSource look(std::move(*ns));
    const Observation seen = look.observe();
    event.reset();  // the next case, and the next test, meet none of the library's names

    const std::string reason = "the object \"" + std::string(name) +
                               "\" cannot be opened in the session's default object namespace: "
                               "the name is taken by an object of another kind";
    const bool block = name == names::kStatusBlock;
    EXPECT_FALSE(seen.block);
    EXPECT_EQ(seen.blockProblem, block ? reason : "");
    EXPECT_EQ(seen.participantsProblem, block ? "" : reason);
  }
}

}  // namespace
}  // namespace zemcom::inspect
