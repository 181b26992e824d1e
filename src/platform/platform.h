// The thin platform layer: named shared memory, named auto-reset events, a named mutex with a
// timed lock, sleep, threads and a fault-safe read. Everything that is the library's behaviour
// lives above this header. What the classes promise is written here once, and kept by portable
// code in this folder (time-outs, retries, moves, closing) over the small hooks of one backend
// (backend.h: linux/ or win32/, one per build), which only turn single operations into system
// calls.
//
// This header must stay free of operating-system headers. Each backend supplies "native.h"
// with the few plain members its handles need; the build puts the right one on the path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "native.h"
#include "platform/owned_native.h"

namespace zemcom::platform {

// How each class below lets go of its backend's native record (the backend defines these).
namespace backend {
void closeNamespace(NativeNamespace& ns) noexcept;
void closeMapping(NativeMapping& mapping) noexcept;
// As closeMapping, but leaves private zero memory at the view's address where the system can.
void retireMapping(NativeMapping& mapping) noexcept;
void closeEvent(NativeEvent& event) noexcept;
void closeMutex(NativeMutex& mutex) noexcept;
void closeProcessIdCell(NativeProcessIdCell& cell) noexcept;
}  // namespace backend

using Milliseconds = std::chrono::milliseconds;

// Every timed operation below (Event::wait, NamedMutex::lock) keeps one contract on every
// backend: it never ends before its time-out without success; a wait that the system ends early
// (a signal, a timer tick) is made again for what remains; and one that the system refuses is
// reported as a time-out, and only after its time has passed, never as success. So a caller
// that repeats timed operations never spins, and cannot tell a refusal from a peer that keeps
// the object busy: both cost the caller the time it chose to give. A time-out of 0 makes one
// attempt without waiting.

// The outcome of a timed wait.
enum class WaitResult { signalled, timeout };

// A callable reference that does not own or allocate (for initialisers run once at creation).
class InitialiseFn {
 public:
  template <typename F>
  InitialiseFn(F& f)
      : object_(&f), call_([](void* o, void* memory) { (*static_cast<F*>(o))(memory); }) {}
  void operator()(void* memory) const { call_(object_, memory); }

 private:
  void* object_;
  void (*call_)(void*, void*);
};

// One line for people saying why something could not be set up, for example "objects
// directory /home/ann/.zemcom (location rule: the home folder, from $HOME): owned by uid 1001,
// not by this user". Of fixed capacity, so that making one never allocates and so can never
// fail; a longer text is cut. Copy it into a buffer of your own with view().
class ReasonText {
 public:
  static constexpr std::size_t kCapacity = 384;

  ReasonText& append(std::string_view text) noexcept;
  ReasonText& appendNumber(std::uint64_t value) noexcept;
  // A file mode as four octal digits ("0755").
  ReasonText& appendMode(unsigned mode) noexcept;
  // A 32-bit word as "0x" and eight hexadecimal digits ("0x5A43540A").
  ReasonText& appendHex(std::uint32_t value) noexcept;

  [[nodiscard]] std::string_view view() const noexcept { return {text_, length_}; }
  [[nodiscard]] bool empty() const noexcept { return length_ == 0; }

 private:
  char text_[kCapacity] = {};
  std::size_t length_ = 0;
};

// What opening a named object (or the objects place) gave: the object, or the reason why it
// could not be opened, written by the step that failed (which check, on which file, with the
// system's own error), never found out afterwards. Never both. Reads like a std::optional<T>,
// and turns into one.
template <typename T>
class Opening {
 public:
  static Opening opened(T object) noexcept {
    Opening result;
    result.object_.emplace(std::move(object));
    return result;
  }
  static Opening failed(const ReasonText& reason) noexcept {
    Opening result;
    result.reason_ = reason;
    // A reason is never empty, so that an empty one always means "opened".
    if (result.reason_.empty()) result.reason_.append("it could not be opened");
    return result;
  }

  [[nodiscard]] explicit operator bool() const noexcept { return object_.has_value(); }
  [[nodiscard]] T& operator*() noexcept { return *object_; }
  [[nodiscard]] const T& operator*() const noexcept { return *object_; }
  [[nodiscard]] T* operator->() noexcept { return &*object_; }
  [[nodiscard]] const T* operator->() const noexcept { return &*object_; }
  // Empty when the object was opened.
  [[nodiscard]] std::string_view reason() const noexcept { return reason_.view(); }

  // For callers that keep only the object.
  // NOLINTNEXTLINE(google-explicit-constructor)
  operator std::optional<T>() && noexcept { return std::move(object_); }

 private:
  Opening() = default;
  std::optional<T> object_;
  ReasonText reason_;
};

class ObjectNamespace;
// The objects place: which check failed, on which folder, under which location rule.
using NamespaceOpening = Opening<ObjectNamespace>;

// Where the named objects live for this user. Opening it checks that nobody else can reach
// into it; every named object below is opened through one.
class ObjectNamespace {
 public:
  // The user's default place. On Linux: $XDG_RUNTIME_DIR/zemcom when XDG_RUNTIME_DIR is set;
  // otherwise /run/user/<uid>/zemcom when /run/user/<uid> is the user's own folder of mode
  // 0700; otherwise .zemcom in the user's home folder. Never throws: a failure, running out of
  // memory included, gives its reason.
  static NamespaceOpening openDefault() noexcept;

  ObjectNamespace(ObjectNamespace&&) noexcept = default;
  ObjectNamespace& operator=(ObjectNamespace&&) noexcept = default;

  // Made by the backend from what it opened.
  explicit ObjectNamespace(NativeNamespace native) noexcept : native_(std::move(native)) {}

  // A readable description of where the objects live (for tools and messages).
  [[nodiscard]] std::string describe() const;

  // What lies under an object's name right now. Opens nothing and creates nothing.
  enum class ObjectState {
    absent,    // nothing of that name
    held,      // an object: some process holds it
    leftOver,  // a file that nobody holds: the next open makes a new object of it
    unusable,  // something that no open would accept (another owner, another kind of file)
  };
  [[nodiscard]] ObjectState objectState(std::string_view name) const;
  // True when an object of this name is held by some process right now.
  [[nodiscard]] bool objectExists(std::string_view name) const {
    return objectState(name) == ObjectState::held;
  }
  [[nodiscard]] const NativeNamespace& native() const { return native_.get(); }

 private:
  OwnedNative<NativeNamespace, backend::closeNamespace> native_;
};

// A named mapping backed by memory, alive while some process holds it. When this open creates
// it, it is zero-filled and `initialise` runs on it before any other process can see it.
class SharedMapping {
 public:
  static Opening<SharedMapping> open(const ObjectNamespace& ns, std::string_view name,
                                     std::size_t size, InitialiseFn initialise);
  // As open(), for memory that nobody can take from under this process while it maps it: a
  // peer of the same user that truncates or removes the object's file (Linux) costs the
  // processes that open it afterwards their view, never a fault in one that maps it. Every
  // process must open a given name the same way.
  static Opening<SharedMapping> openFixedSize(const ObjectNamespace& ns, std::string_view name,
                                              std::size_t size, InitialiseFn initialise);
  // Maps an existing mapping without creating one and without becoming a holder of it; the
  // view is read-only. Refused when no process holds a mapping of that name.
  static Opening<SharedMapping> openExistingReadOnly(const ObjectNamespace& ns,
                                                     std::string_view name, std::size_t size);

  SharedMapping(SharedMapping&&) noexcept = default;
  SharedMapping& operator=(SharedMapping&&) noexcept = default;

  [[nodiscard]] void* address() const { return native_.get().address; }
  [[nodiscard]] bool isNew() const { return isNew_; }

  // Lets go of the object now, while threads of this process may still read or write through
  // its address (an unload that a thread is still inside): on Linux they find private zero
  // memory there, which stays until the process ends, instead of a fault. Destroying a
  // mapping unmaps it outright.
  void releaseUnderRunningThreads() noexcept { backend::retireMapping(native_.get()); }

 private:
  SharedMapping(NativeMapping native, bool isNew) : native_(native), isNew_(isNew) {}
  OwnedNative<NativeMapping, backend::closeMapping> native_;
  bool isNew_;
};

// A named auto-reset event. set() releases exactly one waiting thread, or leaves the event
// signalled for the next wait when none waits. A new event starts non-signalled; opening an
// existing one keeps its state.
class Event {
 public:
  static Opening<Event> open(const ObjectNamespace& ns, std::string_view name);
  // An event of the same kind that no other process can reach.
  static std::optional<Event> openPrivate();

  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  void set();
  // Drops a pending signal; a release already given to a waiting thread stays that thread's.
  void reset();
  // Takes the signal: one that is pending, or the next set() while this thread waits, at most
  // `timeout`. A time-out as for every timed operation (above).
  WaitResult wait(Milliseconds timeout);

 private:
  explicit Event(NativeEvent native) : native_(native) {}
  OwnedNative<NativeEvent, backend::closeEvent> native_;
};

// A named mutex, locked with a time-out and unlocked by the thread that locked it; recursive for
// the thread that holds it. When its owner dies while holding it, the next locker obtains it.
class NamedMutex {
 public:
  static Opening<NamedMutex> open(const ObjectNamespace& ns, std::string_view name);
  // A mutex of the same kind that no other process can reach.
  static std::optional<NamedMutex> openPrivate();

  NamedMutex(NamedMutex&&) noexcept = default;
  NamedMutex& operator=(NamedMutex&&) noexcept = default;

  // True when this thread holds the mutex. False when another thread held it for the whole
  // `timeout`, or when the system refused the lock (a peer's garbage in a mutex word): then
  // only after `timeout`, as for every timed operation (above). The exchange relies on that
  // rule: a lock it does not get is a lock that was busy, so the frame, tap or position is
  // given up and the next call tries again; a refusal that returned at once would turn a host
  // that repeats its call into a busy loop.
  [[nodiscard]] bool lock(Milliseconds timeout);
  void unlock();

 private:
  explicit NamedMutex(NativeMutex native) : native_(native) {}
  OwnedNative<NativeMutex, backend::closeMutex> native_;
};

// Sleeps for `duration`, never less, whatever ends a single sleep early.
void sleepFor(Milliseconds duration);

// Writes one line for a developer to the platform's diagnostic channel (the standard error
// stream; on Windows the debugger's output). Allocates nothing.
void writeDiagnostic(std::string_view line);

// The id of this process, as the system's tools show it.
[[nodiscard]] std::uint32_t currentProcessId();

// The same, for code that asks for it on every call (the journal's records): read when it is
// made, and kept in memory that a child made by fork() gets zeroed, so that the child reads its
// own id, not its parent's, with one system call at its first ask and none after. Where the
// system has no such memory, every ask asks the system. The process's fork handler calls
// forgetAfterFork() besides, for a system that accepts the request for such memory and ignores
// it (qemu-user does).
class OwnProcessId {
 public:
  OwnProcessId() noexcept;
  OwnProcessId(const OwnProcessId&) = delete;
  OwnProcessId& operator=(const OwnProcessId&) = delete;

  [[nodiscard]] std::uint32_t get() noexcept;
  // In a child that fork() made: the next get() asks the system.
  void forgetAfterFork() noexcept;

 private:
  OwnedNative<NativeProcessIdCell, backend::closeProcessIdCell> native_;
};
// True while a process with this id exists (a process of another user counts). For a process id
// that a peer recorded: it may have been reused since, so true says "maybe still that process".
[[nodiscard]] bool processExists(std::uint32_t processId);

// Copies `size` bytes from `source` in this process into `destination`. False, with nothing
// read, when any of the source bytes cannot be read (an unmapped or protected page).
[[nodiscard]] bool faultSafeRead(void* destination, const void* source, std::size_t size);

// Runs entry(argument) on a new thread that nobody joins; what it returns is the thread's exit
// code where the platform keeps one (Windows). False when no thread could start.
using ThreadEntry = std::uint32_t (*)(void* argument);
[[nodiscard]] bool startDetachedThread(ThreadEntry entry, void* argument);

}  // namespace zemcom::platform
