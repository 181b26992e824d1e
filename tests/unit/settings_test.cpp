// Settings and identity travel between instances through the block.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "exchange/settings.h"
#include "state/instance.h"
#include "support/isolated_objects.h"

namespace zemcom {
namespace {

// Attaches two instances to one block, as host and companion, and checks that what a settings call
// stores through one is read through the other, by a getter or straight from block(). The path
// tests go on to the stored text itself: where its terminator lands, what stays behind it and
// where reading stops.
class SettingsTest : public test::IsolatedObjects {
 protected:
  void SetUp() override {
    IsolatedObjects::SetUp();
    host_ = Instance::attach();
    companion_ = Instance::attach();
    ASSERT_TRUE(host_ && companion_);
  }
  static std::u16string textOf(const ZemString& s) { return std::u16string(s.text); }
  std::unique_ptr<Instance> host_;
  std::unique_ptr<Instance> companion_;
};

TEST_F(SettingsTest, ValuesSetByOneSideAreReadByTheOther) {
  settings::setVolume(*host_, 42);
  EXPECT_EQ(companion_->block().volume, 42);
  // -1 is also a new block's start value, so it comes second: read after 42, it shows that the
  // store took place.
  settings::setVolume(*host_, -1);
  EXPECT_EQ(companion_->block().volume, -1);

  settings::setHostVersion(*host_, 5);
  settings::setCompanionVersion(*companion_, 7);
  for (Instance* side : {host_.get(), companion_.get()}) {
    const VersionTriple v = settings::versions(*side);
    EXPECT_EQ(v.moduleVersion, 10110012U);
    EXPECT_EQ(v.companionVersion, 7U);
    EXPECT_EQ(v.hostVersion, 5U);
  }

  EXPECT_EQ(settings::targetWindow(*companion_), 0U);
  settings::setTargetWindow(*host_, 0xCAFE);
  EXPECT_EQ(settings::targetWindow(*companion_), 0xCAFEU);
}

TEST_F(SettingsTest, SpeakingFlagIsOneByteAndLastWriterWins) {
  settings::setSpeaking(*host_, true);
  // Set twice, cleared once: the single false below must give 0, which a count of speakers would
  // not.
  settings::setSpeaking(*host_, true);
  EXPECT_EQ(settings::isSpeaking(*companion_), 1);
  settings::setSpeaking(*host_, false);
  EXPECT_EQ(settings::isSpeaking(*companion_), 0);

  // A marker in the gap shows a store wider than one byte, whichever value it writes.
  auto& block = host_->block();
  // A wider store would put zero bytes here, which a gap still holding its start zeros would not
  // show.
  std::fill(std::begin(block.gap1133), std::end(block.gap1133), std::uint8_t{0xAB});
  for (const bool speaking : {true, false}) {
    settings::setSpeaking(*host_, speaking);
    EXPECT_EQ(block.speaking, speaking ? 1 : 0);
    for (const std::uint8_t byte : block.gap1133) {
      EXPECT_EQ(byte, 0xAB) << "the flag's store does not touch the gap behind it";
    }
  }
}

TEST_F(SettingsTest, PathTextIsCopiedUpToItsTerminatorAndCutAt499Units) {
  struct Case {
    std::u16string given;
    std::u16string read;
  };
  const std::u16string longest(499, u'x');
  const Case cases[] = {
      {u"", u""},
      {u"\\Storage Card\\Nav\\host.exe", u"\\Storage Card\\Nav\\host.exe"},
      {longest, longest},
      {std::u16string(600, u'y'), std::u16string(499, u'y')},
  };
  for (const Case& c : cases) {
    settings::setExecutablePath(*host_, c.given.c_str());
    EXPECT_EQ(textOf(settings::executablePath(*companion_)), c.read) << c.given.size();
    // Looks at the block itself, not at the returned copy: for 600 units given, index 499 must
    // hold the terminator.
    EXPECT_EQ(companion_->block().executablePath[c.read.size()], 0);
  }
}

TEST_F(SettingsTest, ShorterPathLeavesTheOldTailBehindItsTerminator) {
  settings::setExecutablePath(*host_, u"abcdef");
  settings::setExecutablePath(*host_, u"xy");
  EXPECT_EQ(textOf(settings::executablePath(*companion_)), u"xy");
  const ZemUnit* field = companion_->block().executablePath;
  // "abcdef" fills units 0 to 5; "xy" and its terminator replace 0 to 2, so d, e and f remain from
  // unit 3, ended by the first text's own terminator.
  EXPECT_EQ(std::u16string(field + 3), u"def");
}

TEST_F(SettingsTest, ReadingAnUnterminatedFieldStopsInsideIt) {
  auto& field = host_->block().executablePath;
  // Leaves no terminator in the field, so the reader has to stop by count, and the copy needs a
  // terminator of its own for textOf.
  for (auto& unit : field) unit = u'z';
  const ZemString read = settings::executablePath(*companion_);
  EXPECT_EQ(textOf(read), std::u16string(499, u'z'));
}

}  // namespace
}  // namespace zemcom
