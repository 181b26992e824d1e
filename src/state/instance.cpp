#include "state/instance.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "journal/event_point.h"
#include "platform/processes.h"
#include "state/block_access.h"
#include "state/module.h"
#include "state/object_names.h"
#include "state/start_values.h"

namespace zemcom {
namespace {

void copyReason(Instance::Reason& to, std::string_view text) {
  const std::size_t length = std::min(text.size(), to.size() - 1);
  if (length > 0) std::memcpy(to.data(), text.data(), length);
  to[length] = '\0';
}

// One of the named objects, or, when it cannot be opened, nothing and the reason why.
template <typename Object>
std::optional<Object> openNamed(const platform::ObjectNamespace& ns, std::string_view name,
                                Instance::Reason& whyNot) {
  auto object = Object::open(ns, name);
  if (!object) copyReason(whyNot, object.reason());
  return object;
}

// The named objects in `ns`, which moves into them; nothing, and `ns` kept, when one cannot be
// opened.
std::optional<Instance::Objects> openObjectsIn(std::optional<platform::ObjectNamespace>& ns,
                                               Instance::Reason& whyNot) {
  auto listMutex = openNamed<platform::NamedMutex>(*ns, names::kListMutex, whyNot);
  if (!listMutex) return std::nullopt;
  auto paintStart = openNamed<platform::Event>(*ns, names::kPaintStart, whyNot);
  if (!paintStart) return std::nullopt;
  auto paintFinish = openNamed<platform::Event>(*ns, names::kPaintFinish, whyNot);
  if (!paintFinish) return std::nullopt;
  auto handlerStart = openNamed<platform::Event>(*ns, names::kHandlerStart, whyNot);
  if (!handlerStart) return std::nullopt;
  auto handlerFinish = openNamed<platform::Event>(*ns, names::kHandlerFinish, whyNot);
  if (!handlerFinish) return std::nullopt;

  // The start values are written while the new mapping is still invisible to every other
  // process, so nobody ever reads a block without them.
  auto initialise = [](void* memory) { writeStartValues(*static_cast<StatusBlock*>(memory)); };
  auto block =
      platform::SharedMapping::open(*ns, names::kStatusBlock, sizeof(StatusBlock), initialise);
  if (!block) {
    copyReason(whyNot, block.reason());
    return std::nullopt;
  }
  auto participants = openParticipantsRecord(*ns);
  if (!participants) {
    copyReason(whyNot, participants.reason());
    return std::nullopt;
  }
  auto commandTags = openCommandTagsRecord(*ns);
  if (!commandTags) {
    copyReason(whyNot, commandTags.reason());
    return std::nullopt;
  }
  // Last, so that the exchange's own objects come first where space is short; the library
  // works on without the journal.
  auto journal = journal::openJournalMapping(*ns);
  return Instance::Objects{std::move(ns),
                           std::move(*listMutex),
                           std::move(*paintStart),
                           std::move(*paintFinish),
                           std::move(*handlerStart),
                           std::move(*handlerFinish),
                           std::move(block),
                           std::move(journal),
                           std::move(participants->mapping),
                           std::move(commandTags->mapping)};
}

// Tells a reader of the journal, when there is one in this place, why this process is inert.
void journalInert(const platform::ObjectNamespace& ns, std::string_view reason) {
  journal::Journal journal(journal::openJournalMapping(ns));
  if (journal.on()) journal.write(journal::Event::libraryInert, 0, 0, 0, reason);
}

std::optional<Instance::Objects> openNamedObjects(Instance::Reason& whyNot) {
  auto opening = platform::ObjectNamespace::openDefault();
  if (!opening) {
    copyReason(whyNot, opening.reason());
    return std::nullopt;
  }
  std::optional<platform::ObjectNamespace> ns = std::move(opening);
  auto objects = openObjectsIn(ns, whyNot);
  if (!objects) journalInert(*ns, whyNot.data());
  return objects;
}

// Objects that only this process sees, for an inert instance.
std::optional<Instance::Objects> openStandIns() {
  auto listMutex = platform::NamedMutex::openPrivate();
  auto paintStart = platform::Event::openPrivate();
  auto paintFinish = platform::Event::openPrivate();
  auto handlerStart = platform::Event::openPrivate();
  auto handlerFinish = platform::Event::openPrivate();
  if (!listMutex || !paintStart || !paintFinish || !handlerStart || !handlerFinish) {
    return std::nullopt;
  }
  return Instance::Objects{std::nullopt,
                           std::move(*listMutex),
                           std::move(*paintStart),
                           std::move(*paintFinish),
                           std::move(*handlerStart),
                           std::move(*handlerFinish),
                           std::nullopt,
                           std::nullopt,
                           std::nullopt,
                           std::nullopt};
}

// ZEMCOM_DEBUG=1 asks for the reason on the platform's diagnostic channel; a tracer sees it at
// the libraryInert probe whether or not it is asked for.
void reportInert(const char* reasonText) {
  ZEMCOM_PROBE_TEXT(libraryInert, reasonText);
  const std::string_view reason(reasonText);
  const char* debug = std::getenv("ZEMCOM_DEBUG");  // NOLINT(concurrency-mt-unsafe)
  if (debug == nullptr || debug[0] == '\0' || std::string_view(debug) == "0") return;
  constexpr std::string_view kPrefix = "zemcom: inert: ";
  std::array<char, kPrefix.size() + Instance::kReasonCapacity + 1> line{};
  std::memcpy(line.data(), kPrefix.data(), kPrefix.size());
  const std::size_t length = std::min(reason.size(), Instance::kReasonCapacity);
  std::memcpy(line.data() + kPrefix.size(), reason.data(), length);
  line[kPrefix.size() + length] = '\n';
  platform::writeDiagnostic(std::string_view(line.data(), kPrefix.size() + length + 1));
}

}  // namespace

std::unique_ptr<Instance> Instance::attach() {
  Reason ignored{};
  auto objects = openNamedObjects(ignored);
  if (!objects) return nullptr;
  return std::unique_ptr<Instance>(new (std::nothrow) Instance(std::move(*objects), {}));
}

Instance* Instance::createForProcess(void* storage, bool inertWhenRefused) noexcept {
  Reason reason{};
  try {
    if (auto objects = openNamedObjects(reason)) {
      auto* instance = new (storage) Instance(std::move(*objects), {});
      ZEMCOM_EVENT(*instance, libraryLoaded, 0, static_cast<std::int32_t>(ZEM_MODULE_VERSION), 0);
      // A child that fork() makes of this process takes no part until it takes a role itself.
      instance->participation_.dropLeftOversOfThisProcess();
      (void)platform::onForkInChild([] {
        Instance* own = module::processInstance();
        if (own == nullptr) return;
        own->participation().forgetAfterFork();
        own->journal().forgetProcessIdAfterFork();
        own->commandService().forgetProcessIdAfterFork();
      });
      return instance;
    }
  } catch (...) {
    // Out of memory while opening the named objects; nothing of them stays open.
    copyReason(reason, "out of memory while opening the named objects");
  }
  if (reason[0] == '\0') copyReason(reason, "the named objects cannot be opened");
  reportInert(reason.data());
  if (!inertWhenRefused) return nullptr;
  try {
    if (auto standIns = openStandIns()) {
      return new (storage) Instance(std::move(*standIns), reason.data());
    }
  } catch (...) {
    // Not even the stand-ins: the exports find no instance and do nothing.
  }
  return nullptr;
}

Instance::Instance(Objects objects, std::string_view inertReason)
    : namespace_(std::move(objects.ns)),
      listMutex_(std::move(objects.listMutex)),
      paintStartEvent_(std::move(objects.paintStart)),
      paintFinishEvent_(std::move(objects.paintFinish)),
      handlerStartEvent_(std::move(objects.handlerStart)),
      handlerFinishEvent_(std::move(objects.handlerFinish)),
      blockMapping_(std::move(objects.block)),
      blockView_(blockMapping_ ? static_cast<StatusBlock*>(blockMapping_->address())
                               : &privateBlock_),
      journal_(std::move(objects.journal)),
      participation_(std::move(objects.participants)),
      commandTagsMapping_(std::move(objects.commandTags)),
      commandTags_(commandTagsMapping_ ? static_cast<CommandTags*>(commandTagsMapping_->address())
                                       : nullptr) {
  // Alone, the instance keeps its block to itself; module version 0 tells a caller so.
  if (!blockMapping_) {
    writeStartValues(privateBlock_);
    storeShared(privateBlock_.moduleVersion, std::uint32_t{0});
  }
  copyReason(inertReason_, inertReason);
}

Instance::~Instance() {
  // A launch or a watch started on a thread of its own still uses this instance; an unload
  // does not destroy the process's instance while one runs, so only instances made by tests
  // wait here.
  launch_.stopWatches();
  while (launch_.backgroundRunsActive()) {
    platform::sleepFor(platform::Milliseconds(1));
  }
  participation_.release();
  if (blockMapping_) ZEMCOM_EVENT(*this, libraryUnloaded, 0, 0, 0);
  blockView_.store(&privateBlock_, std::memory_order_release);
  // The members let go of everything else: the block, the journal, the record of participants,
  // the events, the list lock and the objects directory.
}

void Instance::detach() {
  participation_.release();
  if (!blockMapping_) return;
  ZEMCOM_EVENT(*this, libraryUnloaded, 0, 0, 0);
  // The shared view goes whether or not this process switched to its private copy.
  blockView_.store(&privateBlock_, std::memory_order_release);
  blockMapping_->releaseUnderRunningThreads();
  blockMapping_.reset();
}

void Instance::switchToPrivateBlock() {
  StatusBlock* current = blockView_.load(std::memory_order_acquire);
  if (current == &privateBlock_) return;
  copyShared(&privateBlock_, current, sizeof(StatusBlock));
  blockView_.store(&privateBlock_, std::memory_order_release);
}

}  // namespace zemcom
