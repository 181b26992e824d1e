// Kill points: named places between two steps of an operation on shared state, where the
// fault tests end the process with SIGKILL to show that a death at any step leaves no lasting
// harm. They exist only in the library variant that the fault tests build (ZEMCOM_KILL_POINTS);
// in the library that ships, every kill point compiles to nothing.
//
// In that variant, ZEMCOM_KILL_AT=<name>:<n> in the environment kills the process the n-th time
// (counted from 1, over all threads) that it reaches the kill point <name>; arm() does the same
// from code, armStop() stops the process there instead, and jitter() makes every kill point a place
// where threads may be held up, so that tests meet the rare interleavings.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Every kill point, in the order of the operations they sit in.
#define ZEMCOM_KILL_POINT_LIST(X) \
  X(eventSetEnter)                \
  X(eventSetSignalled)            \
  X(eventSetLocked)               \
  X(eventSetTaken)                \
  X(eventSetWoken)                \
  X(eventSetKept)                 \
  X(eventResetEnter)              \
  X(eventResetDropped)            \
  X(eventWaitEnter)               \
  X(eventWaitLocked)              \
  X(eventWaitOwnsSlot)            \
  X(eventWaitMarked)              \
  X(eventWaitCounted)             \
  X(eventWaitWoken)               \
  X(eventWaitGaveUp)              \
  X(eventWaitUncounted)           \
  X(mutexLockEnter)               \
  X(mutexLocked)                  \
  X(mutexUnlockEnter)             \
  X(mutexUnlocked)                \
  X(requestWritten)               \
  X(requestFinishDropped)         \
  X(requestSignalled)             \
  X(requestWaited)                \
  X(handlerReplyWritten)          \
  X(handlerStartsDropped)         \
  X(handlerReleased)              \
  X(handlerWoken)                 \
  X(handlerCopied)                \
  X(hostPaintLocked)              \
  X(hostPaintRead)                \
  X(hostPaintCounted)             \
  X(hostPaintPublished)           \
  X(hostPaintFinishDropped)       \
  X(hostPaintWoke)                \
  X(hostPaintWaited)              \
  X(hostPaintTimedOut)            \
  X(companionPaintMarked)         \
  X(companionPaintStartsDropped)  \
  X(companionPaintFinished)       \
  X(companionPaintWoken)          \
  X(companionPaintCounted)

namespace zemcom::killpoints {

#define ZEMCOM_KILL_POINT_ENUM(name) name,
enum class KillPoint : unsigned char { ZEMCOM_KILL_POINT_LIST(ZEMCOM_KILL_POINT_ENUM) };
#undef ZEMCOM_KILL_POINT_ENUM

#define ZEMCOM_KILL_POINT_NAME(name) std::string_view(#name),
inline constexpr std::array kKillPointNames = {ZEMCOM_KILL_POINT_LIST(ZEMCOM_KILL_POINT_NAME)};
#undef ZEMCOM_KILL_POINT_NAME

inline constexpr std::size_t kKillPointCount = kKillPointNames.size();

// Ends the process when this kill point is armed and its count has come.
void reach(KillPoint point) noexcept;

// Arms a kill point in this process, as ZEMCOM_KILL_AT does at the first kill point reached
// (for a test process that forks and arms its child).
void arm(KillPoint point, long count) noexcept;

// As arm(), but the process stops itself there (SIGSTOP) instead of dying, as a process that a
// debugger or a job control stop holds between two steps: what it holds stays held until it is
// continued (SIGCONT), and then it goes on with the next step.
void armStop(KillPoint point, long count) noexcept;

// Widens the races between steps: from now on, at every kill point, `perMille` times in a
// thousand the thread sleeps for a random 0 to 300 microseconds (0 turns it off).
void jitter(int perMille) noexcept;

}  // namespace zemcom::killpoints

#if defined(ZEMCOM_KILL_POINTS)
#define ZEMCOM_KILL_POINT(name) ::zemcom::killpoints::reach(::zemcom::killpoints::KillPoint::name)
#else
#define ZEMCOM_KILL_POINT(name) static_cast<void>(0)
#endif
