// The inspector's decoding, on hand-made blocks: every field by name at the header's offsets,
// texts as UTF-8, and nothing from the block reaching the output unescaped.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "common/block_fields.h"
#include "common/quoting.h"
#include "journal/event_codes.h"
#include "journal_view.h"
#include "platform/launch_primitives.h"
#include "render.h"
#include "unicode/utf.h"

namespace zemcom::inspect {
namespace {

// Wraps a block in the Observation that the renderers take, with fixed surroundings so that the
// expected strings can be written out. Its members not set here keep their defaults; tests that
// need participants or windows add them to the result.
Observation observationOf(const StatusBlock& block) {
  Observation seen;
  // The renderers show this as milliseconds with three decimals and cut the rest: 86400123456789
  // ns is printed as 86400123.456, and the last 789 ns are dropped.
  seen.monotonicNs = 86'400'123'456'789;  // a day after boot: more than 2^32 microseconds
  seen.directory = "/run/test/zemcom";
  // The flags follow the order of the objects in the output. Index 2 is ZemFinishExtDraw, the one
  // absent object, so the tests can tell "exists":false and "absent" from the other rows.
  seen.exists = {true, true, false, true, true, true};
  seen.block = block;
  return seen;
}

// Gives the fields under test values that differ from each other, so that a field decoded at a
// wrong offset or with a wrong type shows up as a wrong number. The expected strings of the JSON
// and table tests repeat these values and must change with them.
StatusBlock distinctBlock() {
  StatusBlock block;
  // Zeroes the gaps as well as the named fields. The tests compare gaps byte for byte, such as
  // gap85 as "000000", which indeterminate bytes would break.
  std::memset(&block, 0, sizeof block);
  block.hostPaintValue1 = 11;
  // The last of the twelve words, with a value above the largest signed 32-bit number: read as
  // signed it would come out negative.
  block.mapInfo.words[11] = 4000000000U;
  block.position.words[4] = 77;
  block.hostRunning = 1;
  block.noticeCounter = 3;
  block.clickX = -10;
  block.clickY = 20;
  block.changeCounter = -5;
  block.hostPaintFlag = 200;
  block.clickCode = 1001;
  // The emoji lies beyond U+FFFF and takes two UTF-16 units here but four bytes in the UTF-8
  // output, so the pair has to be joined before it is encoded. The copy by sizeof includes the
  // terminating 0 unit.
  const char16_t click[] = u"a\"b\\c\x1b[2J\U0001F697#";  // quote, backslash, escape, emoji
  std::memcpy(block.clickText, click, sizeof click);
  block.moduleVersion = 10110012;
  block.volume = -1;
  block.commandArea.commandCode = 9;
  // One byte of the 464 is set, which gives the table its "(1 of 464 bytes not 0)" and the JSON
  // its hex text beginning with ab00.
  block.commandArea.commandTarget.bytes[0] = 0xAB;
  block.commandArea.commandParam = 123;
  block.replyArea.replyX = -300;
  block.replyArea.replyResult = 255;
  // The middle byte of a three-byte gap: the expected "005a00" shows that gaps are printed in
  // memory order.
  block.gap1133[1] = 0x5A;
  block.targetWindow = 0xC0FFEE;
  // A high surrogate must be followed by a low one. The x after it is not, so the surrogate alone
  // becomes U+FFFD and the x has to survive.
  block.executablePath[0] = 0xD800;  // an unpaired surrogate
  block.executablePath[1] = u'x';
  return block;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(BlockFieldsTest, TablesCoverEveryByteOfTheRecordsInOrder) {
  // An empty result means that the fields follow one another without a hole up to the size given.
  // The two areas are checked apart because they have tables of their own.
  EXPECT_EQ(tools::checkCoverage(tools::statusBlockFields(), sizeof(StatusBlock)), "");
  EXPECT_EQ(tools::checkCoverage(tools::commandAreaFields(), sizeof(CommandArea)), "");
  EXPECT_EQ(tools::checkCoverage(tools::replyAreaFields(), sizeof(ReplyArea)), "");
  // A table that skips a field is caught.
  const auto fields = tools::statusBlockFields();
  // Fields 0 and 2 without field 1 leave its bytes uncovered, so the check has to return a
  // complaint; its wording is left open.
  std::array<tools::FieldInfo, 2> holed{fields[0], fields[2]};
  EXPECT_NE(tools::checkCoverage(holed, sizeof(StatusBlock)), "");
}

TEST(DecodeTest, JsonNamesEveryFieldWithItsValue) {
  const std::string json = renderJson(observationOf(distinctBlock()), JsonLayout::oneLine);
  // The parts are searched as plain substrings, so spacing and the order of neighbouring members
  // count: array elements are separated by ", ", members by "," alone. A part that spans several
  // members, such as the one from replyX to replyTail, also pins their order.
  for (const char* part : {
           R"("hostPaintValue1":11)",
           R"("mapInfo":[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4000000000])",
           R"("position":[0, 0, 0, 0, 77])",
           R"("hostRunning":1)",
           R"("gap85":"000000")",
           R"("noticeCounter":3)",
           R"("clickX":-10)",
           R"("clickY":20)",
           R"("changeCounter":-5)",
           R"("companionWaiting":0)",
           R"("hostPaintFlag":200)",
           R"("clickCode":1001)",
           "\"clickText\":\"a\\\"b\\\\c\\u001b[2J\xF0\x9F\x9A\x97#\"",
           R"("moduleVersion":10110012)",
           R"("volume":-1)",
           R"("gap1133":"005a00")",
           R"("commandArea":{"commandCode":9,"gap4":"00000000","commandTarget":"ab00)",
           R"("commandParam":123,"gap556":"00000000"})",
           R"("replyX":-300,"replyY":0,"replyResult":255,"replyTail":"00000000000000"})",
           R"("monitoringActive":0)",
           R"("targetWindow":12648430)",
           "\"executablePath\":\"\xEF\xBF\xBDx\"",
           R"({"name":"ZemFinishExtDraw","kind":"event","exists":false})",
           R"("objectsDirectory":"/run/test/zemcom")",
           R"({"schemaVersion":1,"monotonicMs":86400123.456,)",
       }) {
    EXPECT_TRUE(contains(json, part)) << "missing " << part << "\nin " << json;
  }
  EXPECT_EQ(json.find('\x1b'), std::string::npos) << "control characters must be escaped";
  EXPECT_EQ(json.back(), '\n');
  // The first newline found must be the last character, so a reader of a watch's output can take
  // one line as one document.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line per document";
}

TEST(DecodeTest, TableShowsAreaFieldsAtBlockOffsetsAndEscapesTexts) {
  const std::string table = renderTable(observationOf(distinctBlock()));
  // The offsets count from the start of the block, not of the area. The command area begins at
  // 1136, so commandTarget, behind four bytes of code and four of gap, stands at 1136 + 8 = 1144.
  EXPECT_TRUE(contains(table, "1136      4  commandArea.commandCode         9"));
  EXPECT_TRUE(contains(table, "2168      1  replyArea.replyResult           255"));
  EXPECT_TRUE(contains(table, "commandArea.commandTarget       ab000000"));
  EXPECT_TRUE(contains(table, "(1 of 464 bytes not 0)"));
  // The table shows the window in hex with eight digits, where the JSON has the same value in
  // decimal, 12648430.
  EXPECT_TRUE(contains(table, "0x00c0ffee"));
  EXPECT_TRUE(contains(table, "ZemFinishExtDraw        event    absent"));
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
}

// The table when watching: the time of each look, and on a terminal exactly the rows that
// changed since the state before marked in reverse video.
TEST(DecodeTest, TableMarksExactlyTheRowsThatChanged) {
  const Observation before = observationOf(distinctBlock());
  // An independent copy, block included: the changes below leave the earlier state as it was, and
  // they are the whole difference between the two.
  Observation after = before;
  // 1250000 ns later is 1.250 ms. The sum 86400124706789 ns is cut to 86400124.706 ms in the
  // heading.
  after.monotonicNs += 1'250'000;
  after.block->volume = 7;
  // A comparison that stopped after the first bytes of the field would miss this change and leave
  // the row unmarked.
  after.block->commandArea.commandTarget.bytes[463] = 1;  // the last byte of a wide field
  after.exists[2] = true;

  const std::string first = renderTable(before);
  EXPECT_TRUE(contains(first, "Seen at: 86400123.456 ms of the monotonic clock\n")) << first;
  EXPECT_FALSE(contains(first, "after the state before"));

  // The context holds the state to compare with and whether the output is a terminal. Marks need
  // both, as the two calls further down show by leaving out one at a time.
  const std::string marked = renderTable(after, TableContext{&before, true});
  EXPECT_TRUE(contains(marked,
                       "86400124.706 ms of the monotonic clock, 1.250 ms after the state "
                       "before\n"))
      << marked;
  // The expected text begins at the left edge of the row, spaces included, because the mark opens
  // before the padding and covers the row from its start.
  for (const char* row : {"    1128      4  volume ", "    1144    464  commandArea.commandTarget ",
                          "  ZemFinishExtDraw        event    exists"}) {
    EXPECT_TRUE(contains(marked, std::string("\x1b[7m") + row)) << row;
  }
  std::size_t marks = 0;
  for (std::size_t at = marked.find("\x1b[7m"); at != std::string::npos;
       at = marked.find("\x1b[7m", at + 1)) {
    ++marks;
  }
  // The count catches a mark too many, which the searches above cannot. The heading with the time
  // differs between the states too, yet it must stay unmarked.
  EXPECT_EQ(marks, 4U) << "the three changed rows and the legend, nothing else:\n" << marked;

  // Not on a terminal, or with nothing to compare with: no escape sequence at all.
  EXPECT_EQ(renderTable(after, TableContext{&before, false}).find('\x1b'), std::string::npos);
  // A null state before is allowed and means the first look, even on a terminal.
  EXPECT_EQ(renderTable(after, TableContext{nullptr, true}).find('\x1b'), std::string::npos);

  // A block that has just appeared is new in every row.
  Observation empty = before;
  // The earlier state has no block at all, so there are no old values to compare with. The first
  // row and the last, at offsets 0 and 2184, stand for the rest.
  empty.block.reset();
  const std::string appeared = renderTable(before, TableContext{&empty, true});
  EXPECT_TRUE(contains(appeared, "\x1b[7m       0      4  hostPaintValue1 "));
  EXPECT_TRUE(contains(appeared, "\x1b[7m    2184   1000  executablePath "));
}

TEST(DecodeTest, WithoutBlockBothFormsSaySo) {
  Observation seen;
  seen.directory = "/run/test/zemcom";
  EXPECT_TRUE(contains(renderJson(seen, JsonLayout::oneLine), R"("block":null)"));
  EXPECT_TRUE(contains(renderTable(seen), "Status block: none"));
}

// Participants as the record gives them, program names and paths included, which anybody who can
// name a file or a folder may have chosen: every form shows them quoted, and says who takes part
// and what the launcher did, and warns of a second companion.
TEST(DecodeTest, ParticipantsWindowsAndLastLaunchInBothForms) {
  Observation seen = observationOf(distinctBlock());
  ParticipantView host;
  host.processId = 100;
  host.roles = participants::kHostRole;
  host.program = "host\x1b[2J";
  host.launchResult = participants::LaunchResult::notFound;
  // The count may exceed the notes kept: three refusals with one note below make the table print
  // that note and "... and 2 more refusals".
  host.refusalCount = 3;
  RefusalNote refusal;
  // The record holds the reason as a plain number; the renderers turn it back into words in the
  // table and into the enumerator's name in the JSON.
  refusal.why = static_cast<std::uint32_t>(platform::Distrust::linkOfOther);
  refusal.owner = 65534;
  refusal.group = 65534;
  refusal.mode = 0777;
  // ESC ] 0 ; starts a sequence that sets a terminal's window title and BEL ends it. Both control
  // characters must come out escaped, or a file name could act on the terminal that shows it.
  refusal.path = "/tmp/x\x1b]0;owned\x07/tarvex.exe";
  host.refusals.push_back(refusal);
  ParticipantView first;
  first.processId = 200;
  first.roles = participants::kCompanionRole;
  first.inPaintCall = true;
  // The copy also takes the companion role and the paint-call flag, so two processes claim the
  // same role and the warning has to name both.
  ParticipantView second = first;
  second.processId = 300;
  seen.participants = {host, first, second};
  seen.windows = {WindowSeen{"Tarvex", {200, 300}}};

  const std::string table = renderTable(seen);
  for (const std::string part :
       {"pid 100     host", "\"host\\u001b[2J\"",
        "last launch: no companion found: the trust rule refused 3 on the way",
        "refused \"/tmp/x\\u001b]0;owned\\u0007/tarvex.exe\": a link owned by another user "
        "(mode 0777, owner uid 65534, group 65534)",
        "... and 2 more refusals", "pid 200     companion", "waiting in its paint call",
        "warning: 2 companions take part (pid 200, pid 300)",
        "\"Tarvex\"                pid 200, pid 300"}) {
    EXPECT_TRUE(contains(table, part)) << table << "\nlacks: " << part;
  }
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << "no escape sequence reaches a terminal";

  const std::string json = renderJson(seen, JsonLayout::oneLine);
  for (const std::string part :
       {R"({"pid":100,"roles":["host"],"program":"host\u001b[2J")", R"("result":"notFound")",
        R"("refusalCount":3)", R"("reason":"linkOfOther")", R"("mode":"0777")",
        R"({"pid":300,"roles":["companion"])", R"("windows":[{"title":"Tarvex","pids":[200,300]}])",
        R"("warnings":["2 companions take part)"}) {
    // Warnings are part of the JSON too, as an array of sentences, so a program that reads it
    // learns of the second companion without counting roles itself.
    EXPECT_TRUE(contains(json, part)) << json << "\nlacks: " << part;
  }
  EXPECT_EQ(json.find('\x1b'), std::string::npos);
}

// The journal's events of who takes part and of the launcher, in words.
TEST(DecodeTest, EventsOfTheLauncherAndOfWhoTakesPartAreNamed) {
  namespace codes = journal::codes;
  // What code and value mean depends on the event. For a role taken, value counts the others in
  // that role; for a refused search it packs owner and mode; elsewhere here it holds a process id,
  // an exit status or 0.
  struct Case {
    journal::Event event;
    std::int32_t code;
    std::int64_t value;
    std::string text;
    std::string said;
  };
  // The refused search packs two numbers into value: the owner 1000 in the upper 32 bits and the
  // mode 0775 in the lower ones. The wording has a singular and a plural, hence one case with 1
  // other and one with 2 others.
  const Case cases[] = {
      {journal::Event::roleTaken, codes::kCompanionRole, 0, "", "takes part as a companion"},
      {journal::Event::roleTaken, codes::kCompanionRole, 1, "",
       "takes part as a companion: a second companion, beside 1 other"},
      {journal::Event::roleTaken, codes::kHostRole, 2, "",
       "takes part as the host: a second host, beside 2 others"},
      {journal::Event::searchRefused, static_cast<std::int32_t>(platform::Distrust::groupMayWrite),
       static_cast<std::int64_t>((std::uint64_t{1000} << 32U) | 0775U), "/opt/Tools",
       "refused \"/opt/Tools\": writable by a group that holds other users (mode 0775, owner uid "
       "1000)"},
      {journal::Event::launchSkipped, codes::kCompanionAttached, 42, "",
       "nothing started: pid 42 takes part as a companion"},
      {journal::Event::launchSkipped, codes::kStartedOneRuns, 43, "",
       "nothing started: the program started before (pid 43) still runs"},
      {journal::Event::launchSkipped, codes::kSearchFailedBefore, 0, "",
       "nothing started: the search failed before in this process"},
      {journal::Event::companionStarted, codes::kTookPart, 44, "",
       "started with Start_Silent_POI (pid 44), and it took part"},
      {journal::Event::companionRefused, codes::kEndedAtStart, 127, "",
       "started, but it ended at once with status 127, before it took part"},
  };
  for (const Case& c : cases) {
    journal::Entry entry;
    entry.event = static_cast<std::uint16_t>(c.event);
    entry.code = c.code;
    entry.value = c.value;
    std::copy(c.text.begin(), c.text.end(), entry.text.begin());
    // The text field has a fixed size and the length says how much of it counts, so it must match
    // the bytes copied. The copy itself checks no bound: a case's text has to fit the field.
    entry.textLength = static_cast<std::uint8_t>(c.text.size());
    EXPECT_EQ(describeEvent(entry), c.said);
  }
}

TEST(TextEncodingTest, ConvertsUpToTheTerminatorWithinTheCapacity) {
  // A low surrogate with no high one before it becomes U+FFFD. The c behind the 0 unit must not
  // appear although the capacity of 5 includes it.
  const ZemUnit text[] = {u'a', 0xDC00, u'b', 0, u'c'};
  // The expected literal is split because a hex escape takes as many hex digits as follow: written
  // together, the b would become part of \xBD.
  EXPECT_EQ(unicode::utf8FromUtf16Replacing(text, 5),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(unicode::utf8FromUtf16Replacing(text, 1), "a") << "never reads past the capacity";
  // A high surrogate as the last unit within the capacity: its partner would lie outside, so it
  // counts as unpaired and is replaced.
  const ZemUnit pairCut[] = {0xD83D};
  EXPECT_EQ(unicode::utf8FromUtf16Replacing(pairCut, 1), "\xEF\xBF\xBD");
  // The bytes C2 9B are valid UTF-8 for U+009B, which some terminals take as the start of a
  // control sequence, just like ESC [. Being valid does not spare it from the escaping.
  EXPECT_EQ(tools::quoted("\x7f\xc2\x9b"), R"("\u007f\u009b")") << "DEL and C1 controls escaped";
}

// What a directory name or a peer's bytes may hold: whatever is not valid UTF-8 reaches a JSON
// reader or a terminal as U+FFFD, never as bytes that are not UTF-8 at all, and never as a
// character that an overlong form smuggles past the escaping.
TEST(TextEncodingTest, QuotingShowsWhatIsNotValidUtf8AsReplacement) {
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // One replacement stands for one byte of a bad sequence, not for the sequence as a whole: the
  // three bytes ED A0 80, which would give U+D800, become three. C0 A2 would decode to 0x22, the
  // quote that ends a JSON string, if the overlong form were accepted.
  const Case cases[] = {
      {"an overlong NUL", "\xC0\x80", "\"" + replacement + replacement + "\""},
      {"an overlong quote", "\xC0\xA2", "\"" + replacement + replacement + "\""},
      {"an encoded surrogate", "\xED\xA0\x80",
       "\"" + replacement + replacement + replacement + "\""},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80",
       "\"" + replacement + replacement + replacement + replacement + "\""},
      {"a cut sequence", "a\xE2\x82", "\"a" + replacement + replacement + "\""},
      {"valid four bytes", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tools::quoted(c.bytes), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zemcom::inspect
