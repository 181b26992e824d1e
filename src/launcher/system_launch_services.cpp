// The launcher's services over the platform layer, unchanged.
#include "launcher/launch_services.h"

namespace zemcom::launcher {
namespace {

class SystemLaunchServices final : public LaunchServices {
 public:
  bool listFolder(std::u16string_view folder, platform::FolderEntrySink& sink) override {
    return platform::listFolder(folder, sink);
  }
  bool listSubFolder(std::u16string_view folder, platform::FolderEntrySink& sink) override {
    return platform::listSubFolder(folder, sink);
  }
  bool pathExists(std::u16string_view path) override { return platform::pathExists(path); }
  std::u16string executablePath() override { return platform::executablePath(); }
  bool windowExists(std::u16string_view title) override { return platform::windowExists(title); }
  bool startProcess(std::u16string_view path, std::u16string_view argument) override {
    return platform::startProcess(path, argument);
  }
};

}  // namespace

LaunchServices& systemLaunchServices() {
  // Holds no state, so sharing one between every instance and thread is safe.
  static SystemLaunchServices services;
  return services;
}

}  // namespace zemcom::launcher
