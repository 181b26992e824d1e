// The launch services of the real system: the platform's folders and programs, wrapped.
#include "platform/launch_services.h"

#include <cstddef>
#include <new>

namespace zemcom::platform {
namespace {

class SystemProgram final : public LaunchServices::Program {
 public:
  explicit SystemProgram(FoundProgram program) : program_(std::move(program)) {}
  [[nodiscard]] const std::u16string& devicePath() const override { return program_.devicePath(); }
  [[nodiscard]] const FoundProgram& found() const { return program_; }

 private:
  FoundProgram program_;
};

std::unique_ptr<LaunchServices::Program> wrapped(std::optional<FoundProgram> program) {
  if (!program) return nullptr;
  return std::make_unique<SystemProgram>(std::move(*program));
}

class SystemFolder final : public LaunchServices::Folder {
 public:
  explicit SystemFolder(SearchFolder folder) : folder_(std::move(folder)) {}

  static std::unique_ptr<Folder> wrap(std::optional<SearchFolder> folder) {
    if (!folder) return nullptr;
    return std::make_unique<SystemFolder>(std::move(*folder));
  }

  bool list(FolderEntrySink& sink) override { return folder_.list(sink); }
  std::unique_ptr<Folder> openSubFolder(std::u16string_view name) override {
    return wrap(folder_.openSubFolder(name));
  }
  std::unique_ptr<LaunchServices::Program> openProgram(std::u16string_view name) override {
    return wrapped(folder_.openProgram(name));
  }

 private:
  SearchFolder folder_;
};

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
    return SystemFolder::wrap(SearchFolder::openRoot(folder, &refusals));
  }
  std::unique_ptr<Program> openFixedProgram(std::u16string_view root,
                                            std::u16string_view pathBelowRoot,
                                            RefusalSink& refusals) override {
    auto folder = SearchFolder::openRoot(root, &refusals);
    if (!folder) return nullptr;
    return wrapped(folder->openProgram(pathBelowRoot));
  }
  bool fileNamesIgnoreLetterCase() override { return platform::fileNamesIgnoreLetterCase(); }
  std::u16string executablePath() override { return platform::executablePath(); }
  bool windowExists(std::u16string_view title) override { return platform::windowExists(title); }
  std::unique_ptr<Started> startProgram(Program& program, std::u16string_view argument) override {
    // Only programs that these services gave out come back here.
    auto started = platform::startProgram(static_cast<SystemProgram&>(program).found(), argument);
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
