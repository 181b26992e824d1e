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

#include "launcher/launcher_state.h"
#include "platform/platform.h"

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
  ~Instance();

  // Unload: lets go of the block. The list lock and the four events stay open for as long as
  // this object lives (for the process's instance, until the process ends): a thread that is
  // still inside the library (a paint call waiting for the companion, a tap) may still unlock
  // or wait on them, and a signal pending on the events outlives an unload.
  void detach();

  // True when the named objects could not be opened and this instance stands alone.
  [[nodiscard]] bool inert() const { return inertReason_[0] != '\0'; }
  // Why, in one line; empty when not inert.
  [[nodiscard]] std::string_view inertReason() const { return inertReason_.data(); }

  // Every operation reaches the block through here.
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

  // 1 while a host paint call or a host command-service call of this process runs; host end
  // waits for them.
  std::atomic<bool> paintBusy{false};
  std::atomic<bool> commandBusy{false};
  // The command service of this process: whether the command its last call handed out awaits
  // an answer from the next call (never after the first call, nor after a release by host end);
  // the host ends of this process, and how many of them a command-service call has seen (host
  // end releases one call: the one waiting, or else the next).
  bool commandAwaitingReply = false;
  std::atomic<std::uint32_t> hostEnds{0};
  std::atomic<std::uint32_t> hostEndsSeen{0};

  launcher::LauncherState launcher;
  // Test seam: the launcher's platform services (the real system's by default). Set before
  // any launch runs; `services` must outlive every run.
  void setLaunchServices(launcher::LaunchServices& services) { launcher.services = &services; }

  // The objects an instance works over.
  struct Objects {
    std::optional<platform::ObjectNamespace> ns;  // absent for private stand-ins
    platform::NamedMutex listMutex;
    platform::Event paintStart;
    platform::Event paintFinish;
    platform::Event handlerStart;
    platform::Event handlerFinish;
    std::optional<platform::SharedMapping> block;  // absent: the instance works on its own copy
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
};

// Writes the start values of a new block into zero-filled memory, in their fixed order.
void writeStartValues(StatusBlock& block, std::uint32_t moduleVersion = ZEM_MODULE_VERSION);

}  // namespace zemcom
