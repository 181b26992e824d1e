// Top-level windows by title, on the real window system. Finding one is FindWindowW with no
// class name. Announcing one creates a real, hidden top-level window with that title; it lives
// on a thread of its own that serves its messages, so a program that broadcasts to every
// top-level window never waits on it, whatever the announcing program's threads are doing.
// The window goes with its process, a crash included.
#include <array>
#include <new>
#include <string>
#include <vector>

#include "device_path.h"
#include "platform/backend.h"
#include "unique_handle.h"
#include "windows_api.h"

namespace zemcom::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"ZemcomAnnouncedWindow";
// Posted to the window's thread by the owner of the announcement.
constexpr UINT kWithdraw = WM_APP + 1;
// How long a withdrawal waits for the window's thread to end.
constexpr DWORD kWithdrawWaitMs = 5000;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Only the owner withdraws the announcement; a close request from outside is declined.
  if (message == WM_CLOSE) return 0;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// The module that holds the window procedure (this static library may be linked into a DLL).
HINSTANCE ownModule() {
  HMODULE module = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&windowProcedure), &module);
  return module;
}

bool registerWindowClass(HINSTANCE module) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = module;
  windowClass.lpszClassName = kWindowClass;
  return ::RegisterClassExW(&windowClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Handed to the window's thread; lives on the announcing thread's stack until `ready` is set
// or the thread has ended.
struct WindowStart {
  const std::wstring* title;
  HANDLE ready;
  bool created = false;
};

DWORD WINAPI runWindow(LPVOID raw) {
  auto* start = static_cast<WindowStart*>(raw);
  const HINSTANCE module = ownModule();
  HWND window = nullptr;
  if (registerWindowClass(module)) {
    // WS_OVERLAPPED without WS_VISIBLE: a top-level window that is never shown.
    window = ::CreateWindowExW(0, kWindowClass, start->title->c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                               nullptr, nullptr, module, nullptr);
  }
  start->created = window != nullptr;
  ::SetEvent(start->ready);
  // `start` is gone from here on.
  if (window == nullptr) return 1;
  MSG message{};
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kWithdraw) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  ::DestroyWindow(window);
  return 0;
}

// The companion's titles, in whatever window they are shown, and every title that the presence
// library announced (its window class): one window of the look at every announced window.
BOOL CALLBACK collectWindow(HWND window, LPARAM raw) {
  static constexpr std::array<std::u16string_view, 3> kCompanionTitles = {u"Tarvex", u"Kelvo",
                                                                          u"Sorvane"};
  auto& windows = *reinterpret_cast<std::vector<AnnouncedWindow>*>(raw);
  wchar_t className[64] = {};
  wchar_t text[WindowPresence::kMaxTitleUnits + 2] = {};
  ::GetClassNameW(window, className, 64);
  const int length = ::GetWindowTextW(window, text, WindowPresence::kMaxTitleUnits + 1);
  if (length <= 0) return TRUE;
  // Out of memory ends the look with the windows found so far: nothing may leave this callback
  // of the system's.
  try {
    std::u16string title(reinterpret_cast<const char16_t*>(text), static_cast<std::size_t>(length));
    bool wanted = std::wstring_view(className) == kWindowClass;
    for (const std::u16string_view companion : kCompanionTitles) wanted |= title == companion;
    if (!wanted) return TRUE;
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    for (AnnouncedWindow& known : windows) {
      if (known.title == title) {
        known.processIds.push_back(processId);
        return TRUE;
      }
    }
    windows.push_back(AnnouncedWindow{std::move(title), {processId}});
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

struct WindowPresence::Held {
  win32::UniqueHandle thread;
  DWORD threadId = 0;
  ~Held() {
    if (!thread) return;
    ::PostThreadMessageW(threadId, kWithdraw, 0, 0);
    ::WaitForSingleObject(thread.get(), kWithdrawWaitMs);
  }
};

void WindowPresence::Withdraw::operator()(Held* held) const noexcept { delete held; }

std::vector<AnnouncedWindow> announcedWindows() {
  std::vector<AnnouncedWindow> windows;
  ::EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

bool backend::windowExists(std::u16string_view title) {
  const auto wideTitle = win32::toWide(title);
  return wideTitle && ::FindWindowW(nullptr, wideTitle->c_str()) != nullptr;
}

std::unique_ptr<WindowPresence::Held, WindowPresence::Withdraw> backend::announceWindow(
    std::u16string_view title) {
  const auto wideTitle = win32::toWide(title);
  if (!wideTitle) return nullptr;
  std::unique_ptr<WindowPresence::Held, WindowPresence::Withdraw> held(new (std::nothrow)
                                                                           WindowPresence::Held{});
  if (!held) return nullptr;
  win32::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ready) return nullptr;
  WindowStart start{&*wideTitle, ready.get()};
  held->thread.reset(::CreateThread(nullptr, 0, runWindow, &start, 0, &held->threadId));
  if (!held->thread) return nullptr;
  // The thread either reports whether its window exists, or ends first; `start` must outlive
  // its use, so this wait has no time-out.
  const HANDLE either[] = {ready.get(), held->thread.get()};
  ::WaitForMultipleObjects(2, either, FALSE, INFINITE);
  if (::WaitForSingleObject(ready.get(), 0) != WAIT_OBJECT_0 || !start.created) {
    ::WaitForSingleObject(held->thread.get(), INFINITE);
    held->thread.reset();
    return nullptr;
  }
  return held;
}

}  // namespace zemcom::platform
