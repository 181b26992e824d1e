// Starting a found program with CreateProcessW: the image path as found (built from the
// lower-case name looked for: letter case does not matter here), no inherited handles, a
// console of its own. The thread's handle is closed at once; the process's is kept only for
// the watch, which tells a program that ends at once (a DLL it needs is missing) from one that
// runs, and closed when the watch is let go of.
//
// The command line begins with the quoted image path, as Windows programs expect: the C runtime
// takes its first word as argv[0], and WinMain's command line is what follows it. So the
// program sees the argument as argv[1] and as WinMain's command line alike. A command line of
// the argument alone would hand it to them as the program's name, and WinMain would see none.
#include <string>

#include "device_path.h"
#include "platform/launch_seam.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {

std::optional<StartedProgram> startProgram(const LaunchServices::Program& program,
                                           std::u16string_view argument) {
  const auto image = win32::toWindowsPath(program.devicePath());
  const auto wideArgument = win32::toWide(argument);
  // A file name on Windows never holds a quote, so quoting the path cannot be undone by it.
  if (!image || !wideArgument || image->find(L'"') != std::wstring::npos) return std::nullopt;

  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring commandLine;
  commandLine.reserve(image->size() + wideArgument->size() + 4);
  commandLine.append(1, L'"').append(*image).append(L"\" ").append(*wideArgument);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(image->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &started)) {
    return std::nullopt;
  }
  win32::UniqueHandle(started.hThread).reset();
  return StartedProgram(NativeStarted{started.hProcess, started.dwProcessId});
}

std::uint32_t StartedProgram::processId() const { return native_.get().processId; }

std::optional<std::uint32_t> StartedProgram::awaitEnd(std::chrono::milliseconds timeout) {
  NativeStarted& started = native_.get();
  if (started.process == nullptr) return std::nullopt;
  if (::WaitForSingleObject(started.process, static_cast<DWORD>(timeout.count())) !=
      WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(started.process, &code)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

void backend::closeStarted(NativeStarted& started) noexcept {
  win32::closeHandle(started.process);
  started = NativeStarted{};
}

}  // namespace zemcom::platform
