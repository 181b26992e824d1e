// The library's per-process state, in one object. The exported functions reach it through the
// process's one instance; tests create several in one process, each standing for a process,
// and they meet through the same named objects.
#pragma once

#include <zemcom/zemcom.h>

#include <atomic>
#include <memory>
#include <optional>

#include "launcher/launcher_state.h"
#include "platform.h"

namespace zemcom {

class Instance {
 public:
  // Opens the named objects and maps the block, writing its start values when this process
  // is the first. Nothing when any object cannot be opened; then nothing stays open.
  static std::unique_ptr<Instance> attach();

  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  ~Instance();

  // Unload: lets go of the block and the list lock. The four events stay open for as long as
  // this object lives (for the process's instance, until the process ends), so a signal
  // pending on them outlives an unload.
  void detach();
  [[nodiscard]] bool attached() const { return blockMapping_.has_value(); }

  // Every operation reaches the block through here.
  [[nodiscard]] StatusBlock& block() const { return *blockView_.load(std::memory_order_acquire); }

  // Copies the current block into this process's private copy and works on that copy from
  // now on, for as long as the instance lives. Nothing changes when already switched.
  void switchToPrivateBlock();
  [[nodiscard]] bool usesPrivateBlock() const { return &block() == privateBlock_.get(); }

  [[nodiscard]] platform::NamedMutex& listMutex() { return *listMutex_; }
  [[nodiscard]] platform::Event& paintStartEvent() { return paintStartEvent_; }
  [[nodiscard]] platform::Event& paintFinishEvent() { return paintFinishEvent_; }
  [[nodiscard]] platform::Event& handlerStartEvent() { return handlerStartEvent_; }
  [[nodiscard]] platform::Event& handlerFinishEvent() { return handlerFinishEvent_; }

  // 1 while a host paint call or a host command-service call of this process runs; host end
  // waits for them.
  std::atomic<bool> paintBusy{false};
  std::atomic<bool> commandBusy{false};

  launcher::LauncherState launcher;
  // Test seam: the launcher's platform services (the real system's by default). Set before
  // any launch runs; `services` must outlive every run.
  void setLaunchServices(launcher::LaunchServices& services) { launcher.services = &services; }

 private:
  Instance(platform::ObjectNamespace ns, platform::NamedMutex listMutex, platform::Event paintStart,
           platform::Event paintFinish, platform::Event handlerStart, platform::Event handlerFinish,
           platform::SharedMapping blockMapping);

  platform::ObjectNamespace namespace_;
  std::optional<platform::NamedMutex> listMutex_;
  platform::Event paintStartEvent_;
  platform::Event paintFinishEvent_;
  platform::Event handlerStartEvent_;
  platform::Event handlerFinishEvent_;
  std::optional<platform::SharedMapping> blockMapping_;
  std::unique_ptr<StatusBlock> privateBlock_;
  std::atomic<StatusBlock*> blockView_;
};

// Writes the start values of a new block into zero-filled memory, in their fixed order.
void writeStartValues(StatusBlock& block);

}  // namespace zemcom
