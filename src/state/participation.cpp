/*
 * Keeps a table of slots in shared memory, from which cooperating processes learn who is taking
 * part, in what role, and what was last launched. A slot is won by a compare-exchange on its claim
 * word, filled in, and made visible by storing the owner's start time last; freeing goes the other
 * way round. Nobody trusts a slot on its word: a process counts only while the platform reports
 * the same start time for its id, so a killed owner drops out by itself. Launch details span
 * several fields, so writers wrap them in a sequence number that readers check before and after
 * copying.
 */
#include "state/participation.h"

#include <algorithm>
#include <thread>

#include "journal/journal.h"
#include "platform/launch_primitives.h"
#include "platform/processes.h"
#include "unicode/utf.h"

namespace zemcom {
namespace {

using participants::LaunchRecord;
using participants::Layout;
using participants::processOf;
using participants::Slot;

// The slot size is compared along with the version, so a build whose Slot has another size refuses
// the record instead of reading slots at the wrong offsets.
bool layoutFits(const participants::Header& header) {
  return header.magic.load(std::memory_order_relaxed) == participants::kMagic &&
         header.layoutVersion.load(std::memory_order_relaxed) == participants::kLayoutVersion &&
         header.slotCount.load(std::memory_order_relaxed) == participants::kSlotCount &&
         header.slotSize.load(std::memory_order_relaxed) == sizeof(Slot);
}

// True while the process that claimed the slot (as `claim` says) still runs. A slot whose start
// time is not written yet belongs to a claim in progress while its process runs.
bool holderRuns(const Slot& slot, std::uint64_t claim) {
  const std::uint32_t processId = processOf(claim);
  if (processId == 0) return false;
  const std::uint64_t start = slot.processStart.load(std::memory_order_acquire);
  const auto running = platform::processStartTime(processId);
  // The id alone proves nothing, as systems reuse ids. If the slot says 500 started at 1000 and
  // the 500 of now started at 2000, the holder is gone and the slot can be taken over.
  return running && (start == 0 || *running == start);
}

// The process id of a slot that takes part now; 0 when it is free, being claimed, or its
// process has ended.
std::uint32_t liveProcess(const Slot& slot) {
  const std::uint64_t claim = slot.claim.load(std::memory_order_acquire);
  const std::uint32_t processId = processOf(claim);
  const std::uint64_t start = slot.processStart.load(std::memory_order_acquire);
  // Stricter than holderRuns: a start time of 0 means not live here, but still held there. A slot
  // in the middle of being claimed is thus neither counted nor stolen.
  if (processId == 0 || start == 0) return 0;
  const auto running = platform::processStartTime(processId);
  return running && *running == start ? processId : 0;
}

// Gives a slot back, the claim word last. Until that store the slot still names a running process,
// so claimFree passes over it; were the claim cleared first, a new owner could have its fresh
// fields wiped by the stores that remain. The launch record stays as it is, since claimFree resets
// it.
void freeSlot(Slot& slot) {
  slot.roles.store(0, std::memory_order_relaxed);
  slot.paintWaits.store(0, std::memory_order_relaxed);
  slot.processStart.store(0, std::memory_order_release);
  std::uint64_t claim = slot.claim.load(std::memory_order_relaxed);
  slot.claim.store(participants::claimed(claim, 0), std::memory_order_release);
}

// The executable's file name, for people reading the record.
std::string programName() {
  const std::u16string path = platform::executablePath();
  // Both separators count, so "a/b\c" gives "c"; a path with neither is taken whole. A name that
  // is not valid UTF-16 becomes an empty string.
  const std::size_t separator = path.find_last_of(u"\\/");
  const std::u16string_view name = separator == std::u16string::npos
                                       ? std::u16string_view(path)
                                       : std::u16string_view(path).substr(separator + 1);
  return unicode::utf8FromUtf16(name).value_or(std::string());
}

// Reads a launch record under its sequence: `read` gets a consistent copy, or runs on a changing
// one and false comes back.
template <typename Read>
bool readLaunch(const LaunchRecord& record, Read read) {
  // The tries are bounded because a writer killed in mid-write leaves the sequence odd for good,
  // and a reader must not hang on it. `read` may run more than once, so it has to overwrite its
  // results, not add to them.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint32_t before = record.sequence.load(std::memory_order_acquire);
    if ((before & 1U) != 0) {
      std::this_thread::yield();
      continue;
    }
    read();
    // Keeps the relaxed loads inside `read` ahead of the second look at the sequence. If it was 4
    // before and a writer has since moved it to 6, the copy may mix two writes and is taken again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (record.sequence.load(std::memory_order_relaxed) == before) return true;
  }
  return false;
}

// Relaxed stores are enough because the caller runs this inside writeLaunch, whose sequence orders
// them for readers.
void storeRefusal(participants::RefusalRecord& into, const RefusalNote& note) {
  into.why.store(note.why, std::memory_order_relaxed);
  into.owner.store(note.owner, std::memory_order_relaxed);
  into.group.store(note.group, std::memory_order_relaxed);
  into.mode.store(note.mode, std::memory_order_relaxed);
  into.path.store(note.path);
}

}  // namespace

// The stamp and the check use the same four values. A change of sizeof(Slot) therefore makes a
// record stamped with the old size fail the check, even when the version stays the same.
OwnRecordOpening openParticipantsRecord(const platform::ObjectNamespace& ns) {
  auto initialise = [](void* memory) {
    auto& header = static_cast<Layout*>(memory)->header;
    header.magic.store(participants::kMagic, std::memory_order_relaxed);
    header.layoutVersion.store(participants::kLayoutVersion, std::memory_order_relaxed);
    header.slotCount.store(participants::kSlotCount, std::memory_order_relaxed);
    header.slotSize.store(sizeof(Slot), std::memory_order_relaxed);
  };
  return openOwnRecord(
      ns, participants::kMappingName, participants::kMappingSize, initialise,
      [](const void* address) { return layoutFits(static_cast<const Layout*>(address)->header); });
}

Participation::Participation(std::optional<platform::SharedMapping> mapping) noexcept
    : mapping_(std::move(mapping)) {
  // Reads the member, as the parameter has been moved from. Without a mapping layout_ stays null,
  // which is how the other methods know that there is no record.
  if (mapping_) layout_ = static_cast<Layout*>(mapping_->address());
}

// Needs a non-null layout_, which ensureSlot checks. Gives null when every slot is held, or when
// this process's own start time cannot be had, since without it no reader could tell that the slot
// is live.
Slot* Participation::claimFree() noexcept {
  const std::uint32_t self = platform::currentProcessId();
  const auto start = platform::processStartTime(self);
  if (!start) return nullptr;
  std::string name;
  // The conversion allocates and may throw, which would end the program if it left this noexcept
  // function.
  try {
    name = programName();
  } catch (...) {
    // The name is for people only; the slot works without it.
  }
  for (Slot& slot : layout_->slots) {
    std::uint64_t claim = slot.claim.load(std::memory_order_acquire);
    if (holderRuns(slot, claim)) continue;
    // Succeeds only if the claim word is still the one just judged. When another process got in
    // between, the slot is theirs and the search goes on with the next.
    if (!slot.claim.compare_exchange_strong(claim, participants::claimed(claim, self),
                                            std::memory_order_acq_rel)) {
      continue;
    }
    // Until the start time is written last, nobody counts the slot as taking part.
    slot.processStart.store(0, std::memory_order_release);
    // The slot may come from a process that was killed and never ran freeSlot, so its old roles,
    // paint count and launch record have to go.
    slot.roles.store(0, std::memory_order_relaxed);
    slot.paintWaits.store(0, std::memory_order_relaxed);
    slot.since.store(journal::steadyNanoseconds(), std::memory_order_relaxed);
    slot.program.store(name);
    LaunchRecord& launch = slot.launch;
    launch.sequence.store(0, std::memory_order_relaxed);
    launch.result.store(0, std::memory_order_relaxed);
    launch.time.store(0, std::memory_order_relaxed);
    launch.value.store(0, std::memory_order_relaxed);
    launch.startedId.store(0, std::memory_order_relaxed);
    launch.startedStart.store(0, std::memory_order_relaxed);
    // The refusal entries keep their old contents; a count of 0 stops readParticipants from
    // looking at them.
    launch.refusalCount.store(0, std::memory_order_relaxed);
    launch.path.store({});
    // The release store publishes everything written above: a reader that loads this start time
    // with acquire sees the new owner's fields, not the last one's.
    slot.processStart.store(*start, std::memory_order_release);
    return &slot;
  }
  return nullptr;
}

// Gives the slot this instance holds, claiming one at first use. A failure is not remembered here,
// so the next call searches the table again.
Slot* Participation::ensureSlot() noexcept {
  if (Slot* held = slot_.load(std::memory_order_acquire)) return held;
  if (layout_ == nullptr) return nullptr;
  Slot* mine = claimFree();
  if (mine == nullptr) return nullptr;
  Slot* expected = nullptr;
  if (slot_.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return mine;
  // Another thread of this instance claimed one first: that one is ours.
  freeSlot(*mine);
  // The failed exchange has put the winner's slot into `expected`.
  return expected;
}

// The role is noted in asked_ before a slot is sought, so askedFor answers true even when this
// fails.
std::optional<Participation::Others> Participation::takeRole(std::uint32_t role) noexcept {
  asked_.fetch_or(role, std::memory_order_acq_rel);
  Slot* mine = ensureSlot();
  if (mine == nullptr) return std::nullopt;
  // Ours first, then the others: two that take the role at once both see each other.
  mine->roles.fetch_or(role, std::memory_order_acq_rel);
  // A private copy of the role bits, so that hasRole never has to touch shared memory.
  roles_.fetch_or(role, std::memory_order_acq_rel);
  Others others;
  for (const Slot& slot : layout_->slots) {
    // The role bits are tested first because liveProcess has to ask the platform. The own slot is
    // told by its address, not by process id.
    if (&slot == mine || (slot.roles.load(std::memory_order_acquire) & role) == 0) continue;
    const std::uint32_t processId = liveProcess(slot);
    if (processId == 0) continue;
    // Only the first live holder in slot order gives its id: with 70 and then 90 found, count is 2
    // and firstId is 70.
    if (others.count++ == 0) others.firstId = processId;
  }
  return others;
}

// Clears the asked bit too, so the role may be tried for again. The slot itself stays held until
// release, even with no role left.
void Participation::dropRole(std::uint32_t role) noexcept {
  asked_.fetch_and(~role, std::memory_order_acq_rel);
  roles_.fetch_and(~role, std::memory_order_acq_rel);
  if (Slot* mine = slot_.load(std::memory_order_acquire)) {
    mine->roles.fetch_and(~role, std::memory_order_acq_rel);
  }
}

void Participation::release() noexcept {
  asked_.store(0, std::memory_order_release);
  roles_.store(0, std::memory_order_release);
  // The exchange hands the pointer to one caller only, so two threads releasing at once cannot
  // free the slot twice.
  if (Slot* mine = slot_.exchange(nullptr, std::memory_order_acq_rel)) freeSlot(*mine);
}

// The child's copied pointer leads to shared memory that the parent still uses, so only private
// members are reset and the slot is left untouched.
void Participation::forgetAfterFork() noexcept {
  slot_.store(nullptr, std::memory_order_relaxed);
  roles_.store(0, std::memory_order_relaxed);
  asked_.store(0, std::memory_order_relaxed);
  // If a thread of the parent held the flag at the fork, that thread does not exist in the child,
  // and writeLaunch would spin forever.
  launchWriter_.store(false, std::memory_order_relaxed);
}

// An exec keeps both process id and start time, so to holderRuns and liveProcess such a slot looks
// held and live. Nothing else would free it while this process runs.
void Participation::dropLeftOversOfThisProcess() noexcept {
  if (layout_ == nullptr) return;
  const std::uint32_t self = platform::currentProcessId();
  const auto start = platform::processStartTime(self);
  if (!start) return;
  const Slot* mine = slot_.load(std::memory_order_acquire);
  for (Slot& slot : layout_->slots) {
    std::uint64_t claim = slot.claim.load(std::memory_order_acquire);
    // The start time must match as well: the same id with another start time is an ended process,
    // whose slot claimFree can take over anyway.
    if (&slot == mine || processOf(claim) != self ||
        slot.processStart.load(std::memory_order_acquire) != *start) {
      continue;
    }
    freeSlot(slot);
  }
}

// Without a slot nothing is counted, and none is claimed for it. A count, unlike a flag, stays
// right when calls overlap.
void Participation::paintCallBegins() noexcept {
  if (Slot* mine = slot_.load(std::memory_order_acquire)) {
    mine->paintWaits.fetch_add(1, std::memory_order_acq_rel);
  }
}

void Participation::paintCallEnds() noexcept {
  if (Slot* mine = slot_.load(std::memory_order_acquire)) {
    std::uint32_t waits = mine->paintWaits.load(std::memory_order_relaxed);
    // Stops at 0, because a call that began before the slot was held was never counted. Taking 1
    // from 0 would wrap to 4294967295 and show a paint call that never ends. A failed exchange
    // reloads `waits`, so the test is made on the current value.
    while (waits > 0 &&
           !mine->paintWaits.compare_exchange_weak(waits, waits - 1, std::memory_order_acq_rel)) {
    }
  }
}

std::uint32_t Participation::companionsInPaintCall() const noexcept {
  if (layout_ == nullptr) return 0;
  const Slot* mine = slot_.load(std::memory_order_acquire);
  std::uint32_t count = 0;
  for (const Slot& slot : layout_->slots) {
    if (&slot == mine) continue;
    if ((slot.roles.load(std::memory_order_acquire) & participants::kCompanionRole) == 0 ||
        slot.paintWaits.load(std::memory_order_acquire) == 0) {
      continue;
    }
    // A process killed during its paint call leaves its count above 0, so the slot counts only if
    // its owner still runs.
    if (liveProcess(slot) != 0) ++count;
  }
  return count;
}

// Gives the first match in slot order. Unlike companionsInPaintCall it does not leave out this
// instance's own slot.
std::optional<std::uint32_t> Participation::companionTakingPart(
    std::uint32_t processId) const noexcept {
  if (layout_ == nullptr) return std::nullopt;
  for (const Slot& slot : layout_->slots) {
    if ((slot.roles.load(std::memory_order_acquire) & participants::kCompanionRole) == 0) continue;
    if (processId != 0 && processOf(slot.claim.load(std::memory_order_acquire)) != processId) {
      continue;
    }
    if (const std::uint32_t live = liveProcess(slot); live != 0) return live;
  }
  return std::nullopt;
}

// Roles are not looked at: the launch record of any live slot counts, this instance's own
// included.
std::optional<std::uint32_t> Participation::startedProgramRunning() const noexcept {
  if (layout_ == nullptr) return std::nullopt;
  for (const Slot& slot : layout_->slots) {
    if (liveProcess(slot) == 0) continue;
    std::uint32_t startedId = 0;
    std::uint64_t startedStart = 0;
    const bool read = readLaunch(slot.launch, [&] {
      startedId = slot.launch.startedId.load(std::memory_order_relaxed);
      startedStart = slot.launch.startedStart.load(std::memory_order_relaxed);
    });
    // Passes over a record that kept changing, and one without a start time, since a bare id could
    // by now belong to an unrelated program.
    if (!read || startedId == 0 || startedStart == 0) continue;
    const auto running = platform::processStartTime(startedId);
    if (running && *running == startedStart) return startedId;
  }
  return std::nullopt;
}

// Claims a slot when there is none yet, so recording a launch makes this process a participant
// even without a role. Without a record or a free slot the note is dropped silently.
template <typename Write>
void Participation::writeLaunch(Write write) noexcept {
  Slot* mine = ensureSlot();
  if (mine == nullptr) return;
  while (launchWriter_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  LaunchRecord& record = mine->launch;
  // Rounds up to an even number, so the write always runs under an odd one: from 4 it goes to 5
  // and ends at 6; from a leftover 5 it goes to 7 and ends at 8.
  const std::uint32_t even = (record.sequence.load(std::memory_order_relaxed) + 1U) & ~1U;
  record.sequence.store(even + 1, std::memory_order_relaxed);
  // Keeps the field stores from showing before the odd number does; otherwise a reader could
  // accept half-written fields under the old even one.
  std::atomic_thread_fence(std::memory_order_release);
  write(record);
  record.sequence.store(even + 2, std::memory_order_release);
  launchWriter_.store(false, std::memory_order_release);
}

// Leaves the path, refusals and started program of the last search in place, so
// startedProgramRunning still finds a program started earlier.
void Participation::recordRequest(participants::LaunchResult result, std::int64_t value) noexcept {
  writeLaunch([&](LaunchRecord& record) {
    record.result.store(static_cast<std::uint32_t>(result), std::memory_order_relaxed);
    record.value.store(value, std::memory_order_relaxed);
    record.time.store(journal::steadyNanoseconds(), std::memory_order_relaxed);
  });
}

// Replaces the whole record. Passing 0 as the started id therefore also forgets a program that an
// earlier search started.
void Participation::recordSearch(participants::LaunchResult result, std::int64_t value,
                                 const SearchNote& note, std::uint32_t startedId,
                                 std::uint64_t startedStart) noexcept {
  writeLaunch([&](LaunchRecord& record) {
    record.result.store(static_cast<std::uint32_t>(result), std::memory_order_relaxed);
    record.value.store(value, std::memory_order_relaxed);
    record.time.store(journal::steadyNanoseconds(), std::memory_order_relaxed);
    record.startedId.store(startedId, std::memory_order_relaxed);
    record.startedStart.store(startedStart, std::memory_order_relaxed);
    record.refusalCount.store(note.refusalCount, std::memory_order_relaxed);
    record.path.store(note.path);
    // Extra refusals are cut off, and entries past `kept` are overwritten with blanks so that none
    // from an earlier search remains.
    const std::size_t kept = std::min(note.refusals.size(), participants::kRefusalsKept);
    for (std::size_t i = 0; i < participants::kRefusalsKept; ++i) {
      storeRefusal(record.refusals[i], i < kept ? note.refusals[i] : RefusalNote{});
    }
  });
}

std::vector<ParticipantView> readParticipants(const void* memory) {
  std::vector<ParticipantView> views;
  const auto* layout = static_cast<const Layout*>(memory);
  // Checked before any slot is touched, as another layout would put the slots elsewhere. Null
  // gives an empty list too.
  if (layout == nullptr || !layoutFits(layout->header)) return views;
  for (const Slot& slot : layout->slots) {
    const std::uint32_t processId = liveProcess(slot);
    if (processId == 0) continue;
    ParticipantView view;
    view.processId = processId;
    // Bits other than the two known roles are masked out of the view.
    view.roles = slot.roles.load(std::memory_order_acquire) &
                 (participants::kHostRole | participants::kCompanionRole);
    view.inPaintCall = slot.paintWaits.load(std::memory_order_acquire) != 0;
    view.since = slot.since.load(std::memory_order_relaxed);
    view.program = slot.program.load();
    std::uint64_t startedStart = 0;
    const LaunchRecord& record = slot.launch;
    // When this gives up, the launch fields may be defaults or a mix of two writes; launchChanging
    // tells the caller not to rely on them.
    view.launchChanging = !readLaunch(record, [&] {
      view.launchResult =
          static_cast<participants::LaunchResult>(record.result.load(std::memory_order_relaxed));
      view.launchTime = record.time.load(std::memory_order_relaxed);
      view.launchValue = record.value.load(std::memory_order_relaxed);
      view.startedId = record.startedId.load(std::memory_order_relaxed);
      startedStart = record.startedStart.load(std::memory_order_relaxed);
      view.foundPath = record.path.load();
      view.refusalCount = record.refusalCount.load(std::memory_order_relaxed);
      // An earlier try may have filled the list already.
      view.refusals.clear();
      // The stored count can exceed the entries kept, so the loop stops at the array's end while
      // the view still reports the full count.
      for (std::size_t i = 0;
           i < std::min<std::size_t>(view.refusalCount, participants::kRefusalsKept); ++i) {
        const auto& refusal = record.refusals[i];
        view.refusals.push_back(RefusalNote{refusal.why.load(std::memory_order_relaxed),
                                            refusal.owner.load(std::memory_order_relaxed),
                                            refusal.group.load(std::memory_order_relaxed),
                                            refusal.mode.load(std::memory_order_relaxed),
                                            refusal.path.load()});
      }
    });
    // startedId stays in the view after the program has ended; startedRuns tells whether that same
    // program, by its start time, still runs.
    if (view.startedId != 0 && startedStart != 0) {
      const auto running = platform::processStartTime(view.startedId);
      view.startedRuns = running && *running == startedStart;
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace zemcom
