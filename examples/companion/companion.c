/* An example companion over zemcom, in C, to read alongside docs/integration.md. It announces
 * its window, takes every turn the host gives on its one drawing thread, tells a frame from a
 * notice and from a position wake-up, answers a POI tap with two requests on a thread of their
 * own, and ends when the host ends. The host's library starts it (as tarvex.exe) with the
 * single argument Start_Silent_POI; it may also be started by hand before the host. */
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <zemcom/zemcom.h>
#include <zemcom/zemcom_presence.h>

#include "example_thread.h"

#define POI_CLICK_CODE 7u /* the host's code for a tap on a POI: the two programs agree on it */
static const uint32_t kCompanionVersion = 200;

/* The POI tap that the request thread works on, written before the thread starts. */
static ClickDetails tappedPoi;
static int32_t tapX, tapY;
static atomic_int requestsRunning; /* 1 from the start of the request thread to its end */
static ExampleThread requestThread;
static int requestThreadStarted;

/* One line of output, flushed at once: the host writes to the same output. */
static void say(const char* format, ...) {
  va_list values;
  va_start(values, format);
  vprintf(format, values);
  va_end(values);
  fflush(stdout);
}

/* The start of a text, as ASCII (this example's texts are ASCII). */
static const char* ascii(const ZemString* text, char* out, size_t size) {
  size_t i;
  for (i = 0; i + 1 < size && text->text[i] != 0; ++i) out[i] = (char)(text->text[i] & 0x7F);
  out[i] = 0;
  return out;
}

/* Requests block up to 5000 ms each, so they never run on the drawing thread, and one at a
 * time: the channel carries one command at a time. */
static void send_requests(void) {
  TargetRecord target;
  CoordinateQuery query = {{0, 0, 0, 0}};
  int32_t answer[2] = {0, 0};
  int32_t added, found;
  memcpy(target.bytes, tappedPoi.text2.text, sizeof target.bytes); /* our own layout: a name */
  added = PLUGIN_Target_Add(&target);
  query.words[0] = (uint32_t)tapX;
  query.words[1] = (uint32_t)tapY;
  found = PLUGIN_GetCoordinates(&query, answer);
  say("companion: PLUGIN_Target_Add -> %d, PLUGIN_GetCoordinates (%d,%d) -> %d, map (%d,%d)\n",
      (int)added, (int)tapX, (int)tapY, (int)found, (int)answer[0], (int)answer[1]);
  atomic_store(&requestsRunning, 0);
}

static void on_notice(const StatusBlock* snapshot) {
  ClickRecord record; /* the snapshot's click fields have the record's layout */
  char name[64], street[64];
  if (snapshot->clickCode == ZEM_CLICK_GREEN_ON || snapshot->clickCode == ZEM_CLICK_GREEN_OFF) {
    say("companion: notice: green state %s\n",
        snapshot->clickCode == ZEM_CLICK_GREEN_ON ? "on" : "off");
    return;
  }
  if (snapshot->clickCode != POI_CLICK_CODE) { /* ZEM_CLICK_MAP_POSITION or another code */
    say("companion: notice: a tap with code %u\n", (unsigned)snapshot->clickCode);
    return;
  }
  record.clickCode = snapshot->clickCode;
  memcpy(record.clickText, snapshot->clickText, sizeof record.clickText);
  tappedPoi = TARVEX_Get_Click_Details(record); /* text2 is field 1, text4 field 2, ... */
  say("companion: notice: POI tap at (%d,%d): \"%s\", \"%s\"\n", (int)snapshot->clickX,
      (int)snapshot->clickY, ascii(&tappedPoi.text2, name, sizeof name),
      ascii(&tappedPoi.text4, street, sizeof street));
  if (atomic_load(&requestsRunning)) return; /* the last tap's requests still run */
  if (requestThreadStarted) example_thread_join(&requestThread);
  tapX = snapshot->clickX;
  tapY = snapshot->clickY;
  atomic_store(&requestsRunning, 1);
  requestThreadStarted = example_thread_start(&requestThread, send_requests);
  if (!requestThreadStarted) atomic_store(&requestsRunning, 0);
}

int main(int argc, char** argv) {
  ZemWindowPresence* window;
  StatusBlock start;
  int32_t lastCounter, lastNotice;
  unsigned frames = 0, notices = 0, positions = 0, step;

  if (DLL_GetVersion().moduleVersion == 0) { /* inert: no host could ever reach us */
    fprintf(stderr, "companion: zemcom is inert; run with ZEMCOM_DEBUG=1 to see why\n");
    return 1;
  }
  /* A wrong access word is a programming error that no call reports: a query then writes
   * nothing. Check the words once, by a value that only a real copy holds. */
  start = TARVEX_GetStatus_V01(ZEM_STATUS_ACCESS_1, ZEM_STATUS_ACCESS_2, ZEM_STATUS_ACCESS_3);
  if (start.moduleVersion != ZEM_MODULE_VERSION) {
    fprintf(stderr, "companion: the status access words are wrong\n");
    return 1;
  }
  lastCounter = start.changeCounter; /* only what happens from now on is news */
  lastNotice = start.noticeCounter;

  /* Before the first turn: while the title is announced, the host starts no second companion. */
  window = zem_announce_window(u"Tarvex");
  PLUGIN_SetVersion(&kCompanionVersion);
  say("companion: started with %d argument(s) (%s), window %s\n", argc - 1,
      argc > 1 ? argv[1] : "none", window != NULL ? "announced" : "NOT announced");

  for (;;) {
    int32_t counter = 0;
    /* Reports the last drawing finished, then blocks until the host's next wake-up. */
    const StatusBlock snapshot = TARVEX_PaintFinishedGiveNext_V01(
        ZEM_PAINT_ACCESS_1, ZEM_PAINT_ACCESS_2, ZEM_PAINT_ACCESS_3, &counter);
    if (!snapshot.hostRunning) break; /* host end wakes us one last time */
    if (snapshot.noticeCounter != lastNotice) {
      /* Only a tap or a green state changes noticeCounter (to the counter it raised). */
      ++notices;
      on_notice(&snapshot);
    }
    if (counter == lastCounter) {
      /* The same counter: a stored position woke us; the turn we drew for is still valid. */
      ++positions;
      say("companion: position wake-up: (%u,%u)\n", (unsigned)snapshot.position.words[0],
          (unsigned)snapshot.position.words[1]);
    } else if (counter != snapshot.noticeCounter) {
      /* The newest change is no notice: a new frame (or the host gave up waiting for us). */
      if (++frames <= 3 || frames % 10 == 0) say("companion: frame (counter %d)\n", (int)counter);
      for (step = 0; step < 3 && TARVEX_PaintAllowed_V01(counter); ++step) {
        /* ... draw one part of the overlay from the snapshot; stop once the host moved on ... */
      }
    }
    lastCounter = counter;
    lastNotice = snapshot.noticeCounter;
  }
  if (requestThreadStarted) example_thread_join(&requestThread);
  zem_withdraw_window(window);
  say("companion: ended with the host: %u frames, %u notices, %u position wake-ups\n", frames,
      notices, positions);
  return 0;
}
