// A named mapping whose memory nobody can shrink: a System V shared memory segment, which keeps
// its size for as long as it exists, found through the object's file. The file is held as every
// object's file is (objects come and go with their holders) and holds only the segment's id.
// The segment is marked for removal as soon as it is made, so it goes when the last process
// that maps it lets go or dies. A peer that truncates or removes the file takes nothing from a
// process that maps the segment: the processes that open the object afterwards go without it.
// (A file mapping truncated under its users faults them with SIGBUS at their next access.)
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "named_file.h"
#include "platform/backend.h"

namespace zemcom::platform {
namespace {

constexpr std::uint32_t kRecordMagic = 0x4D474553U;  // "SEGM"

// What the object's file holds.
struct SegmentRecord {
  std::uint32_t magic = 0;
  std::int32_t id = -1;
  std::uint64_t size = 0;
};
static_assert(sizeof(SegmentRecord) == 16);

bool readRecord(int fd, SegmentRecord& record) {
  ssize_t n = 0;
  do {
    n = ::pread(fd, &record, sizeof record, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof record);
}

bool writeRecord(int fd, const SegmentRecord& record) {
  if (::ftruncate(fd, 0) != 0) return false;
  ssize_t n = 0;
  do {
    n = ::pwrite(fd, &record, sizeof record, 0);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof record);
}

void* attachSegment(int id) {
  void* address = ::shmat(id, nullptr, 0);
  return address == reinterpret_cast<void*>(-1) ? nullptr : address;
}

// Made by this user for this user alone, of the size asked, and going with its last user: not
// a segment of another program that an id in the file happens to name. Asked once attached, when
// the id cannot name another segment any more.
bool isOurSegment(int id, std::size_t size) {
  shmid_ds info{};
  if (::shmctl(id, IPC_STAT, &info) != 0) return false;
  const uid_t user = ::geteuid();
  return info.shm_perm.uid == user && info.shm_perm.cuid == user &&
         (info.shm_perm.mode & 0777U) == 0600U && (info.shm_perm.mode & SHM_DEST) != 0 &&
         info.shm_segsz == size;
}

}  // namespace

std::optional<backend::OpenedMapping> backend::openFixedSizeMapping(const ObjectNamespace& ns,
                                                                    std::string_view name,
                                                                    std::size_t size,
                                                                    InitialiseFn initialise,
                                                                    ReasonText& why) {
  const NativeNamespace& native = ns.native();
  void* address = nullptr;
  auto attach = [&](int fd, bool isNew, std::size_t fileSize, ReasonText& refused) {
    if (isNew) {
      const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0600);
      if (id < 0) {
        linux_os::appendFailedStep(native, name, "cannot get a shared memory segment", errno,
                                   refused);
        return false;
      }
      address = attachSegment(id);
      const int attachError = errno;
      // Marked at once, so that it goes with its last user, also when this process dies before
      // it has written the file.
      ::shmctl(id, IPC_RMID, nullptr);
      if (address == nullptr) {
        linux_os::appendFailedStep(native, name, "cannot attach its segment", attachError, refused);
        return false;
      }
      initialise(address);  // a new segment is zero-filled
      if (!writeRecord(fd, SegmentRecord{kRecordMagic, id, size})) {
        linux_os::appendFailedStep(native, name, "cannot be written", errno, refused);
        return false;
      }
      return true;
    }
    SegmentRecord record;
    if (fileSize != sizeof record || !readRecord(fd, record) || record.magic != kRecordMagic ||
        record.size != size) {
      refused.append(native.path).append("/").append(name);
      refused.append(" does not name a segment of this object's size");
      return false;
    }
    address = attachSegment(record.id);
    if (address == nullptr) {
      linux_os::appendFailedStep(native, name, "names a segment that cannot be attached", errno,
                                 refused);
      return false;
    }
    if (!isOurSegment(record.id, size)) {
      refused.append(native.path).append("/").append(name);
      refused.append(" names a segment that is not this user's object");
      return false;
    }
    return true;
  };
  int fd = -1;
  bool isNew = false;
  if (!linux_os::holdNamedFile(native, name, linux_os::FileContents(attach), fd, isNew, why)) {
    if (address != nullptr) ::shmdt(address);
    return std::nullopt;
  }
  // Let go of as any mapping is (closeMapping): unmapping a segment's view detaches it.
  return OpenedMapping{NativeMapping{fd, address, size}, isNew};
}

}  // namespace zemcom::platform
