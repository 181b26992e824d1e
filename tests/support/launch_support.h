// The launcher's real services as tests use them: an executable said to live in a tree of the
// test's, the search that such a host would run, and a program named by its device path found
// as the search would find it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/companion_locator.h"
#include "platform/launch_primitives.h"
#include "platform/launch_seam.h"

namespace zemcom::test {

// The real folders and programs; the executable lives where the test says; no window exists;
// a start is only recorded (by the path of the program that would have run).
class ServicesWithExecutable : public platform::LaunchServices {
 public:
  explicit ServicesWithExecutable(std::u16string executable) : executable_(std::move(executable)) {}
  std::unique_ptr<Folder> openRoot(std::u16string_view folder,
                                   platform::RefusalSink& refusals) override {
    return platform::systemLaunchServices().openRoot(folder, refusals);
  }
  std::unique_ptr<Program> openFixedProgram(std::u16string_view root, std::u16string_view below,
                                            platform::RefusalSink& refusals) override {
    return platform::systemLaunchServices().openFixedProgram(root, below, refusals);
  }
  bool fileNamesIgnoreLetterCase() override {
    return platform::systemLaunchServices().fileNamesIgnoreLetterCase();
  }
  std::u16string executablePath() override { return executable_; }
  bool windowExists(std::u16string_view) override { return false; }
  std::unique_ptr<Started> startProgram(Program& program, std::u16string_view) override {
    starts.push_back(program.devicePath());
    return nullptr;
  }

  std::vector<std::u16string> starts;

 private:
  std::u16string executable_;
};

// The real services of the running program, which record the roots the search opens and open
// none of them, so that nothing is walked.
class RootsOnlyServices final : public ServicesWithExecutable {
 public:
  RootsOnlyServices() : ServicesWithExecutable(platform::executablePath()) {}
  std::unique_ptr<Folder> openRoot(std::u16string_view folder, platform::RefusalSink&) override {
    roots.emplace_back(folder);
    return nullptr;
  }
  std::vector<std::u16string> roots;
};

// Every refusal of the trust rule that a search met, as "<path>: <reason>".
class RefusalList final : public platform::RefusalSink {
 public:
  void refused(const platform::Refusal& refusal) override {
    lines.push_back(std::string(refusal.path) + ": " +
                    std::string(platform::distrustName(refusal.why)));
  }
  std::vector<std::string> lines;
};

// Locates the companion as a host whose executable lies in `folder` (a device path) would: the
// fixed install paths, then the tree of `folder` and the storage roots (which a test machine
// does not have), in both passes. Starts nothing. Refusals go to `refusals` when given.
inline launcher::FoundCompanion locateFromFolder(std::u16string folder,
                                                 platform::RefusalSink* refusals = nullptr) {
  if (folder.empty() || folder.back() != u'\\') folder.push_back(u'\\');
  ServicesWithExecutable services(folder + u"host");
  return launcher::CompanionLocator(services, refusals).locate();
}

// The program at `devicePath`: its folder opened as a root of the search, the file from there.
inline std::unique_ptr<platform::LaunchServices::Program> programAt(
    std::u16string_view devicePath) {
  const std::size_t slash = devicePath.rfind(u'\\');
  if (slash == std::u16string_view::npos) return nullptr;
  auto folder = platform::openSearchRoot(devicePath.substr(0, slash + 1));
  if (!folder) return nullptr;
  return folder->openProgram(devicePath.substr(slash + 1));
}

}  // namespace zemcom::test
