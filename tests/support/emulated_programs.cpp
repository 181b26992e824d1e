#include "support/emulated_programs.h"

#include <fstream>
#include <optional>
#include <sstream>

namespace zemcom::test {
namespace {

// The machine an ELF file is built for (its e_machine); nothing for a file that is not ELF.
std::optional<unsigned> machineOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char header[20] = {};
  if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
    return std::nullopt;
  }
  // Every processor the tests run on is little-endian.
  return static_cast<unsigned>(header[18] | (header[19] << 8U));
}

// The emulator's words, given at build time as "word|word|..."; none when the tests run on the
// kernel's own processor.
std::vector<std::string> emulatorWords() {
  std::vector<std::string> words;
#ifdef ZEMCOM_TEST_EMULATOR
  std::istringstream all(ZEMCOM_TEST_EMULATOR);
  for (std::string word; std::getline(all, word, '|');) words.push_back(word);
#endif
  return words;
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::vector<std::string> commandLineFor(const std::string& program,
                                        const std::vector<std::string>& arguments) {
  std::vector<std::string> line;
  static const std::vector<std::string> emulator = emulatorWords();
  // /proc/self/exe is, under the emulator too, the test's own program.
  static const std::optional<unsigned> ownMachine = machineOf("/proc/self/exe");
  if (!emulator.empty() && ownMachine && machineOf(program) == ownMachine) line = emulator;
  line.push_back(program);
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

std::string shellWordsFor(const std::string& program) {
  std::string words;
  for (const auto& word : commandLineFor(program, {})) {
    if (!words.empty()) words += ' ';
    words += quoted(word);
  }
  return words;
}

}  // namespace zemcom::test
