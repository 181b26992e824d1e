// A Trace Event Format file that is valid JSON at every moment between two writes: each batch
// of events is written over the closing brackets, together with new ones, in one write. A
// capture stopped at any point (Ctrl-C, a bound reached, the process stopped or killed between
// two batches) leaves a file that every JSON reader takes; a disk that fills up in the middle
// of a batch leaves it as it was after the batch before. Standard output, or any file that
// cannot be written at a position (a pipe), gets the events as they come and the closing
// brackets at close().
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemcom::inspect {

class TraceFile {
 public:
  // Creates (or empties) `path`, "-" for standard output, and writes the opening of the trace,
  // which names `producer`. Nothing when it cannot, with `error` saying why.
  static std::optional<TraceFile> create(const std::string& path, const std::string& producer,
                                         std::string& error);

  // Adds `events` (each one JSON object). False when they could not be written: the file then
  // holds the events before them and stays valid JSON, and error() says why. Nothing is
  // written after a failure.
  bool append(const std::vector<std::string>& events);
  // Closes the file, valid JSON. False when that failed.
  bool close();

  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::uint64_t eventCount() const { return eventCount_; }

 private:
  struct Closer {
    void operator()(std::FILE* file) const;
  };
  TraceFile(std::FILE* file, std::string path, bool seekable);
  bool write(const std::string& text);
  void restoreEnd();

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
  bool seekable_ = false;
  bool failed_ = false;
  long end_ = 0;  // where the closing brackets start (a seekable file)
  std::uint64_t eventCount_ = 0;
  std::string error_;
};

}  // namespace zemcom::inspect
