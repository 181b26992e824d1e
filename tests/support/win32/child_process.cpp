// Helper processes on Windows: CreateProcessW with pipes for stdin and stdout, a handle on the
// process for waiting, TerminateProcess for a child that must go.
#include "support/windows_api.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "support/child_process.h"

namespace zemcom::test {
namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int units =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

// Quotes one argument so that the child's C runtime splits it back into the same string.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Kernel handles carry 32 significant bits, so the pipes fit the descriptor members.
HANDLE asHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t asValue(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }
// (HandleToLong and LongToHandle, which are macros on 32-bit Windows.)
int asDescriptor(HANDLE handle) { return static_cast<int>(asValue(handle)); }
HANDLE pipeOf(int descriptor) { return asHandle(descriptor); }

// On 32-bit Windows std::intptr_t is int, so the two members cannot share one overload.
void closeProcess(std::intptr_t& value) {
  if (value != -1) ::CloseHandle(asHandle(std::exchange(value, -1)));
}

void closePipe(int& descriptor) {
  if (descriptor != -1) ::CloseHandle(pipeOf(std::exchange(descriptor, -1)));
}

}  // namespace

ChildProcess ChildProcess::start(const std::string& program,
                                 const std::vector<std::string>& arguments) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr;
  HANDLE outWrite = nullptr;
  HANDLE inRead = nullptr;
  HANDLE inWrite = nullptr;
  if (!::CreatePipe(&outRead, &outWrite, &inheritable, 0)) throw std::runtime_error("pipe failed");
  if (!::CreatePipe(&inRead, &inWrite, &inheritable, 0)) {
    ::CloseHandle(outRead);
    ::CloseHandle(outWrite);
    throw std::runtime_error("pipe failed");
  }
  // Only the child's ends are passed on.
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  HANDLE errorOut = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(),
                    &errorOut, 0, TRUE, DUPLICATE_SAME_ACCESS);

  std::wstring commandLine;
  appendQuoted(commandLine, widen(program));
  for (const auto& argument : arguments) appendQuoted(commandLine, widen(argument));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = errorOut;
  PROCESS_INFORMATION info{};
  const std::wstring image = widen(program);
  const BOOL started = ::CreateProcessW(image.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        0, nullptr, nullptr, &startup, &info);
  ::CloseHandle(outWrite);
  ::CloseHandle(inRead);
  if (errorOut != nullptr) ::CloseHandle(errorOut);
  if (!started) {
    ::CloseHandle(outRead);
    ::CloseHandle(inWrite);
    throw std::runtime_error("cannot start " + program);
  }
  ::CloseHandle(info.hThread);
  ChildProcess child(static_cast<pid_t>(info.dwProcessId), asDescriptor(outRead),
                     asDescriptor(inWrite));
  child.process_ = asValue(info.hProcess);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      outFd_(std::exchange(other.outFd_, -1)),
      inFd_(std::exchange(other.inFd_, -1)),
      buffer_(std::move(other.buffer_)),
      reaped_(std::exchange(other.reaped_, true)),
      process_(std::exchange(other.process_, -1)) {}

ChildProcess::~ChildProcess() {
  if (process_ != -1 && !reaped_) {
    ::TerminateProcess(asHandle(process_), 128 + 9);
    ::WaitForSingleObject(asHandle(process_), INFINITE);
  }
  closeProcess(process_);
  closePipe(outFd_);
  closePipe(inFd_);
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto line = takeBufferedLine()) {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return line;
    }
    // Anonymous pipes have no timed read: look for data, and read only what is there.
    DWORD available = 0;
    if (!::PeekNamedPipe(pipeOf(outFd_), nullptr, 0, nullptr, &available, nullptr)) {
      return std::nullopt;  // the child closed its output
    }
    if (available == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    char chunk[4096];
    DWORD got = 0;
    const DWORD want = available < sizeof chunk ? available : static_cast<DWORD>(sizeof chunk);
    if (!::ReadFile(pipeOf(outFd_), chunk, want, &got, nullptr) || got == 0) {
      return std::nullopt;
    }
    buffer_.append(chunk, got);
  }
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  DWORD written = 0;
  ::WriteFile(pipeOf(inFd_), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

void ChildProcess::closeInput() { closePipe(inFd_); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return std::nullopt;
  const auto ms = timeout.count() < 0 ? 0 : timeout.count();
  const DWORD limit = ms >= 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(ms);
  if (::WaitForSingleObject(asHandle(process_), limit) != WAIT_OBJECT_0) {
    terminate();
    ::WaitForSingleObject(asHandle(process_), INFINITE);
    reaped_ = true;
    return std::nullopt;
  }
  reaped_ = true;
  DWORD code = 0;
  ::GetExitCodeProcess(asHandle(process_), &code);
  return static_cast<int>(code);
}

// There are no signals: the child ends with the exit code that a POSIX test would see for it.
void ChildProcess::kill(int signal) {
  if (process_ != -1 && !reaped_) {
    ::TerminateProcess(asHandle(process_), static_cast<UINT>(128 + signal));
  }
}

void ChildProcess::terminate() { kill(9); }

}  // namespace zemcom::test
