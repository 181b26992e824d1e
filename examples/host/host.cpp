// An example navigation host over zemcom, to read alongside docs/integration.md. It starts the
// library's side of the host (which finds and starts the companion), draws frames and hands
// each to the companion, sends a tap, a green state and a position, serves the companion's
// requests on a thread of its own, and ends cleanly. It ends by itself once the companion has
// taken part for kFramesWithCompanion frames and its two requests were answered.
#include <zemcom/zemcom.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kHostVersion = 100;
constexpr std::uint32_t kPoiClickCode = 7;  // this host's code for a tap on a POI
constexpr auto kFramePeriod = std::chrono::milliseconds(20);
constexpr std::uint32_t kFramesWithCompanion = 40;
constexpr unsigned kRequestsExpected = 2;
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

// One line of output, flushed at once: the companion writes to the same output.
template <typename... Values>
void say(const char* format, Values... values) {
  std::printf(format, values...);
  std::fflush(stdout);
}

// Whether a companion takes part in the paint cycle. Its paint call sets companionWaiting;
// the host's paint call waits for the companion only while it is set, and clears it when the
// companion let 6000 ms pass. The host reads it through the status query, as any process may.
bool companionTakesPart() {
  return TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3)
             .companionWaiting != 0;
}

// The one thread that serves the companion's requests. HX_CommandHandler hands in the reply to
// the previous command and blocks, without limit, until the next one; host end releases it.
class CommandThread {
 public:
  CommandThread() : thread_([this] { serve(); }) {}
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;
  ~CommandThread() { endHost(); }

  [[nodiscard]] unsigned answered() const { return answered_.load(); }

  // Host end: HX_Exit_V01 releases the thread's call that waits for a command or, when the
  // thread is between two calls just then, its next call, which returns at once.
  void endHost() {
    if (!thread_.joinable()) return;
    stopping_.store(true);
    HX_Exit_V01();  // 200 to 1700 ms
    thread_.join();
  }

 private:
  void serve() {
    CommandArea command{};
    ReplyArea reply{};  // the first call hands in a reply that answers nothing
    for (;;) {
      // Hands in the reply, also after host end has begun, so its requester gets it.
      HX_CommandHandler(&command, 0, &reply);
      if (stopping_.load()) break;  // host end hands back the last command once more
      reply = answer(command);
      answered_.fetch_add(1);
    }
  }

  static ReplyArea answer(const CommandArea& command) {
    ReplyArea reply{};
    reply.replyResult = 1;
    if (command.commandCode == ZEM_CMD_GET_COORDINATES) {
      CoordinateQuery query;  // the companion's query, in the first 16 bytes of the target
      std::memcpy(&query, command.commandTarget.bytes, sizeof query);
      reply.replyX = static_cast<std::int32_t>(query.words[0]) * 10;  // screen to map: x 10
      reply.replyY = static_cast<std::int32_t>(query.words[1]) * 10;
    }
    say("host: answered the request with code %u\n", static_cast<unsigned>(command.commandCode));
    return reply;
  }

  std::atomic<bool> stopping_{false};  // atomics, not volatile: other threads read them
  std::atomic<unsigned> answered_{0};
  std::thread thread_;
};

void tapPoi() {
  ClickRecord record{};
  record.clickCode = kPoiClickCode;
  const char16_t text[] = u"Fuel#Main St 1#Springfield#24h#diesel#cafe#north#";
  std::memcpy(record.clickText, text, sizeof text);
  const std::int32_t x = 120;
  const std::int32_t y = 80;
  // Blocks up to 2000 ms for the list lock, plus the launcher's look for the companion.
  HX_Notify_Click_V02(&record, &x, &y);
  say("host: sent a POI tap at (%d,%d)\n", static_cast<int>(x), static_cast<int>(y));
}

void sendPosition(std::uint32_t frame) {
  const PositionRecord position{{frame, 5000, 50, 90, 0}};  // this host's own layout
  HX_SetPosition(position);  // dropped while the list lock is busy or right after a notice
  say("host: sent a position after frame %u\n", static_cast<unsigned>(frame));
}

}  // namespace

int main() {
  // An inert library (its objects directory unusable) reports module version 0; it would
  // behave as if the companion never came. ZEMCOM_DEBUG=1 prints the reason on stderr.
  if (DLL_GetVersion().moduleVersion == 0) {
    std::fprintf(stderr, "host: zemcom is inert; run with ZEMCOM_DEBUG=1 to see why\n");
    return 1;
  }
  // Before HX_Init_V01, which may start the companion: it then never sees version 0.
  HX_SetVersion(&kHostVersion);
  HX_Init_V01();  // returns at once; the library finds and starts the companion meanwhile
  say("host: started, library module version %u\n",
      static_cast<unsigned>(DLL_GetVersion().moduleVersion));

  CommandThread commands;
  const auto giveUp = Clock::now() + kGiveUpAfter;
  std::uint32_t frame = 0;
  std::uint32_t withCompanion = 0;
  while (Clock::now() < giveUp &&
         (withCompanion < kFramesWithCompanion || commands.answered() < kRequestsExpected)) {
    std::this_thread::sleep_for(kFramePeriod);  // ... this host draws its map here ...
    const bool takesPart = companionTakesPart();
    PaintInfo info{};
    info.hostPaintValue1 = ++frame;
    info.hostPaintFlag = 1;
    HX_StartExternalPaintNow_V01(&info);  // waits up to 6000 ms while a companion takes part
    if (!takesPart) continue;
    if (++withCompanion == 1) {
      say("host: the companion takes part from frame %u\n", static_cast<unsigned>(frame));
    }
    // One notice per frame at most, and a position only after a frame that followed a notice.
    if (withCompanion == 5) tapPoi();
    if (withCompanion == 10) {
      HX_ShowGreenState(1);  // never blocks
      say("host: sent green state on after frame %u\n", static_cast<unsigned>(frame));
    }
    if (withCompanion == 15) sendPosition(frame);
  }
  const bool complete =
      withCompanion >= kFramesWithCompanion && commands.answered() >= kRequestsExpected;
  commands.endHost();
  say("host: ended after %u frames, %u with the companion, %u requests answered\n",
      static_cast<unsigned>(frame), static_cast<unsigned>(withCompanion), commands.answered());
  return complete ? 0 : 1;
}
