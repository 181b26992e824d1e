// Every test gets its own objects directory: XDG_RUNTIME_DIR points at a fresh temporary
// directory for the test's lifetime, so tests never meet each other's named objects and
// `ctest -j` is safe.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zemcom::test {

class IsolatedObjects : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The XDG_RUNTIME_DIR of this test, and the objects directory inside it.
  [[nodiscard]] const std::string& runtimeDir() const { return runtimeDir_; }
  [[nodiscard]] std::string objectsDir() const { return runtimeDir_ + "/zemcom"; }

 private:
  std::string runtimeDir_;
};

// Removes a directory tree (test clean-up only).
void removeTree(const std::string& path);

}  // namespace zemcom::test
