/*
 * Turns script text into the steps, replies and requests that drive a simulated run, and builds
 * the default scripts. A shared loop reads a line, cuts it into words and hands them to the host
 * or companion statement parser, which fills the script or returns a message. An empty message
 * means success; the first other one ends the parse with its line number, and the partly filled
 * script is dropped. After a full parse, timed entries are stably sorted by frame or turn. One
 * table links each request's script word, enum value and command code for parsing and for name
 * lookup.
 */
#include "script.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/block_fields.h"
#include "text.h"

namespace zemcom::sim {
namespace {

struct RequestName {
  const char* script;
  Request request;
  std::uint32_t code;
};

// Each Request value needs a row here: the script parser finds requests by the word, and entryOf
// finds the code by the enum value.
constexpr RequestName kRequests[] = {
    {"target-clear", Request::targetClear, ZEM_CMD_TARGET_CLEAR},
    {"target-add", Request::targetAdd, ZEM_CMD_TARGET_ADD},
    {"route-options", Request::routeOptions, ZEM_CMD_ROUTE_OPTIONS},
    {"route-calculate", Request::routeCalculate, ZEM_CMD_ROUTE_CALCULATE},
    {"route-show", Request::routeShow, ZEM_CMD_ROUTE_SHOW},
    {"focus-to", Request::focusTo, ZEM_CMD_FOCUS_TO},
    {"monitoring-on", Request::monitoringOn, ZEM_CMD_MONITORING_ACTIVATED},
    {"monitoring-off", Request::monitoringOff, ZEM_CMD_MONITORING_STOPPED},
    {"coordinates", Request::coordinates, ZEM_CMD_GET_COORDINATES},
    {"shut-down", Request::shutDown, ZEM_CMD_SHUT_DOWN},
    {"refresh-map", Request::refreshMap, ZEM_CMD_REFRESH_MAP},
};

const RequestName& entryOf(Request request) {
  const auto* found =
      std::find_if(std::begin(kRequests), std::end(kRequests),
                   [request](const RequestName& r) { return r.request == request; });
  // A value without a row gets the first entry, so the returned reference is valid for any input.
  return found != std::end(kRequests) ? *found : kRequests[0];
}

// One line cut into words; a word in double quotes keeps its spaces and '#'.
class Line {
 public:
  // False, with `error` set, when a quote is not closed.
  bool split(const std::string& text, std::string& error) {
    // Blanks, '#' and quotes all end a plain word, so ab"c d" gives two words, ab and c d. Words
    // are appended to those already held, so each line of text needs a fresh object.
    std::size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      // A carriage return counts as a blank, so lines ending in CR LF parse the same as those
      // ending in LF.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
      } else if (c == '#') {
        break;
      } else if (c == '"') {
        std::string word;
        ++i;
        bool closed = false;
        while (i < text.size()) {
          // A backslash takes the next character literally, whatever it is, so \n gives a plain n.
          // A backslash at the very end of the line is kept as text, and the quote then counts as
          // unclosed.
          if (text[i] == '\\' && i + 1 < text.size()) {
            word += text[i + 1];
            i += 2;
          } else if (text[i] == '"') {
            closed = true;
            ++i;
            break;
          } else {
            word += text[i++];
          }
        }
        if (!closed) {
          error = "a text in double quotes is not closed";
          return false;
        }
        // An empty pair of quotes still adds a word, so an empty text counts as an argument.
        words_.push_back(std::move(word));
      } else {
        // The character at i is no separator here, so `end` lies beyond i and each pass moves
        // forward.
        const std::size_t end = text.find_first_of(" \t\r#\"", i);
        words_.push_back(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
        i = end == std::string::npos ? text.size() : end;
      }
    }
    return true;
  }

  [[nodiscard]] bool empty() const { return words_.empty(); }
  [[nodiscard]] std::size_t size() const { return words_.size(); }
  // There is no bounds check; statement parsers must compare size() before they index.
  [[nodiscard]] const std::string& operator[](std::size_t i) const { return words_[i]; }

 private:
  std::vector<std::string> words_;
};

// Base 0 lets a script write decimal, hexadecimal or octal: "16", "0x10" and "020" all give 16.
// Trailing characters, overflow and values outside low to high give no result, so callers can
// narrow the value to the type their range fits.
std::optional<std::int64_t> integer(const std::string& word, std::int64_t low, std::int64_t high) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an older error
  // would otherwise reject a good number.
  errno = 0;
  const long long value = std::strtoll(word.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || value < low || value > high) return std::nullopt;
  return value;
}

// The limits are held in 64 bits so that signed and unsigned 32-bit ranges can both be passed to
// integer().
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Parses one statement of a host script into `script`; a message when it is not valid.
std::string hostStatement(const Line& line, HostScript& script) {
  // The first word exists because parse() skips lines without words.
  const std::string& first = line[0];
  if (first == "frames" || first == "fps") {
    if (line.size() != 2) return "\"" + first + "\" takes one number";
    if (first == "frames") {
      const auto frames = integer(line[1], 1, 1000000);
      if (!frames) return "frames must be a whole number from 1 to 1000000";
      script.frames = static_cast<std::uint32_t>(*frames);
    } else {
      const auto fps = integer(line[1], 1, 1000);
      if (!fps) return "fps must be a whole number from 1 to 1000";
      script.framesPerSecond = static_cast<double>(*fps);
    }
    return {};
  }
  if (first == "dropped-positions") {
    if (line.size() != 2 || (line[1] != "resend" && line[1] != "lose")) {
      return "dropped-positions takes \"resend\" or \"lose\"";
    }
    script.resendDroppedPositions = line[1] == "resend";
    return {};
  }
  if (first == "reply") {
    if (line.size() < 2) return "reply needs a command code or \"any\"";
    ReplyRule rule;
    if (line[1] != "any") {
      const auto code = integer(line[1], 0, kU32Max);
      if (!code) return "reply: \"" + line[1] + "\" is neither a command code nor \"any\"";
      rule.code = static_cast<std::uint32_t>(*code);
    }
    // Options come in pairs, key at i and value at i + 1: in "reply 9 result 1 delay 20" the pairs
    // start at words 2 and 4. Their order is free, and a repeated key overwrites the earlier
    // value.
    for (std::size_t i = 2; i < line.size(); i += 2) {
      if (i + 1 >= line.size()) return "reply: \"" + line[i] + "\" needs a value";
      const std::string& key = line[i];
      if (key == "result") {
        const auto value = integer(line[i + 1], 0, 255);
        if (!value) return "reply: the result is a byte, 0 to 255";
        rule.result = static_cast<std::uint8_t>(*value);
      } else if (key == "delay") {
        const auto value = integer(line[i + 1], 0, 60000);
        if (!value) return "reply: the delay is 0 to 60000 ms";
        rule.delayMs = static_cast<std::uint32_t>(*value);
      } else if (key == "x" || key == "y") {
        const auto value = integer(line[i + 1], kI32Min, kI32Max);
        if (!value) return "reply: " + key + " is a signed 32-bit number";
        (key == "x" ? rule.x : rule.y) = static_cast<std::int32_t>(*value);
      } else {
        return "reply: unknown word \"" + key + "\" (result, delay, x, y)";
      }
    }
    // Rules keep the script's order and are not sorted later. As the first match answers, a rule
    // for one code has to stand before an "any" rule to have an effect.
    script.replies.push_back(rule);
    return {};
  }
  if (first != "at") return "unknown statement \"" + first + "\"";
  if (line.size() < 3) return "at needs a frame and an action";
  const auto frame = integer(line[1], 1, 1000000);
  if (!frame) return "at: \"" + line[1] + "\" is not a frame number (from 1)";
  HostStep step;
  step.afterFrame = static_cast<std::uint32_t>(*frame);
  const std::string& action = line[2];
  // Counts the words after the action; the size check above keeps this from going below zero. The
  // first argument is line[3].
  const std::size_t arguments = line.size() - 3;
  // Takes an index into the whole line, not into the arguments.
  auto coordinate = [&](std::size_t i) { return integer(line[i], kI32Min, kI32Max); };
  if (action == "position") {
    step.action = HostAction::position;
    if (arguments != 0 && arguments != 5) return "position takes no words or five 32-bit words";
    if (arguments == 5) {
      PositionRecord record{};
      for (std::size_t i = 0; i < 5; ++i) {
        // The range spans both signed and unsigned 32-bit values, so a word may be written either
        // way: -1 is stored as 4294967295.
        const auto word = integer(line[3 + i], kI32Min, kU32Max);
        if (!word) return "position: \"" + line[3 + i] + "\" is not a 32-bit word";
        record.words[i] = static_cast<std::uint32_t>(*word);
      }
      step.position = record;
    }
  } else if (action == "poi-tap") {
    step.action = HostAction::poiTap;
    // With two arguments they are the code and the text; with four, x and y stand between them at
    // words 4 and 5. The text is the last word in both forms.
    if (arguments != 2 && arguments != 4) return "poi-tap takes a code, [x y] and a text";
    const auto code = integer(line[3], 0, kU32Max);
    if (!code) return "poi-tap: \"" + line[3] + "\" is not a click code";
    step.code = static_cast<std::uint32_t>(*code);
    if (arguments == 4) {
      step.x = coordinate(4);
      step.y = coordinate(5);
      if (!step.x || !step.y) return "poi-tap: x and y are signed 32-bit numbers";
    }
    step.text = fromUtf8(line[line.size() - 1]);
    // The length is checked after conversion because the limit counts UTF-16 units, not UTF-8
    // bytes: "ü" is two bytes but one unit.
    if (step.text.size() >= ZEM_TEXT_UNITS) return "poi-tap: the text is longer than 499 units";
  } else if (action == "map-tap") {
    step.action = HostAction::mapTap;
    if (arguments != 2) return "map-tap takes x and y";
    step.x = coordinate(3);
    step.y = coordinate(4);
    if (!step.x || !step.y) return "map-tap: x and y are signed 32-bit numbers";
  } else if (action == "green") {
    if (arguments != 1 || (line[3] != "on" && line[3] != "off")) return "green takes on or off";
    step.action = line[3] == "on" ? HostAction::greenOn : HostAction::greenOff;
  } else if (action == "crash") {
    if (arguments != 0) return "crash takes nothing";
    step.action = HostAction::crash;
  } else {
    return "unknown action \"" + action + "\" (position, poi-tap, map-tap, green, crash)";
  }
  // Reached only after every check of the action has passed, so no half-filled step is added.
  script.steps.push_back(std::move(step));
  return {};
}

// Appends to `out` instead of replacing it, so several "on poi-tap" lines add up in script order.
// On a fault the requests read before it stay in `out`, which does no harm because parse() then
// discards the whole script.
std::string requestList(const Line& line, std::size_t from, std::vector<RequestStep>& out) {
  if (from >= line.size()) return "no request named";
  for (std::size_t i = from; i < line.size(); ++i) {
    std::string name = line[i];
    RequestStep step;
    // For "coordinates*200" the part after the star gives times = 200 and the name is cut to
    // "coordinates". A star with nothing after it is refused, since integer() rejects an empty
    // word.
    if (const std::size_t star = name.find('*'); star != std::string::npos) {
      const auto times = integer(name.substr(star + 1), 1, 100000);
      if (!times) return "\"" + line[i] + "\": a request repeats 1 to 100000 times";
      step.times = static_cast<std::uint32_t>(*times);
      name.resize(star);
    }
    const auto* found = std::find_if(std::begin(kRequests), std::end(kRequests),
                                     [&](const RequestName& r) { return name == r.script; });
    if (found == std::end(kRequests)) return "unknown request \"" + name + "\"";
    step.request = found->request;
    out.push_back(step);
  }
  return {};
}

std::string companionStatement(const Line& line, CompanionScript& script) {
  if (line[0] == "on") {
    if (line.size() < 2 || line[1] != "poi-tap") return "on takes \"poi-tap\" and requests";
    return requestList(line, 2, script.onPoiTap);
  }
  if (line[0] == "at") {
    if (line.size() < 3 || line[1] != "turn") return "at takes \"turn\", a number and requests";
    const auto turn = integer(line[2], 1, 100000000);
    if (!turn) return "at turn: \"" + line[2] + "\" is not a turn number (from 1)";
    TurnRequests requests;
    requests.afterTurn = static_cast<std::uint32_t>(*turn);
    std::string problem = requestList(line, 3, requests.requests);
    // Each line becomes an entry of its own, even when two lines name the same turn; the stable
    // sort keeps those two in script order.
    if (problem.empty()) script.atTurn.push_back(std::move(requests));
    return problem;
  }
  return "unknown statement \"" + line[0] + "\" (on, at)";
}

template <typename Script, typename Statement>
std::optional<Script> parse(std::istream& in, ScriptError& error, Statement statement) {
  Script script;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    Line line;
    std::string problem;
    // A failed split leaves its message in `problem`, so the statement parser is skipped and the
    // check below reports the fault. Blank and comment-only lines leave it empty and pass.
    if (line.split(text, problem) && !line.empty()) problem = statement(line, script);
    if (!problem.empty()) {
      error = ScriptError{number, problem};
      return std::nullopt;
    }
  }
  // getline stops the loop both at the end of the input and on a read error; only bad() tells them
  // apart, so a script cut short by an error is not taken as complete.
  if (in.bad()) {
    error = ScriptError{0, "the script cannot be read"};
    return std::nullopt;
  }
  return script;
}

// Steps come in the order of their frame or turn; those of one keep the script's order.
template <typename Item, typename Key>
void sortBy(std::vector<Item>& items, Key Item::*key) {
  // The key is a pointer to a member, which lets one function sort host steps by afterFrame and
  // companion entries by afterTurn.
  std::stable_sort(items.begin(), items.end(),
                   [key](const Item& a, const Item& b) { return a.*key < b.*key; });
}

}  // namespace

std::optional<HostScript> parseHostScript(std::istream& in, ScriptError& error) {
  auto script = parse<HostScript>(in, error, hostStatement);
  if (script) sortBy(script->steps, &HostStep::afterFrame);
  return script;
}

std::optional<CompanionScript> parseCompanionScript(std::istream& in, ScriptError& error) {
  auto script = parse<CompanionScript>(in, error, companionStatement);
  if (script) sortBy(script->atTurn, &TurnRequests::afterTurn);
  return script;
}

HostScript defaultHostScript(std::uint32_t frames) {
  struct Share {
    double ofRun;
    HostAction action;
  };
  static constexpr Share kShares[] = {
      {0.10, HostAction::position}, {0.20, HostAction::poiTap},   {0.30, HostAction::position},
      {0.40, HostAction::mapTap},   {0.50, HostAction::greenOn},  {0.55, HostAction::position},
      {0.65, HostAction::greenOff}, {0.75, HostAction::position}, {0.90, HostAction::position},
  };
  HostScript script;
  std::uint32_t previous = 0;
  for (const Share& share : kShares) {
    auto frame = static_cast<std::uint32_t>(std::lround(share.ofRun * frames));
    // Keeps the frames strictly rising when shares round to the same one. With 5 frames the first
    // two shares both round to 1, so the second moves to 2; the ninth step would end at 9, past
    // the run, which kMinimumFrames prevents. With 30 frames the steps fall after 3, 6, 9, 12, 15,
    // 17, 20, 23 and 27.
    if (frame <= previous) frame = previous + 1;
    HostStep step;
    step.afterFrame = frame;
    step.action = share.action;
    if (share.action == HostAction::poiTap) {
      // The code and text equal kPoiClickCode and kTappedPoiText in sim_world.h, but are written
      // out here, so a change there does not carry over. x and y stay empty, which aims the tap at
      // the sim's POI.
      step.code = 7;
      step.text = u"Radar 50#Müllerstraße 12#Springfield#50#fixed#speed camera#eastbound#";
    } else if (share.action == HostAction::mapTap) {
      step.x = 120;
      step.y = 200;
    }
    script.steps.push_back(step);
    previous = frame;
  }
  return script;
}

CompanionScript defaultCompanionScript() {
  CompanionScript script;
  script.onPoiTap = {{Request::targetAdd, 1},
                     {Request::coordinates, 1},
                     {Request::routeCalculate, 1},
                     {Request::coordinates, 200}};
  return script;
}

// Multiplies the number of POI taps by the requests each tap brings. With both default scripts
// that is one tap times 1 + 1 + 1 + 200, so 203.
std::optional<std::uint32_t> requestsDuringRun(const HostScript& host,
                                               const CompanionScript& companion) {
  if (!companion.atTurn.empty()) return std::nullopt;
  std::uint32_t perTap = 0;
  for (const RequestStep& step : companion.onPoiTap) perTap += step.times;
  std::uint32_t taps = 0;
  for (const HostStep& step : host.steps) {
    if (step.action == HostAction::poiTap) ++taps;
  }
  return taps * perTap;
}

// Goes through the command code, so the name comes from the same lookup that requestNameOfCode
// uses.
const char* exportNameOf(Request request) {
  return tools::commandEntryPoint(entryOf(request).code);
}

const char* requestNameOfCode(std::uint32_t code) {
  const char* name = tools::commandEntryPoint(code);
  // A code without an entry point gets a fixed phrase, so callers can print the result without a
  // null check.
  return name != nullptr ? name : "an unknown request";
}

std::u16string fromUtf8(const std::string& utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    // A byte that starts no valid sequence stands for itself as one U+FFFD.
    const auto decoded = unicode::decodeUtf8(utf8, i);
    // The loop itself advances only on a failed decode, by one byte, so it relies on decodeUtf8 to
    // move i past a valid sequence.
    if (!decoded) ++i;
    unicode::appendUtf16(decoded.value_or(unicode::kReplacement), out);
  }
  return out;
}

}  // namespace zemcom::sim
