// Every test gets its own objects directory: ZEMCOM_OBJECTS_DIR names a folder inside a fresh
// temporary folder for the test's lifetime, so tests never meet each other's named objects
// (`ctest -j` is safe) nor the objects of the user who runs them.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zemcom::test {

class IsolatedObjects : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's own folder, and the objects directory inside it (ZEMCOM_OBJECTS_DIR; on Windows
  // the objects are kernel objects of the session, and only the folder is the test's).
  [[nodiscard]] const std::string& testDir() const { return testDir_; }
  [[nodiscard]] std::string objectsDir() const { return testDir_ + "/zemcom"; }

 private:
  std::string testDir_;
};

// Removes a directory tree (test clean-up only).
void removeTree(const std::string& path);

}  // namespace zemcom::test
