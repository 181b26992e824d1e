// What only the Win32 backend has to show: the library's objects are the kernel objects under
// their exact names in the session's namespace, so a peer built elsewhere, calling the Win32 API
// itself, meets them; new blocks are serialised by the library's creation lock; and a page that
// cannot be read is refused even where ReadProcessMemory would read through its protection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "exchange/settings.h"
#include "platform/creation_wait_budget.h"
#include "platform/win32/unique_handle.h"
#include "state/instance.h"
#include "support/isolated_objects.h"
#include "support/timing.h"
#include "support/windows_api.h"

namespace zemcom {
namespace {

using NativeObjectsTest = test::IsolatedObjects;
using platform::Milliseconds;
using platform::WaitResult;
using platform::win32::UniqueHandle;

TEST_F(NativeObjectsTest, PeerUsingTheApiMeetsTheSameObjects) {
  auto instance = Instance::attach();
  ASSERT_TRUE(instance);
  // A value that differs from the start value of -1, so reading 12 through the peer's view shows
  // that both sides use the same memory.
  settings::setVolume(*instance, 12);

  UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, L"zemdllmemfilemap"));
  ASSERT_TRUE(mapping);
  // A length of 0 maps the whole section. The block is copied out before the view is unmapped, so
  // the checks below do not touch released memory.
  const void* view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  StatusBlock seen;
  std::memcpy(&seen, view, sizeof seen);
  ::UnmapViewOfFile(view);
  EXPECT_EQ(seen.moduleVersion, ZEM_MODULE_VERSION);
  EXPECT_EQ(seen.volume, 12);

  // Pairs a kernel name with the instance's own event. The reference owns nothing and is valid
  // while the instance lives.
  struct Named {
    const wchar_t* name;
    platform::Event& event;
  };
  for (const Named& named : {Named{L"ZemStartExtDraw", instance->paintStartEvent()},
                             Named{L"ZemFinishExtDraw", instance->paintFinishEvent()},
                             Named{L"TarvexHandlerStart", instance->handlerStartEvent()},
                             Named{L"TarvexHandlerFinish", instance->handlerFinishEvent()}}) {
    UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, named.name));
    ASSERT_TRUE(event) << "no event named " << testing::PrintToString(std::wstring(named.name));
    ::SetEvent(event.get());
    // The event was set through the peer's handle. A wait of 0 ms on the library's handle succeeds
    // only if both lead to one kernel object.
    EXPECT_EQ(named.event.wait(Milliseconds(0)), WaitResult::signalled);
  }

  UniqueHandle mutex(
      ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, L"MUTEXPROTECTHXLISTZEM"));
  ASSERT_TRUE(mutex);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  // A Win32 mutex belongs to a thread, and its owner can take it again without waiting. The peer
  // therefore needs a thread of its own, which also has to do the release.
  std::thread peer([&] {
    ::WaitForSingleObject(mutex.get(), INFINITE);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::ReleaseMutex(mutex.get());
  });
  while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(instance->listMutex().lock(Milliseconds(20))) << "the peer holds the list lock";
  release = true;
  // After the join the mutex has certainly been released, so the next lock can ask for it with no
  // waiting time.
  peer.join();
  EXPECT_TRUE(instance->listMutex().lock(Milliseconds(0)));
  instance->listMutex().unlock();
}

TEST_F(NativeObjectsTest, BlockThatAPeerCreatedGetsNoStartValues) {
  // Memory backed by the page file starts as zeros. As the block already exists when attach runs,
  // volume must stay 0 and not become -1, and the version must stay 0 too.
  UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            sizeof(StatusBlock), L"zemdllmemfilemap"));
  ASSERT_TRUE(mapping);
  auto instance = Instance::attach();
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->block().volume, 0) << "an existing block is taken as it is";
  EXPECT_EQ(instance->block().moduleVersion, 0U);
}

// A thread of this process that holds the library's creation lock until released, standing for
// a process that holds it right now (or stopped while it did).
class CreationLockHolder {
 public:
  CreationLockHolder()
      : thread_([this] {
          // TRUE gives ownership only if this call creates the mutex, so a holder has to be made
          // while no other handle to the name is open. The handle is closed when the thread ends.
          UniqueHandle lock(::CreateMutexW(nullptr, TRUE, L"ZemcomCreationLock"));
          // Set only once the mutex is owned. The constructor waits for it, so the lock is held by
          // the time a test goes on.
          locked_ = true;
          while (!release_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ::ReleaseMutex(lock.get());
        }) {
    while (!locked_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread works on this object's flags through its captured pointer, so the object must not
  // be copied.
  CreationLockHolder(const CreationLockHolder&) = delete;
  CreationLockHolder& operator=(const CreationLockHolder&) = delete;
  ~CreationLockHolder() { release(); }

  // May be called more than once: a joined thread is no longer joinable, so the destructor's call
  // after an explicit release does nothing. On return the mutex is released and its handle closed.
  void release() {
    release_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> locked_{false};
  std::atomic<bool> release_{false};
  // Declared last because members are initialised in this order: the thread starts at once and
  // reads both flags, which must exist by then.
  std::thread thread_;
};

TEST_F(NativeObjectsTest, AttachWaitsForAnotherProcessCreatingTheBlock) {
  CreationLockHolder creator;
  std::atomic<bool> attached{false};
  std::unique_ptr<Instance> instance;
  std::thread loader([&] {
    instance = Instance::attach();
    attached = true;
  });
  // Gives the loader ample time to get through if it did not wait for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(attached) << "attach must wait for the creator";
  creator.release();
  // The join comes before instance is read, since the loader's thread writes it.
  loader.join();
  ASSERT_TRUE(instance);
  // The holder had only the lock and no block, so attach created the block itself and gave it the
  // start value -1.
  EXPECT_EQ(instance->block().volume, -1);
}

TEST_F(NativeObjectsTest, AttachGivesUpAfterItsOneBoundWhileTheCreationLockStaysHeld) {
  CreationLockHolder holder;
  const auto start = std::chrono::steady_clock::now();
  // createForProcess builds the instance in memory that the caller provides, hence the size and
  // alignment of Instance. After a null result there is nothing in it to destroy.
  alignas(Instance) std::byte storage[sizeof(Instance)];
  Instance* instance = Instance::createForProcess(storage, false);
  // Measured before the release, so the time for joining the holder's thread does not count.
  const auto took = std::chrono::steady_clock::now() - start;
  holder.release();
  EXPECT_EQ(instance, nullptr) << "the load fails, as the entry routine then answers FALSE";
  EXPECT_GE(took, platform::kCreationWaitBudget);
  // The block and then the journal each waited 5000 ms before.
  EXPECT_LT(took, platform::kCreationWaitBudget + test::kShortLateAllowance)
      << "the load waited more than its one bound";
  EXPECT_TRUE(Instance::attach()) << "loads once the lock is free";
}

// The creation lock's name taken by an object of another kind: no attempt can take the lock,
// and that refusal costs the load its one bound, as a lock held throughout would.
TEST_F(NativeObjectsTest, CreationLockNameTakenByAnotherKindOfObjectFailsTheLoadAtItsBound) {
  // Kernel objects of all kinds share one set of names, so creating or opening a mutex under a
  // semaphore's name fails at once instead of waiting.
  UniqueHandle squatter(::CreateSemaphoreW(nullptr, 0, 1, L"ZemcomCreationLock"));
  ASSERT_TRUE(squatter);
  const auto start = std::chrono::steady_clock::now();
  alignas(Instance) std::byte storage[sizeof(Instance)];
  Instance* instance = Instance::createForProcess(storage, false);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(instance, nullptr);
  EXPECT_GE(took, platform::kCreationWaitBudget) << "a refusal is a time-out, after its time";
  EXPECT_LT(took, platform::kCreationWaitBudget + test::kShortLateAllowance);
  // Assigning an empty handle closes the semaphore. That was the last handle to it, so the name is
  // free again.
  squatter = UniqueHandle();
  EXPECT_TRUE(Instance::attach()) << "loads once the name is free";
}

TEST_F(NativeObjectsTest, AbandonedCreationLockDoesNotBlockLoading) {
  std::thread creator([] {
    // Ends holding the lock, as a process that died while creating a block.
    ::CreateMutexW(nullptr, TRUE, L"ZemcomCreationLock");
  });
  // The mutex counts as abandoned only once its owner has ended. The next wait then still gets
  // ownership, with a result that says so.
  creator.join();
  auto instance = Instance::attach();
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->block().moduleVersion, ZEM_MODULE_VERSION);
}

TEST_F(NativeObjectsTest, NameTakenByAnotherKindOfObjectFailsAttachAndLeavesNothingOpen) {
  // Only this one name is taken, so the other objects of an attach can still be opened. A name
  // exists while a handle to it is open, so the look-ups below show whether the failed attach
  // closed what it had.
  UniqueHandle squatter(::CreateSemaphoreW(nullptr, 0, 1, L"TarvexHandlerFinish"));
  ASSERT_TRUE(squatter);
  EXPECT_FALSE(Instance::attach());
  UniqueHandle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, L"zemdllmemfilemap"));
  EXPECT_FALSE(mapping) << "the failed attach left the block open";
  UniqueHandle event(::OpenEventW(SYNCHRONIZE, FALSE, L"ZemStartExtDraw"));
  EXPECT_FALSE(event) << "the failed attach left an event open";
}

// The reason comes from the call that failed, with the error it left behind.
TEST_F(NativeObjectsTest, RefusedOpensSayWhatTheSystemAnswered) {
  UniqueHandle squatter(::CreateSemaphoreW(nullptr, 0, 1, L"ZemcomTakenName"));
  ASSERT_TRUE(squatter);
  auto ns = platform::ObjectNamespace::openDefault();
  ASSERT_TRUE(ns);
  // The mapping's callback has nothing to do here, as the open is refused.
  auto nothing = [](void*) {};
  // One text for all three kinds: the reason names the object and the conflict, not the kind that
  // was asked for.
  const std::string taken =
      "the object \"ZemcomTakenName\" cannot be created or opened in the session's default "
      "object namespace: the name is taken by an object of another kind";
  auto event = platform::Event::open(*ns, "ZemcomTakenName");
  ASSERT_FALSE(event);
  EXPECT_EQ(event.reason(), taken);
  auto mutex = platform::NamedMutex::open(*ns, "ZemcomTakenName");
  ASSERT_FALSE(mutex);
  EXPECT_EQ(mutex.reason(), taken);
  auto mapping = platform::SharedMapping::open(*ns, "ZemcomTakenName", 64, nothing);
  ASSERT_FALSE(mapping);
  EXPECT_EQ(mapping.reason(), taken);

  // A read-only open never creates the mapping, so a name that nobody holds is an error with a
  // reason of its own.
  auto view = platform::SharedMapping::openExistingReadOnly(*ns, "ZemcomNobodysName", 64);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.reason(),
            "the object \"ZemcomNobodysName\" cannot be opened in the session's default object "
            "namespace: no process holds it");
}

TEST_F(NativeObjectsTest, FaultSafeReadRefusesARecordRunningIntoANoAccessPage) {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  // VirtualAlloc returns a page-aligned address, so adding page or 2 * page lands exactly on the
  // start of the next pages.
  auto* pages = static_cast<unsigned char*>(
      ::VirtualAlloc(nullptr, 3 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(pages + 2 * page, page, PAGE_NOACCESS, &old));
  // Fills just the first two pages; writing into the third would fault.
  std::memset(pages, 0x5A, 2 * page);

  unsigned char copy[81];
  // Of the 81 bytes, 40 lie at the end of the first page and 41 at the start of the second.
  // Checking copy[80] then shows that the read got to its last byte.
  EXPECT_TRUE(platform::faultSafeRead(copy, pages + page - 40, sizeof copy))
      << "a record across two readable pages";
  EXPECT_EQ(copy[80], 0x5A);
  // Here the first 40 bytes are readable and the other 41 are not. The read as a whole must be
  // refused, just like the next one, which starts inside the protected page.
  EXPECT_FALSE(platform::faultSafeRead(copy, pages + 2 * page - 40, sizeof copy));
  EXPECT_FALSE(platform::faultSafeRead(copy, pages + 2 * page, sizeof copy));
  ::VirtualFree(pages, 0, MEM_RELEASE);
}

TEST_F(NativeObjectsTest, ClosingAHandleKeepsTheLastError) {
  UniqueHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(event);
  ::SetLastError(ERROR_ALREADY_EXISTS);
  // Creating calls report an object that already existed through the last error, so closing some
  // other handle in between must not overwrite it.
  event.reset();
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Win32 calls report failure with either of these values, depending on the call, so both count
  // as no handle.
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(UniqueHandle(nullptr).valid());
}

}  // namespace
}  // namespace zemcom
