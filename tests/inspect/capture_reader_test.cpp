// Reading a saved capture back: every record the inspector writes as a JSON line comes back as
// it was, and a line that is no such record is refused with the reason, never half read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "capture_reader.h"
#include "journal_view.h"

namespace zemcom::inspect {
namespace {

using journal::Entry;
using journal::Event;

Entry anEntry(Event event, std::string_view text = {}) {
  Entry entry;
  entry.time = 2'618'042'646'416;
  entry.processId = 4'000'000'000U;
  entry.threadKey = 0xFFFFFFFFU;
  entry.event = static_cast<std::uint16_t>(event);
  entry.side = journal::sideOf(event);
  entry.counter = -2'147'483'647 - 1;
  entry.code = 2'147'483'647;
  entry.value = -9'223'372'036'854'775'807 - 1;
  entry.textLength = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), entry.text.begin());
  return entry;
}

void expectSame(const Entry& read, const Entry& written) {
  EXPECT_EQ(read.time, written.time);
  EXPECT_EQ(read.processId, written.processId);
  EXPECT_EQ(read.threadKey, written.threadKey);
  EXPECT_EQ(read.event, written.event);
  EXPECT_EQ(read.side, written.side);
  EXPECT_EQ(read.counter, written.counter);
  EXPECT_EQ(read.code, written.code);
  EXPECT_EQ(read.value, written.value);
  EXPECT_EQ(read.textView(), written.textView());
}

TEST(CaptureReaderTest, EveryLineTheInspectorWritesReadsBackAsItWas) {
  const std::string texts[] = {
      "",
      "Radar 50#M\xc3\xbcllerstra\xc3\x9f"
      "e 12#",                                // UTF-8 beyond ASCII
      "a\"b\\c\x1b[2J\xf0\x9f\x9a\x97 \t\n",  // quote, backslash, controls, an emoji
      std::string(journal::kTextBytes, 'x'),  // the whole field
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const Entry written = anEntry(Event::noticeSent, text);
    std::string error;
    const auto item = parseCaptureLine(eventJsonLine(written), error);
    ASSERT_TRUE(item) << error;
    ASSERT_TRUE(item->entry);
    expectSame(*item->entry, written);
  }
  // An event this build does not know, and a side that no build names, as the inspector
  // shows them.
  Entry unknown = anEntry(Event::hostStarted);
  unknown.event = 77;
  unknown.side = journal::Side{9};
  std::string error;
  const auto item = parseCaptureLine(eventJsonLine(unknown), error);
  ASSERT_TRUE(item) << error;
  EXPECT_EQ(item->entry->event, 77);
  EXPECT_EQ(item->entry->side, journal::Side{0});

  const auto missed = parseCaptureLine(missedJsonLine(123456789012ULL), error);
  ASSERT_TRUE(missed) << error;
  EXPECT_FALSE(missed->entry);
  EXPECT_EQ(missed->missed, 123456789012ULL);
}

// Text that is no valid UTF-8, or escapes of lone surrogates, come back as U+FFFD; a text
// longer than a record holds is cut at a whole character.
TEST(CaptureReaderTest, TextsComeBackAsValidUtf8ThatFitsARecord) {
  struct Case {
    std::string json;
    std::string text;
  };
  std::string longText(71, 'a');
  longText.append("\\u00e9");  // 71 + 2 bytes
  for (const Case& sample : {
           Case{R"("\ud83d\ude97")", "\xf0\x9f\x9a\x97"},
           Case{R"("\ud83d x")", "\xef\xbf\xbd x"},
           Case{R"("\ude97")", "\xef\xbf\xbd"},
           Case{"\"\xff\"", "\xef\xbf\xbd"},
           Case{"\"" + longText + "\"", std::string(71, 'a')},
       }) {
    SCOPED_TRACE(sample.json);
    std::string error;
    const auto item = parseCaptureLine(
        R"({"time_ns":1,"pid":2,"event":"noticeSent","text":)" + sample.json + "}", error);
    ASSERT_TRUE(item) << error;
    EXPECT_EQ(item->entry->textView(), sample.text);
  }
}

TEST(CaptureReaderTest, ALineThatIsNoRecordIsRefusedWithTheReason) {
  struct Case {
    std::string line;
    std::string reason;
  };
  const std::string record = R"("time_ns":1,"pid":2,"event":"hostStarted")";
  const std::vector<Case> cases = {
      {"           time      pid  side       event", "no JSON object"},
      {"{" + record, "',' or '}' was expected"},
      {"{" + record + "} x", "text after the object"},
      {"{" + record + ",\"text\":[1]}", "nested value"},
      {"{" + record + ",\"text\":\"a\nb\"}", "control character"},
      {"{" + record + ",\"text\":\"\\q\"}", "unknown escape"},
      {"{" + record + ",\"text\":\"\\u12\"}", "four hex digits"},
      {"{" + record + ",\"pid\":3}", "the member \"pid\" twice"},
      {R"({"time_ns":1,"pid":2})", "no \"event\""},
      {R"({"time_ns":1,"event":"hostStarted"})", "no \"pid\""},
      {R"({"time_ns":1,"pid":2,"event":"frameLost"})", "an event that no build names"},
      {R"({"time_ns":1,"pid":2,"event":"event"})", "an event that no build names"},
      {R"({"time_ns":1,"pid":2,"event":"event70000"})", "an event that no build names"},
      {"{" + record + ",\"side\":\"server\"}", "a side that no build names"},
      {R"({"time_ns":1,"pid":-2,"event":"hostStarted"})", "\"pid\" is no integer"},
      {R"({"time_ns":1,"pid":4294967296,"event":"hostStarted"})", "\"pid\" is no integer"},
      {"{" + record + ",\"counter\":2147483648}", "\"counter\" is no integer"},
      {"{" + record + ",\"value\":1.5}", "\"value\" is no integer"},
      {"{" + record + ",\"value\":\"7\"}", "\"value\" is no integer"},
      {R"({"time_ns":01,"pid":2,"event":"hostStarted"})", "leading zero"},
      {R"({"time_ns":1,"pid":2,"event":7})", "\"event\" is no string"},
      {R"({"missed":-1})", "\"missed\" is no integer"},
  };
  for (const Case& wrong : cases) {
    SCOPED_TRACE(wrong.line);
    std::string error;
    EXPECT_FALSE(parseCaptureLine(wrong.line, error));
    EXPECT_NE(error.find(wrong.reason), std::string::npos) << error;
  }
}

// A capture is read line by line; the number of a wrong line is given. A last line without
// its newline that cannot be read was cut short (Ctrl-C while it was written): it ends the
// capture without being an error.
TEST(CaptureReaderTest, ACaptureIsReadToItsEndOrToItsFirstWrongLine) {
  const std::string good = R"({"time_ns":1,"pid":2,"event":"hostStarted"})";
  {
    std::string text = good;
    text.append("\n\n{\"missed\":3}\n").append(good).append("\n{\"time_ns\":");
    std::istringstream in(text);
    CaptureReader capture(in);
    int entries = 0;
    std::uint64_t missed = 0;
    while (auto item = capture.next()) {
      entries += item->entry ? 1 : 0;
      missed += item->missed;
    }
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(missed, 3U);
    EXPECT_TRUE(capture.error().empty()) << capture.error();
    EXPECT_TRUE(capture.cutShort());
  }
  {
    std::istringstream in(good + "\n" + good + "\n{\"time_ns\":\n" + good + "\n");
    CaptureReader capture(in);
    int entries = 0;
    while (auto item = capture.next()) ++entries;
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(capture.error().rfind("line 3: ", 0), 0U) << capture.error();
    EXPECT_FALSE(capture.cutShort());
  }
}

}  // namespace
}  // namespace zemcom::inspect
