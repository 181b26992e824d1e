#include "trace_file.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "common/quoting.h"

namespace zemcom::inspect {
namespace {

// The end of the file after the last event. Every batch starts with the same byte as this
// closing, each event on a line of its own after its comma: had a write been split after its
// first byte, the file would still read as before.
constexpr std::string_view kClosing = "\n]}\n";

std::string describeErrno(int error) { return std::generic_category().message(error); }

// A trace file that replaces a regular file or none comes into being with its opening already
// in it: written under a name of its own beside `path`, then renamed over it, so that a reader
// never finds it empty, nor the file it replaces cut short. Anything else at `path` (a link, a
// device, a pipe) is opened as it is. Nothing when the staging did not work out; the caller
// then opens `path` itself.
std::FILE* createWithOpening(const std::string& path, const std::string& opening) {
  std::error_code error;
  const auto type = std::filesystem::symlink_status(path, error).type();
  if (type != std::filesystem::file_type::not_found &&
      type != std::filesystem::file_type::regular) {
    return nullptr;
  }
  // A file this user may not write is not replaced behind its back: opening it says why.
  if (type == std::filesystem::file_type::regular) {
    std::FILE* existing = std::fopen(path.c_str(), "r+b");
    if (existing == nullptr) return nullptr;
    (void)std::fclose(existing);
  }
  const std::string staged = path + ".partial";
  std::FILE* file = std::fopen(staged.c_str(), "wb");
  if (file == nullptr) return nullptr;
  const bool written = std::fwrite(opening.data(), 1, opening.size(), file) == opening.size();
  if (std::fclose(file) != 0 || !written) {
    std::filesystem::remove(staged, error);
    return nullptr;
  }
  std::filesystem::rename(staged, path, error);
  if (error) {
    std::filesystem::remove(staged, error);
    return nullptr;
  }
  return std::fopen(path.c_str(), "r+b");
}

}  // namespace

void TraceFile::Closer::operator()(std::FILE* file) const {
  if (file != stdout) (void)std::fclose(file);
}

TraceFile::TraceFile(std::FILE* file, std::string path, bool seekable)
    : file_(file), path_(std::move(path)), seekable_(seekable) {}

std::optional<TraceFile> TraceFile::create(const std::string& path, const std::string& producer,
                                           std::string& error) {
  const bool toStandardOutput = path == "-";
  const std::string opening = "{\"otherData\":{\"producer\":" + tools::quoted(producer) +
                              ",\"clock\":\"monotonic\"},\"displayTimeUnit\":\"ms\","
                              "\"traceEvents\":[";
  const std::string closed = opening + std::string(kClosing);
  std::FILE* file = toStandardOutput ? stdout : createWithOpening(path, closed);
  const bool staged = file != nullptr && !toStandardOutput;
  if (file == nullptr) file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = path + ": " + describeErrno(errno);
    return std::nullopt;
  }
  // A file that can be written at a position is written unbuffered: each batch is one write.
  const bool seekable = !toStandardOutput && std::fseek(file, 0, SEEK_SET) == 0;
  if (seekable) (void)std::setvbuf(file, nullptr, _IONBF, 0);
  TraceFile trace(file, path, seekable);
  trace.end_ = static_cast<long>(opening.size());
  if (staged && seekable) return trace;  // the opening and the closing are in it already
  if (!trace.write(seekable ? closed : opening)) {
    error = trace.error_;
    return std::nullopt;
  }
  return trace;
}

bool TraceFile::write(const std::string& text) {
  errno = 0;
  const std::size_t written = std::fwrite(text.data(), 1, text.size(), file_.get());
  if (written == text.size() && std::fflush(file_.get()) == 0) return true;
  error_ = path_ + ": " + describeErrno(errno != 0 ? errno : EIO);
  return false;
}

bool TraceFile::append(const std::vector<std::string>& events) {
  if (failed_) return false;
  if (events.empty()) return true;
  std::string batch;
  for (const std::string& event : events) {
    batch += eventCount_++ == 0 ? "\n" : "\n,";
    batch += event;
  }
  const auto batchStart = end_;
  if (seekable_) {
    batch += kClosing;
    if (std::fseek(file_.get(), batchStart, SEEK_SET) != 0) {
      error_ = path_ + ": " + describeErrno(errno);
      failed_ = true;
      return false;
    }
  }
  if (!write(batch)) {
    failed_ = true;
    restoreEnd();
    return false;
  }
  end_ = batchStart + static_cast<long>(batch.size() - (seekable_ ? kClosing.size() : 0));
  return true;
}

// After a write that failed part of the way: the file is cut back to the batch before and
// closed again there. The closing goes where the last one was, so it takes no new space.
void TraceFile::restoreEnd() {
  if (!seekable_) return;
  std::clearerr(file_.get());
  std::error_code ignored;
  std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(end_) + kClosing.size(), ignored);
  if (std::fseek(file_.get(), end_, SEEK_SET) == 0) {
    (void)std::fwrite(kClosing.data(), 1, kClosing.size(), file_.get());
    (void)std::fflush(file_.get());
  }
}

bool TraceFile::close() {
  bool closed = !failed_;
  if (!seekable_ && !failed_) closed = write(std::string(kClosing));
  std::FILE* file = file_.release();
  if (file != stdout && std::fclose(file) != 0 && closed) {
    error_ = path_ + ": " + describeErrno(errno);
    closed = false;
  }
  return closed;
}

}  // namespace zemcom::inspect
