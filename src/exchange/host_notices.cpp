#include "exchange/host_notices.h"

#include "exchange/change_counter.h"
#include "exchange/list_lock.h"
#include "exchange/paint_events.h"
#include "launcher/companion_launcher.h"
#include "state/block_access.h"
#include "state/block_text.h"

namespace zemcom::notices {
namespace {

// Raises the change counter for a notice and marks the new generation as a notice's, which
// holds position updates back until the next frame.
void raiseCounterForNotice(Instance& instance) {
  storeShared(instance.block().noticeCounter, raiseChangeCounter(instance));
}

constexpr ClickRecord kMapPositionClick = {ZEM_CLICK_MAP_POSITION,
                                           {u'#', u'#', u'#', u'#', u'#', u'#', u'#', 0}};

}  // namespace

void notifyClick(Instance& instance, const ClickRecord& record, const std::int32_t& x,
                 const std::int32_t& y) {
  const ListLock lock(instance, kClickLockTimeout);
  if (!lock) return;
  StatusBlock& block = instance.block();
  raiseCounterForNotice(instance);
  storeShared(block.clickY, y);
  storeShared(block.clickX, x);
  text::storeText(block.clickText, record.clickText);
  storeShared(block.clickCode, record.clickCode);
  // The companion is started before it is woken, so a companion that was not running finds
  // the tap in its first snapshot.
  (void)launcher::launchCompanion(instance);
  wakeCompanion(instance);
}

void notifyClickPosition(Instance& instance, std::int32_t x, std::int32_t y) {
  notifyClick(instance, kMapPositionClick, x, y);
}

void showGreenState(Instance& instance, std::uint32_t on) {
  raiseCounterForNotice(instance);
  const bool green = (on & 0xFFU) != 0;
  storeShared(instance.block().clickCode, green ? ZEM_CLICK_GREEN_ON : ZEM_CLICK_GREEN_OFF);
  wakeCompanion(instance);
}

void setPosition(Instance& instance, const PositionRecord& position) {
  const ListLock lock(instance, platform::Milliseconds(0));
  if (!lock) return;
  StatusBlock& block = instance.block();
  // Equal counters mean the last change was a notice: its snapshot must reach the companion
  // before a position wakes it with the same generation.
  if (loadShared(block.noticeCounter) != loadShared(block.changeCounter)) {
    copyShared(&block.position, &position, sizeof position);
    wakeCompanion(instance);
  }
}

}  // namespace zemcom::notices
