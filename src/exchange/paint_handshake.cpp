#include "exchange/paint_handshake.h"

#include "exchange/change_counter.h"
#include "exchange/list_lock.h"
#include "exchange/paint_events.h"
#include "journal/event_codes.h"
#include "journal/event_point.h"
#include "platform/kill_points.h"
#include "state/block_access.h"

namespace zemcom::paint {

namespace {

// Copies the frame description into the block; the wake-up that follows announces it.
void publishFrame(StatusBlock& block, const PaintInfo& frame) {
  copyShared(&block.mapInfo, &frame.mapInfo, sizeof(MapInfo));
  storeShared(block.hostPaintValue2, frame.hostPaintValue2);
  storeShared(block.hostPaintValue3, frame.hostPaintValue3);
  storeShared(block.hostPaintFlag, frame.hostPaintFlag);
  storeShared(block.hostPaintValue1, frame.hostPaintValue1);
}

// The journal's side of the companion's call, kept out of the protocol's steps: the end of the
// turn that this call reports, the turn it takes, and the first snapshot that holds a notice
// (its own turn's, or a frame's that came before the companion woke for it).
void journalTurnEnd(Instance& instance) {
  if (!instance.journal().on()) {
    instance.journal().forgetTurn();
    return;
  }
  if (const auto turn = instance.journal().turnEnded()) {
    ZEMCOM_EVENT(instance, turnFinished, turn->counter, 0, turn->took);
  }
}

void journalTurnTaken(Instance& instance, std::int32_t counter, std::int64_t waitStart) {
  ZEMCOM_EVENT(instance, turnTaken, counter, 0, journal::Journal::since(waitStart));
  if (instance.journal().on()) instance.journal().turnTaken(counter);
}

void journalNoticeSeen(Instance& instance, const StatusBlock& snapshot) {
  if (instance.journal().noticeIsNew(snapshot.noticeCounter)) {
    ZEMCOM_EVENT(instance, noticeSeen, snapshot.noticeCounter,
                 static_cast<std::int32_t>(snapshot.clickCode), 0);
  }
}

}  // namespace

void hostPaint(Instance& instance, const PaintInfo* info) {
  const auto running = instance.hostCalls().paintCall();
  const ListLock lock(instance, kListLockTimeout);
  if (!lock) {
    ZEMCOM_EVENT(instance, frameDropped, 0, journal::codes::kLockBusy, 0);
    return;
  }
  ZEMCOM_KILL_POINT(hostPaintLocked);

  // The host's record is read before anything is written, so a record that cannot be read
  // leaves the block, the events and other processes' writes exactly as they were.
  PaintInfo frame;
  if (!platform::faultSafeRead(&frame, info, ZEM_PAINT_INFO_READ_SIZE)) {
    ZEMCOM_EVENT(instance, frameDropped, 0, journal::codes::kFrameUnreadable, 0);
    return;
  }
  ZEMCOM_KILL_POINT(hostPaintRead);

  StatusBlock& block = instance.block();
  const std::int32_t counter = raiseChangeCounter(instance);
  ZEMCOM_KILL_POINT(hostPaintCounted);
  publishFrame(block, frame);
  ZEMCOM_KILL_POINT(hostPaintPublished);
  ZEMCOM_EVENT(instance, framePublished, counter, 0, 0);
  dropCompanionFinish(instance);
  ZEMCOM_KILL_POINT(hostPaintFinishDropped);
  wakeCompanion(instance);
  ZEMCOM_KILL_POINT(hostPaintWoke);
  if (loadShared(block.companionWaiting) == 0) {
    ZEMCOM_EVENT(instance, frameFinished, counter, journal::codes::kNobodyWaiting, 0);
    return;
  }
  const std::int64_t waitStart = instance.journal().startTime();
  const platform::WaitResult finish = instance.paintFinishEvent().wait(kCompanionFinishTimeout);
  ZEMCOM_KILL_POINT(hostPaintWaited);
  ZEMCOM_EVENT(instance, frameFinished, counter,
               finish == platform::WaitResult::signalled ? journal::codes::kFinished
                                                         : journal::codes::kTimedOut,
               journal::Journal::since(waitStart));
  if (finish == platform::WaitResult::timeout) {
    // The companion stopped answering: its turn is over, and until it calls again the host
    // draws on without waiting for it.
    raiseChangeCounter(instance);
    ZEMCOM_KILL_POINT(hostPaintTimedOut);
    storeShared(block.companionWaiting, std::uint8_t{0});
  }
}

void companionPaintFinishedGiveNext(Instance& instance, AccessWords words, std::int32_t* counter,
                                    StatusBlock& snapshot) {
  StatusBlock& block = instance.block();
  // Read before pending wake-ups are dropped below: a host end from here on is told apart.
  const bool hostRanAtEntry = loadShared(block.hostRunning) != 0;
  journalTurnEnd(instance);
  storeShared(block.companionWaiting, std::uint8_t{1});
  ZEMCOM_KILL_POINT(companionPaintMarked);
  // Pending start signals go before the finish is reported: a host that answers the finish at
  // once with its next frame signals after this point, so that frame is never dropped. One
  // finish event serves every turn: a frame published between this reset and the finish, while
  // a turn woken by a notice or a position ends, is let go by that finish, and its own turn,
  // which the wait below takes, is not waited for by the host.
  instance.paintStartEvent().reset();
  ZEMCOM_KILL_POINT(companionPaintStartsDropped);
  instance.paintFinishEvent().set();
  ZEMCOM_KILL_POINT(companionPaintFinished);
  const std::int64_t waitStart = instance.journal().startTime();
  // Host end's wake-up, given while the companion drew or while this call began, went with the
  // pending signals above: a host that ran at the last turn or at this call's start and is gone
  // now ends this call at once, so the drawing thread learns of host end instead of sleeping
  // until some later host. A host end after this load signals after the reset, and the wait
  // takes it.
  const bool hostEndedSinceLastTurn =
      (hostRanAtEntry || instance.lastTurnSawHost().load(std::memory_order_relaxed)) &&
      loadShared(block.hostRunning) == 0;
  if (!hostEndedSinceLastTurn) {
    while (instance.paintStartEvent().wait(kWaitRenewal) == platform::WaitResult::timeout) {
      storeShared(block.companionWaiting, std::uint8_t{1});
    }
  }
  ZEMCOM_KILL_POINT(companionPaintWoken);

  const std::int32_t current = loadShared(block.changeCounter);
  if (counter != nullptr) *counter = current;
  ZEMCOM_KILL_POINT(companionPaintCounted);
  journalTurnTaken(instance, current, waitStart);
  if (words != kPaintAccess && current > kCutOffThreshold) {
    storeShared(block.changeCounter, kCutOffCounter);
    instance.switchToPrivateBlock();
    ZEMCOM_EVENT(instance, companionCutOff, current, static_cast<std::int32_t>(words.first), 0);
  }
  copyShared(&snapshot, &instance.block(), sizeof(StatusBlock));
  instance.lastTurnSawHost().store(snapshot.hostRunning != 0, std::memory_order_relaxed);
  journalNoticeSeen(instance, snapshot);
}

bool paintAllowed(Instance& instance, std::int32_t counter) {
  const StatusBlock& block = instance.block();
  return loadShared(block.changeCounter) == counter && loadShared(block.hostRunning) != 0;
}

std::uint8_t hostRunning(Instance& instance) { return loadShared(instance.block().hostRunning); }

}  // namespace zemcom::paint
