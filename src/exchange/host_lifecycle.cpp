#include "exchange/host_lifecycle.h"

#include <chrono>

#include "exchange/change_counter.h"
#include "exchange/paint_events.h"
#include "exchange/participant_roles.h"
#include "journal/event_point.h"
#include "launcher/companion_launcher.h"
#include "platform/deadline.h"
#include "state/block_access.h"

namespace zemcom::host {
namespace {

constexpr platform::Milliseconds kBusyStep{100};
constexpr int kBusySteps = 15;
constexpr platform::Milliseconds kFinalPause{200};

}  // namespace

void init(Instance& instance) {
  // A host end that no command-service call took is not carried into this start.
  instance.commandService().forgetHostEnds();
  StatusBlock& block = instance.block();
  storeShared(block.position.words[4], std::uint32_t{0});
  storeShared(block.hostRunning, std::uint8_t{1});
  ZEMCOM_EVENT(instance, hostStarted, loadShared(block.changeCounter), 0, 0);
  // Locating may search the storage; the host must not wait for it. When no thread can be
  // started, the host's next tap runs the launcher itself.
  (void)launcher::launchCompanionInBackground(instance);
  storeShared(block.speaking, std::uint8_t{0});
}

void exit(Instance& instance) {
  StatusBlock& block = instance.block();
  storeShared(block.hostRunning, std::uint8_t{0});
  const std::int32_t counter = raiseChangeCounter(instance);
  ZEMCOM_EVENT(instance, hostEnded, counter, 0, 0);
  // The command-service call that this releases, or the next one when none waits, learns
  // that it was host end, not a command.
  instance.commandService().announceHostEnd();
  instance.handlerStartEvent().set();
  dropCompanionFinish(instance);
  roles::releaseWaitingCompanions(instance);
  // Each sleep ends at its place on one clock from here, so that the late wake-ups of sixteen
  // sleeps do not add up beyond the bound of 15 times 100 ms and 200 ms.
  const auto begin = platform::Deadline::Clock::now();
  const auto sleepUntilOffset = [&](platform::Milliseconds offset) {
    const auto remaining = offset - (platform::Deadline::Clock::now() - begin);
    platform::sleepUntil(platform::Deadline(std::chrono::ceil<platform::Milliseconds>(remaining)));
  };
  int step = 0;
  for (; step < kBusySteps && instance.hostCalls().anyRunning(); ++step) {
    sleepUntilOffset(kBusyStep * (step + 1));
  }
  sleepUntilOffset(kBusyStep * step + kFinalPause);
  // A release that no command thread of this process took: without the command tags it is
  // withdrawn, so that a host process that starts later does not serve it as a pending
  // command. With them it is known as no command, and it stays, so that a command thread on its
  // way into its wait still finds it.
  if (instance.commandTags() == nullptr) instance.handlerStartEvent().reset();
}

}  // namespace zemcom::host
