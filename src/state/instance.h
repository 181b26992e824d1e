// The library's per-process state, in one object. The exported functions reach it through the
// process's one instance; tests create several in one process, each standing for a process,
// and they meet through the same named objects.
#pragma once

#include <zemcom/zemcom.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "journal/journal.h"
#include "platform/platform.h"
#include "state/command_service_state.h"
#include "state/command_tags.h"
#include "state/host_calls.h"
#include "state/launch_state.h"
#include "state/participation.h"

namespace zemcom {

class Instance {
 public:
  // Opens the named objects and maps the block, writing its start values when this process
  // is the first. Nothing when any object cannot be opened; then nothing stays open.
  static std::unique_ptr<Instance> attach();

  // The process's instance, built in `storage` (which must hold sizeof(Instance) bytes,
  // suitably aligned, for as long as the process lives): live over the named objects, or,
  // when they cannot be opened and `inertWhenRefused` is set, inert over private stand-ins.
  // An inert instance behaves as a live one whose peer never comes: nothing crosses to any
  // other process, blocking calls block without using the processor, and DLL_GetVersion
  // reports module version 0. Null when nothing could be built. Throws nothing.
  static Instance* createForProcess(void* storage, bool inertWhenRefused) noexcept;

  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // Lets go of every object: the block, the journal, the four events, the list lock and the
  // objects directory. An unload destroys the process's instance only while no thread is
  // inside the library (module.cpp).
  ~Instance();

  // An unload while a thread is still inside the library (the process ends under it): lets go
  // of the block, leaving private memory at its address. The list lock, the four events and
  // the command tags stay open for as long as this object lives (until the process ends): the
  // thread that is still inside (a paint call waiting for the companion, a tap, a command
  // thread) may still unlock or wait on them, and a signal pending on the events outlives it.
  void detach();

  // True when the named objects could not be opened and this instance stands alone.
  [[nodiscard]] bool inert() const { return inertReason_[0] != '\0'; }
  // Why, in one line; empty when not inert.
  [[nodiscard]] std::string_view inertReason() const { return inertReason_.data(); }

  // Every operation reaches the block through here. The view changes with a release after the
  // private copy is filled, and is read with an acquire: a thread that reaches the private copy
  // sees it filled.
  [[nodiscard]] StatusBlock& block() const { return *blockView_.load(std::memory_order_acquire); }

  // Copies the current block into this process's private copy and works on that copy from
  // now on, for as long as the instance lives. Nothing changes when already switched.
  void switchToPrivateBlock();
  [[nodiscard]] bool usesPrivateBlock() const { return &block() == &privateBlock_; }

  [[nodiscard]] platform::NamedMutex& listMutex() { return listMutex_; }
  [[nodiscard]] platform::Event& paintStartEvent() { return paintStartEvent_; }
  [[nodiscard]] platform::Event& paintFinishEvent() { return paintFinishEvent_; }
  [[nodiscard]] platform::Event& handlerStartEvent() { return handlerStartEvent_; }
  [[nodiscard]] platform::Event& handlerFinishEvent() { return handlerFinishEvent_; }

  // Where this process's exchange events go while someone reads them.
  [[nodiscard]] journal::Journal& journal() { return journal_; }

  // This process's host calls that are running now; host end waits for them.
  [[nodiscard]] HostCalls& hostCalls() { return hostCalls_; }
  // This process's command service, from one HX_CommandHandler call to the next.
  [[nodiscard]] CommandServiceState& commandService() { return commandService_; }
  // This process's locating and starting of the companion (and the test seam of its services).
  [[nodiscard]] LaunchState& launch() { return launch_; }
  // This process's part in the record of who takes part as host or companion.
  [[nodiscard]] Participation& participation() { return participation_; }
  // Whether this process's last companion paint call returned while a host was running: its
  // next call then tells a host end that came while the companion drew.
  [[nodiscard]] std::atomic<bool>& lastTurnSawHost() { return lastTurnSawHost_; }
  // The command channel's tags; null for an inert instance, or where another version of the
  // library holds them in another layout (the channel then works without them).
  [[nodiscard]] CommandTags* commandTags() const { return commandTags_; }

  // The objects an instance works over.
  struct Objects {
    std::optional<platform::ObjectNamespace> ns;  // absent for private stand-ins
    platform::NamedMutex listMutex;
    platform::Event paintStart;
    platform::Event paintFinish;
    platform::Event handlerStart;
    platform::Event handlerFinish;
    std::optional<platform::SharedMapping> block;    // absent: the instance works on its own copy
    std::optional<platform::SharedMapping> journal;  // absent: events are not journalled
    // Absent where another version of the library holds them in another layout (own_record.h).
    std::optional<platform::SharedMapping> participants;  // absent: nobody's part is recorded
    std::optional<platform::SharedMapping> commandTags;   // absent: commands go without tags
  };

  static constexpr std::size_t kReasonCapacity = platform::ReasonText::kCapacity;
  using Reason = std::array<char, kReasonCapacity>;

 private:
  Instance(Objects objects, std::string_view inertReason);

  std::optional<platform::ObjectNamespace> namespace_;
  platform::NamedMutex listMutex_;
  platform::Event paintStartEvent_;
  platform::Event paintFinishEvent_;
  platform::Event handlerStartEvent_;
  platform::Event handlerFinishEvent_;
  std::optional<platform::SharedMapping> blockMapping_;
  StatusBlock privateBlock_{};
  std::atomic<StatusBlock*> blockView_;
  Reason inertReason_{};
  journal::Journal journal_;
  HostCalls hostCalls_;
  CommandServiceState commandService_;
  LaunchState launch_;
  Participation participation_;
  std::atomic<bool> lastTurnSawHost_{false};
  std::optional<platform::SharedMapping> commandTagsMapping_;
  CommandTags* commandTags_;
};

}  // namespace zemcom
