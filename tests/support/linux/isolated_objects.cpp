/*
 * Gives a test its own new directory under /tmp, points ZEMCOM_OBJECTS_DIR at objectsDir(), and
 * removes the tree afterwards.
 */
#include "support/isolated_objects.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zemcom::test {

void IsolatedObjects::SetUp() {
  char pattern[] = "/tmp/zemcom-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  testDir_ = made;
  ::setenv("ZEMCOM_OBJECTS_DIR", objectsDir().c_str(), 1);
}

void IsolatedObjects::TearDown() {
  if (!testDir_.empty()) removeTree(testDir_);
}

// FTW_DEPTH visits a directory after its contents, as remove() fails on one that is not empty;
// FTW_PHYS does not follow symbolic links.
void removeTree(const std::string& path) {
  ::nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) { return ::remove(entry); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace zemcom::test
