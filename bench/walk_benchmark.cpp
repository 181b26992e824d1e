// The locator's folder walk over a generated tree of about 100,000 entries, beside
// `find <root> -iname tarvex.exe -print -quit` on the same tree. The tree holds no match, so
// both walk all of it. Both are timed by the wall clock: find runs in a process of its own.
// The locator runs as a host in the tree's root would: a search that finds nothing walks the
// tree once in each of its two passes, and the time given is that of one pass.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/launch_support.h"

extern char** environ;

namespace {

constexpr int kTopFolders = 10;
constexpr int kMidFolders = 10;
constexpr int kLeafFolders = 10;
constexpr int kFilesPerLeaf = 98;
constexpr int kFilesPerUpperFolder = 8;

void makeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// Names of the usual kinds, a few of them ".exe" in any case, none of them the companion.
std::string fileName(int i) {
  switch (i % 7) {
    case 0:
      return "setup_" + std::to_string(i) + ".exe";
    case 1:
      return "README_" + std::to_string(i) + ".TXT";
    case 2:
      return "Tarvex_" + std::to_string(i) + ".EXE";
    default:
      return "photo_" + std::to_string(i) + ".jpg";
  }
}

void addFiles(const std::string& folder, int count, long& entries) {
  for (int i = 0; i < count; ++i) makeFile(folder + "/" + fileName(i));
  entries += count;
}

long buildTree(const std::string& root) {
  long entries = 0;
  addFiles(root, kFilesPerUpperFolder, entries);
  for (int t = 0; t < kTopFolders; ++t) {
    const std::string top = root + "/Top" + std::to_string(t);
    ::mkdir(top.c_str(), 0755);
    addFiles(top, kFilesPerUpperFolder, entries);
    for (int m = 0; m < kMidFolders; ++m) {
      const std::string mid = top + "/mid_" + std::to_string(m);
      ::mkdir(mid.c_str(), 0755);
      addFiles(mid, kFilesPerUpperFolder, entries);
      for (int l = 0; l < kLeafFolders; ++l) {
        const std::string leaf = mid + "/Leaf " + std::to_string(l);
        ::mkdir(leaf.c_str(), 0755);
        addFiles(leaf, kFilesPerLeaf, entries);
      }
    }
  }
  return entries + long{kTopFolders} * (1 + kMidFolders * (1 + kLeafFolders));
}

std::u16string deviceOf(const std::string& posix) {
  std::u16string out;
  for (const char c : posix) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

void locatorWalk(benchmark::State& state, const std::string& root, long entries) {
  const std::u16string deviceRoot = deviceOf(root);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool found = zemcom::test::locateFromFolder(deviceRoot) != nullptr;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count() / 2);  // two passes, one walk of the tree each
    if (found) state.SkipWithError("the tree holds no match");
  }
  state.SetItemsProcessed(state.iterations() * entries);
}

void findIname(benchmark::State& state, const std::string& root, long entries) {
  std::string rootArg = root;
  char find[] = "find", iname[] = "-iname", target[] = "tarvex.exe", print[] = "-print",
       quit[] = "-quit";
  char* argv[] = {find, rootArg.data(), iname, target, print, quit, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start find");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("find failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetItemsProcessed(state.iterations() * entries);
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/zemcom-walk-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string root = pattern;
  const long entries = buildTree(root);
  std::printf("tree: %s, %ld entries\n", root.c_str(), entries);

  benchmark::RegisterBenchmark("walk/locator", locatorWalk, root, entries)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("walk/find_iname", findIname, root, entries)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  ::nftw(
      root.c_str(), [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); },
      16, FTW_DEPTH | FTW_PHYS);
  return 0;
}
