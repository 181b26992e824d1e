#include "exchange/host_notices.h"

#include "exchange/change_counter.h"
#include "exchange/list_lock.h"
#include "exchange/paint_events.h"
#include "journal/event_codes.h"
#include "journal/event_point.h"
#include "launcher/companion_launcher.h"
#include "state/block_access.h"
#include "state/block_text.h"
#include "unicode/utf.h"

namespace zemcom::notices {
namespace {

// Raises the change counter for a notice and marks the new generation as a notice's, which
// holds position updates back until the next frame.
std::int32_t raiseCounterForNotice(Instance& instance) {
  const std::int32_t counter = raiseChangeCounter(instance);
  storeShared(instance.block().noticeCounter, counter);
  return counter;
}

// A tap's position as one journal value: x in the high half, y in the low.
std::int64_t packedPosition(std::int32_t x, std::int32_t y) {
  return static_cast<std::int64_t>((std::uint64_t{static_cast<std::uint32_t>(x)} << 32U) |
                                   std::uint64_t{static_cast<std::uint32_t>(y)});
}

// Journals a notice, with the tap's text when it has one.
void journalNotice(Instance& instance, std::int32_t counter, std::uint32_t clickCode,
                   std::int64_t value, const ZemUnit* clickText) {
  char text[journal::kTextBytes];
  std::size_t length = 0;
  if (clickText != nullptr && instance.journal().on()) {
    length = unicode::utf8FromUtf16Into(clickText, ZEM_TEXT_UNITS, text, sizeof text);
  }
  ZEMCOM_EVENT_TEXT(instance, noticeSent, counter, static_cast<std::int32_t>(clickCode), value,
                    std::string_view(text, length));
}

constexpr ClickRecord kMapPositionClick = {ZEM_CLICK_MAP_POSITION,
                                           {u'#', u'#', u'#', u'#', u'#', u'#', u'#', 0}};

}  // namespace

void notifyClick(Instance& instance, const ClickRecord& record, const std::int32_t& x,
                 const std::int32_t& y) {
  const ListLock lock(instance, kClickLockTimeout);
  if (!lock) return;
  StatusBlock& block = instance.block();
  const std::int32_t counter = raiseCounterForNotice(instance);
  storeShared(block.clickY, y);
  storeShared(block.clickX, x);
  text::storeText(block.clickText, record.clickText);
  storeShared(block.clickCode, record.clickCode);
  journalNotice(instance, counter, record.clickCode, packedPosition(x, y), record.clickText);
  // The companion is started before it is woken, so a companion that was not running finds
  // the tap in its first snapshot.
  (void)launcher::launchCompanion(instance);
  wakeCompanion(instance);
}

void notifyClickPosition(Instance& instance, std::int32_t x, std::int32_t y) {
  notifyClick(instance, kMapPositionClick, x, y);
}

void showGreenState(Instance& instance, std::uint32_t on) {
  const std::int32_t counter = raiseCounterForNotice(instance);
  const bool green = (on & 0xFFU) != 0;
  const std::uint32_t code = green ? ZEM_CLICK_GREEN_ON : ZEM_CLICK_GREEN_OFF;
  storeShared(instance.block().clickCode, code);
  journalNotice(instance, counter, code, 0, nullptr);
  wakeCompanion(instance);
}

void setPosition(Instance& instance, const PositionRecord& position) {
  const ListLock lock(instance, platform::Milliseconds(0));
  if (!lock) {
    ZEMCOM_EVENT(instance, positionDropped, 0, journal::codes::kLockBusy, 0);
    return;
  }
  StatusBlock& block = instance.block();
  // Equal counters mean the last change was a notice: its snapshot must reach the companion
  // before a position wakes it with the same generation.
  const std::int32_t counter = loadShared(block.changeCounter);
  if (loadShared(block.noticeCounter) != counter) {
    copyShared(&block.position, &position, sizeof position);
    ZEMCOM_EVENT(instance, positionStored, counter, 0, 0);
    wakeCompanion(instance);
  } else {
    ZEMCOM_EVENT(instance, positionDropped, counter, journal::codes::kHeldBackByNotice, 0);
  }
}

}  // namespace zemcom::notices
