#include "started_companions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/launch_primitives.h"
#include "platform/linux/unique_fd.h"

namespace zemcom::sim {
namespace {

// The parent's process id from /proc/<pid>/stat (the field after the state, after the name in
// parentheses, which may hold anything).
pid_t parentOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  const auto close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return -1;
  return static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10));
}

// Whether the process runs with the launcher's argument, as the library starts a companion.
// Read with read(2): a process that ends between the open and the read makes the read fail
// with ESRCH, which a stream buffer read through iterators throws out of (and ended the sim).
bool startedByLibrary(const std::string& pid) {
  const platform::linux_os::UniqueFd file(
      ::open(("/proc/" + pid + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return false;
  std::string line;
  char chunk[512];
  ssize_t got = 0;
  while ((got = ::read(file.get(), chunk, sizeof chunk)) > 0) {
    line.append(chunk, static_cast<std::size_t>(got));
  }
  if (got < 0) return false;
  const auto first = line.find('\0');
  return first != std::string::npos &&
         line.compare(first + 1, std::string::npos, std::string("Start_Silent_POI\0", 17)) == 0;
}

}  // namespace

bool companionWindowShown() {
  for (const std::u16string_view title : {u"Tarvex", u"Kelvo", u"Sorvane"}) {
    if (platform::windowExists(title)) return true;
  }
  return false;
}

bool StartedCompanions::watch() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0; }

std::set<pid_t> StartedCompanions::look() {
  const pid_t self = ::getpid();
  if (DIR* proc = ::opendir("/proc")) {
    while (const dirent* entry = ::readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (parentOf(name) == self && startedByLibrary(name)) {
        known_.insert(static_cast<pid_t>(std::stol(name)));
      }
    }
    ::closedir(proc);
  }
  for (const pid_t pid : known_) reap(pid, WNOHANG);
  return known_;
}

void StartedCompanions::reap(pid_t pid, int options) {
  if (ended_.count(pid) != 0) return;
  int status = 0;
  if (::waitpid(pid, &status, options) != pid) return;
  if (WIFEXITED(status)) ended_[pid] = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ended_[pid] = 128 + WTERMSIG(status);
}

std::map<pid_t, std::optional<int>> StartedCompanions::awaitEnds(
    std::chrono::milliseconds patience) {
  const auto giveUp = std::chrono::steady_clock::now() + patience;
  for (;;) {
    for (const pid_t pid : known_) reap(pid, WNOHANG);
    if (ended_.size() == known_.size() || std::chrono::steady_clock::now() >= giveUp) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<pid_t, std::optional<int>> ends;
  for (const pid_t pid : known_) {
    const auto found = ended_.find(pid);
    ends[pid] = found != ended_.end() ? std::optional<int>(found->second) : std::nullopt;
  }
  return ends;
}

}  // namespace zemcom::sim
