// The stand-in companion of the tap road test, built as "tarvex.exe" beside the host. It says
// how it was started, waits for its first turn that holds the host's tap, splits the tap's text
// and prints the seven fields. Each line goes to stdout and, when ZEMCOM_TAP_ROAD_REPORT names a
// file, is appended to it as well (on Windows the companion gets a console of its own, so its
// output does not reach the host's). Linked only to the public library.
#include <zemcom/zemcom.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/peer_roles.h"

namespace {

namespace peer = zemcom::test::peer;

std::string ascii(const ZemString& s) {
  std::string out;
  for (std::size_t i = 0; i < ZEM_TEXT_UNITS && s.text[i] != 0; ++i) {
    out.push_back(s.text[i] < 128 ? static_cast<char>(s.text[i]) : '?');
  }
  return out;
}

void say(const char* format, ...) {
  char line[1024];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (const char* report = std::getenv("ZEMCOM_TAP_ROAD_REPORT")) {
    if (std::FILE* out = std::fopen(report, "ab")) {
      std::fputs(line, out);
      std::fclose(out);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  say("companion started argc=%d argv1=%s\n", argc, argc > 1 ? argv[1] : "");
  // Nobody waits for this process: should the host vanish, it must not wait for turns forever.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::_Exit(3);
  }).detach();
  int turns = 0;
  bool tapped = false;
  peer::takeTurns([&](const peer::Turn& turn) {
    const StatusBlock& snapshot = turn.snapshot;
    if (snapshot.clickCode != 7) return ++turns < 1000;
    ClickRecord record{};
    record.clickCode = snapshot.clickCode;
    for (std::size_t i = 0; i < ZEM_TEXT_UNITS; ++i) record.clickText[i] = snapshot.clickText[i];
    const ClickDetails d = TARVEX_Get_Click_Details(record);
    say("companion tap x=%d y=%d text1=%s text2=%s text3=%s text4=%s text5=%s text6=%s "
        "text7=%s\n",
        snapshot.clickX, snapshot.clickY, ascii(d.text1).c_str(), ascii(d.text2).c_str(),
        ascii(d.text3).c_str(), ascii(d.text4).c_str(), ascii(d.text5).c_str(),
        ascii(d.text6).c_str(), ascii(d.text7).c_str());
    tapped = true;
    return false;
  });
  return tapped ? 0 : 1;
}
