// Isolation on Windows. Named objects live in the session's namespace under their exact names,
// so tests cannot be given a namespace each. Instead every test process runs alone in its
// namespace: under wine each run takes a wine slot of its own (cmake/wine-run.sh), and tests in
// one slot run one after the other. SetUp checks that this holds: a name of the library that is
// already taken means another test (or a real host or companion) shares the namespace, and the
// test fails at once instead of meeting strange objects.
#include "support/windows_api.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "state/object_names.h"
#include "support/isolated_objects.h"

namespace zemcom::test {
namespace {

bool nameTaken(std::string_view name) {
  const std::wstring wide(name.begin(), name.end());
  HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide.c_str());
  if (mapping != nullptr) {
    ::CloseHandle(mapping);
    return true;
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_INVALID_HANDLE || error == ERROR_ACCESS_DENIED;
}

}  // namespace

void IsolatedObjects::SetUp() {
  for (const names::NamedObject& object : names::kObjects) {
    ASSERT_FALSE(nameTaken(object.name)) << "\"" << object.name
                                         << "\" is held by another process in this session; tests "
                                            "must not share a namespace";
  }
  // A private folder for the test's files, as on POSIX. Wine slots share drive C: and hand
  // out the same process ids, so no name made of the process id and the time is unique; the
  // folder is created under a random name, and a name that exists is never taken over.
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  ASSERT_FALSE(error) << error.message();
  std::random_device entropy;
  std::filesystem::path dir;
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 100) << "no fresh folder in " << base.string();
    const std::uint64_t token = (std::uint64_t{entropy()} << 32) | entropy();
    dir = base /
          ("zemcom-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(token));
    if (std::filesystem::create_directory(dir, error)) break;
    ASSERT_FALSE(error) << dir.string() << ": " << error.message();
  }
  testDir_ = dir.string();
}

void IsolatedObjects::TearDown() {
  if (!testDir_.empty()) removeTree(testDir_);
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace zemcom::test
