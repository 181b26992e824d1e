// Building real folder trees for tests on POSIX, and naming them in the device form that the
// launcher takes ("\"-separated). Test paths are ASCII, so the device form is a plain change of
// separators.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace zemcom::test {

inline std::u16string deviceOf(const std::string& posix) {
  std::u16string out;
  for (const char c : posix) out.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return out;
}

inline std::string posixOf(const std::u16string& device) {
  std::string out;
  for (const char16_t c : device) out.push_back(c == u'\\' ? '/' : static_cast<char>(c));
  return out;
}

inline void makeFile(const std::string& path, mode_t mode = 0644) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

inline void makeFolder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

inline void makeLink(const std::string& target, const std::string& path) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
}

}  // namespace zemcom::test
