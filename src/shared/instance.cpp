#include "shared/instance.h"

#include "shared/named_objects.h"
#include "shared/shared_access.h"

namespace zemcom {

void writeStartValues(StatusBlock& block) {
  storeShared(block.hostRunning, std::uint8_t{0});
  storeShared(block.changeCounter, std::int32_t{0});
  storeShared(block.companionWaiting, std::uint8_t{0});
  storeShared(block.clickText[0], ZemUnit{0});
  storeShared(block.moduleVersion, ZEM_MODULE_VERSION);
  storeShared(block.monitoringActive, std::uint8_t{0});
  storeShared(block.volume, std::int32_t{-1});
  storeShared(block.targetWindow, std::uint32_t{0});
}

std::unique_ptr<Instance> Instance::attach() {
  auto ns = platform::ObjectNamespace::openDefault();
  if (!ns) return nullptr;
  auto listMutex = platform::NamedMutex::open(*ns, names::kListMutex);
  auto paintStart = platform::Event::open(*ns, names::kPaintStart);
  auto paintFinish = platform::Event::open(*ns, names::kPaintFinish);
  auto handlerStart = platform::Event::open(*ns, names::kHandlerStart);
  auto handlerFinish = platform::Event::open(*ns, names::kHandlerFinish);
  if (!listMutex || !paintStart || !paintFinish || !handlerStart || !handlerFinish) return nullptr;

  // The start values are written while the new mapping is still invisible to every other
  // process, so nobody ever reads a block without them.
  auto initialise = [](void* memory) { writeStartValues(*static_cast<StatusBlock*>(memory)); };
  auto mapping =
      platform::SharedMapping::open(*ns, names::kStatusBlock, sizeof(StatusBlock), initialise);
  if (!mapping) return nullptr;
  return std::unique_ptr<Instance>(new (std::nothrow) Instance(
      std::move(*ns), std::move(*listMutex), std::move(*paintStart), std::move(*paintFinish),
      std::move(*handlerStart), std::move(*handlerFinish), std::move(*mapping)));
}

Instance::Instance(platform::ObjectNamespace ns, platform::NamedMutex listMutex,
                   platform::Event paintStart, platform::Event paintFinish,
                   platform::Event handlerStart, platform::Event handlerFinish,
                   platform::SharedMapping blockMapping)
    : namespace_(std::move(ns)),
      listMutex_(std::move(listMutex)),
      paintStartEvent_(std::move(paintStart)),
      paintFinishEvent_(std::move(paintFinish)),
      handlerStartEvent_(std::move(handlerStart)),
      handlerFinishEvent_(std::move(handlerFinish)),
      blockMapping_(std::move(blockMapping)),
      privateBlock_(std::make_unique<StatusBlock>()),
      blockView_(static_cast<StatusBlock*>(blockMapping_->address())) {}

Instance::~Instance() {
  // A launch started on a thread of its own still uses this instance; the process's instance
  // is never torn down, so only instances made by tests ever wait here.
  while (launcher.backgroundRuns.load(std::memory_order_acquire) > 0) {
    platform::sleepFor(platform::Milliseconds(1));
  }
  detach();
}

void Instance::detach() {
  // The shared view goes whether or not this process switched to its private copy.
  blockView_.store(privateBlock_.get(), std::memory_order_release);
  blockMapping_.reset();
  listMutex_.reset();
}

void Instance::switchToPrivateBlock() {
  StatusBlock* current = blockView_.load(std::memory_order_acquire);
  if (current == privateBlock_.get()) return;
  copyShared(privateBlock_.get(), current, sizeof(StatusBlock));
  blockView_.store(privateBlock_.get(), std::memory_order_release);
}

}  // namespace zemcom
