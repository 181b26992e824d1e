// The real side of the launch seam: the backend's folders and programs as they are, and its
// start of a program under a watch.
#include "platform/launch_seam.h"

#include <cstddef>
#include <new>

namespace zemcom::platform {
namespace {

class SystemStarted final : public LaunchServices::Started {
 public:
  explicit SystemStarted(StartedProgram started) : started_(std::move(started)) {}
  [[nodiscard]] std::uint32_t processId() const override { return started_.processId(); }
  [[nodiscard]] std::optional<std::uint32_t> awaitEnd(std::chrono::milliseconds timeout) override {
    return started_.awaitEnd(timeout);
  }

 private:
  StartedProgram started_;
};

class SystemLaunchServices final : public LaunchServices {
 public:
  std::unique_ptr<Folder> openRoot(std::u16string_view folder, RefusalSink& refusals) override {
    return openSearchRoot(folder, &refusals);
  }
  std::unique_ptr<Program> openFixedProgram(std::u16string_view root,
                                            std::u16string_view pathBelowRoot,
                                            RefusalSink& refusals) override {
    auto folder = openSearchRoot(root, &refusals);
    if (!folder) return nullptr;
    return folder->openProgram(pathBelowRoot);
  }
  bool fileNamesIgnoreLetterCase() override { return platform::fileNamesIgnoreLetterCase(); }
  std::u16string executablePath() override { return platform::executablePath(); }
  bool windowExists(std::u16string_view title) override { return platform::windowExists(title); }
  std::unique_ptr<Started> startProgram(Program& program, std::u16string_view argument) override {
    auto started = platform::startProgram(program, argument);
    if (!started) return nullptr;
    return std::make_unique<SystemStarted>(std::move(*started));
  }
};

}  // namespace

LaunchServices& systemLaunchServices() {
  // Holds no state, so sharing one between every instance and thread is safe. Built in storage
  // of its own and never destroyed: the launcher thread that host start leaves running may
  // still use it while the process's static objects are torn down at exit.
  alignas(SystemLaunchServices) static std::byte storage[sizeof(SystemLaunchServices)];
  static SystemLaunchServices* const services = new (storage) SystemLaunchServices();
  return *services;
}

}  // namespace zemcom::platform
