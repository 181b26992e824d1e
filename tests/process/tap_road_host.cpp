// The host of the tap road test, built beside the stand-in companion "tarvex.exe". It reports a
// tap on a POI, which makes the library find and start the companion from this folder, and then
// draws frames so that the companion gets its turns. Linked only to the public library.
#include <zemcom/zemcom.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  static const char16_t kText[] = u"Radar 50#Main Street#Springfield#50#Fixed#Speed#North#";
  ClickRecord record{};
  record.clickCode = 7;
  for (std::size_t i = 0; kText[i] != 0; ++i) record.clickText[i] = kText[i];
  const int32_t x = 120;
  const int32_t y = 340;
  HX_Notify_Click_V02(&record, &x, &y);
  std::printf("host tapped\n");
  std::fflush(stdout);

  PaintInfo frame{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    ++frame.hostPaintValue1;
    HX_StartExternalPaintNow_V01(&frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
