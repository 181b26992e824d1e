// A named object's file in the objects directory, and the one rule every such file must meet
// before anything of it is read or mapped: a regular file, reached without a link, of this
// user, of mode 0600, and of the object's size where that is known. An open that finds the
// rule broken refuses the object and says which part (FileProblem); so does every look at an
// object's file, by the library and by the inspector alike.
//
// Opening a named object: a regular file of a fixed size, mapped shared, with a shared lock on
// it held for as long as this process holds the object.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

#include "platform/platform.h"
#include "unique_fd.h"

namespace zemcom::platform::linux_os {

// The first part of the rule that a file breaks.
enum class FileProblem {
  none,
  missing,     // nothing of that name
  link,        // a symbolic link
  notRegular,  // a folder, a FIFO, a device
  otherOwner,  // a file of another user
  wrongMode,   // a mode other than 0600
  wrongSize,   // another size than the object's
  unreadable,  // the system refused to open it or to tell its status (`error`)
};

// An object's file as it was found: the descriptor (valid unless the open failed), its status
// and what it breaks of the rule.
struct NamedFile {
  UniqueFd fd;
  struct stat status {};
  FileProblem problem = FileProblem::none;
  int error = 0;                 // the system's error, for `unreadable`
  std::size_t expectedSize = 0;  // the object's size, for `wrongSize`

  [[nodiscard]] bool acceptable() const { return problem == FileProblem::none; }
  // Adds the size to the rule: a file of another size becomes `wrongSize`. True when the file
  // is acceptable with it.
  bool requireSize(std::size_t size);
};

enum class FileAccess {
  readOnly,  // a look, or a read-only view
  create,    // read and write, created with mode 0600 (whatever the umask) when absent
};

// Opens `name` in the directory and judges it by the rule (the size aside). Never follows a
// link and never blocks on a planted FIFO. A file that breaks the rule is closed again; its
// status stays, for the reason.
[[nodiscard]] NamedFile openObjectFile(int directoryFd, std::string_view name, FileAccess access);

// One line for people on what `file` breaks, for example "/home/ann/.zemcom/ZemStartExtDraw
// has mode 0644, not 0600".
void appendProblem(const NativeNamespace& ns, std::string_view name, const NamedFile& file,
                   ReasonText& out);
// One line for people on a step that failed on the object's file with the system's `error`,
// for example "/home/ann/.zemcom/ZemcomJournal cannot be mapped: Cannot allocate memory".
void appendFailedStep(const NativeNamespace& ns, std::string_view name, std::string_view step,
                      int error, ReasonText& out);
// The reason an open gives when the directory's creation lock could not be had in time.
void appendCreationLockBusy(const NativeNamespace& ns, ReasonText& out);

// Whether some process holds the object of this open file (its shared lock). Ask it under the
// creation lock, under which every open is made.
enum class Holding { held, notHeld, unknown };
[[nodiscard]] Holding holdingOf(int fd);

// Creates or opens `name`. When no process holds it, the file is emptied to `size` zero bytes
// and `initialise` runs on its memory before the object becomes visible to others (all opens
// are serialised by a lock on the directory). Refuses what breaks the rule above; an object
// that no process holds is made new whatever its size. On failure nothing stays open and `why`
// says which step failed.
struct OpenedFile {
  int fd = -1;  // holds the shared lock; close-on-exec
  void* address = nullptr;
  bool isNew = false;
};
[[nodiscard]] bool openNamedFile(const NativeNamespace& ns, std::string_view name, std::size_t size,
                                 InitialiseFn initialise, OpenedFile& out, ReasonText& why);

// What an open does with the object's file while it has it to itself (under the creation lock),
// called with the descriptor, whether the object is new (nobody held it: whatever the file
// holds is an earlier generation's), the file's size and where to say why it refuses; false
// refuses the object. A callable reference that does not own or allocate.
class FileContents {
 public:
  template <typename F>
  explicit FileContents(F& f)
      : object_(&f), call_([](void* o, int fd, bool isNew, std::size_t fileSize, ReasonText& why) {
          return (*static_cast<F*>(o))(fd, isNew, fileSize, why);
        }) {}
  bool operator()(int fd, bool isNew, std::size_t fileSize, ReasonText& why) const {
    return call_(object_, fd, isNew, fileSize, why);
  }

 private:
  void* object_;
  bool (*call_)(void*, int, bool, std::size_t, ReasonText&);
};

// Opens `name` as openNamedFile does, with the same checks and the same lifetime, but leaves
// the file's contents to `contents`. The descriptor that holds the shared lock goes to
// `heldFd`; on failure nothing of this function's stays open (what `contents` made is its own).
[[nodiscard]] bool holdNamedFile(const NativeNamespace& ns, std::string_view name,
                                 const FileContents& contents, int& heldFd, bool& isNew,
                                 ReasonText& why);

// Unmaps and closes; the lock goes with the descriptor.
void closeNamedFile(int fd, void* address, std::size_t size);

}  // namespace zemcom::platform::linux_os
