#pragma once

// A file in memory whose behaviour a test scripts: what its size says, a
// cut or growth after some reads, a failing read, reads at offsets as a
// regular file allows, slow reads; and what the reads asked for and got.
// Safe on several threads at once.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/input_file.h"
#include "driver/console/io_failure.h"

namespace quorvane::testing {

struct FileScript {
  std::string bytes;
  // What Size says; by default the length of `bytes`.
  std::uint64_t size = UINT64_MAX;
  // Size is known before the reads; a pipe's is not, and asking fails.
  bool sizeKnown = true;
  int sizeError = 0;
  // A read that would pass this offset fails with EIO.
  std::uint64_t failFrom = UINT64_MAX;
  // A read that takes in the byte `at` fails with `error`; so different
  // places of one file can fail in different ways.
  struct Failure {
    std::uint64_t at;
    int error;
  };
  std::vector<Failure> failures;
  // A read that would pass this offset stops there; more bytes follow.
  std::uint64_t shortAt = UINT64_MAX;
  int closeError = 0;
  // ReadAt works, as on a regular file.
  bool atOffsets = false;
  // Reads of bytes before this offset take `slowBy` longer.
  std::uint64_t slowBefore = 0;
  std::chrono::milliseconds slowBy{0};
  // After `afterReads` reads the file holds its first `cutTo` bytes and
  // then `append`.
  struct Change {
    std::size_t afterReads;
    std::size_t cutTo = SIZE_MAX;
    std::string append;
  };
  std::vector<Change> changes;
};

// What the reads of a file did, shared with the test as the file itself
// belongs to the code under test.
struct FileLog {
  std::mutex lock;
  std::vector<std::size_t> requests;
  // The bytes that Read delivered, in order.
  std::string delivered;
  std::atomic<int> reads = 0;
  std::atomic<bool> closed = false;
};

class MemoryFile final : public InputFile {
 public:
  explicit MemoryFile(FileScript script, std::shared_ptr<FileLog> log = std::make_shared<FileLog>())
      : script_(std::move(script)), log_(std::move(log)) {}

  bool SizeKnown() const override { return script_.sizeKnown; }
  std::uint64_t Size() override {
    if (!script_.sizeKnown) throw IoFailure{ESPIPE, "size of a pipe"};
    if (script_.sizeError != 0) throw IoFailure{script_.sizeError, "size"};
    const std::lock_guard lock(mutex_);
    return script_.size == UINT64_MAX ? script_.bytes.size() : script_.size;
  }
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    const std::size_t n = ReadFrom(offset_, buffer, capacity, true);
    offset_ += n;
    return n;
  }
  bool ReadsAtOffsets() const override { return script_.atOffsets; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity) override {
    if (!script_.atOffsets) return InputFile::ReadAt(offset, buffer, capacity);
    return ReadFrom(offset, buffer, capacity, false);
  }
  void Close() override {
    if (script_.closeError != 0) throw IoFailure{script_.closeError, "close"};
    log_->closed = true;
  }
  FileLog& log() { return *log_; }

 private:
  std::size_t ReadFrom(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity, bool inStep) {
    if (offset < script_.slowBefore) std::this_thread::sleep_for(script_.slowBy);
    const std::lock_guard lock(mutex_);
    for (const FileScript::Change& change : script_.changes) {
      if (change.afterReads != reads_) continue;
      script_.bytes.resize(std::min(script_.bytes.size(), change.cutTo));
      script_.bytes += change.append;
    }
    ++reads_;
    ++log_->reads;
    {
      const std::lock_guard logLock(log_->lock);
      log_->requests.push_back(capacity);
    }
    const std::string& bytes = script_.bytes;
    // Past the end, as after a cut, a read finds nothing.
    std::size_t n = offset < bytes.size() ? std::min<std::uint64_t>(capacity, bytes.size() - offset) : 0;
    if (offset + n > script_.failFrom) throw IoFailure{EIO, "cannot read the file"};
    if (offset < script_.shortAt && offset + n > script_.shortAt) n = script_.shortAt - offset;
    const FileScript::Failure* failed = nullptr;
    for (const FileScript::Failure& f : script_.failures) {
      if (f.at >= offset && f.at - offset < n && (failed == nullptr || f.at < failed->at)) failed = &f;
    }
    if (failed != nullptr) throw IoFailure{failed->error, "cannot read the file"};
    if (n > 0) std::memcpy(buffer, bytes.data() + offset, n);
    if (inStep && n > 0) {
      const std::lock_guard logLock(log_->lock);
      log_->delivered.append(bytes, offset, n);
    }
    return n;
  }

  FileScript script_;
  std::shared_ptr<FileLog> log_;
  std::mutex mutex_;
  std::size_t reads_ = 0;
  std::uint64_t offset_ = 0;
};

// Opens the scripted files by name; a name it has no script for is not
// found, unless there is a script for every name.
class MemoryFiles final : public FileOpener {
 public:
  std::unique_ptr<InputFile> Open(const std::string& name) override {
    opened.push_back(name);
    const auto it = scripts.find(name);
    if (it == scripts.end() && !everyName) {
      errno = ENOENT;
      return nullptr;
    }
    log = std::make_shared<FileLog>();
    return std::make_unique<MemoryFile>(it != scripts.end() ? it->second : *everyName, log);
  }
  std::map<std::string, FileScript> scripts;
  std::optional<FileScript> everyName;
  std::vector<std::string> opened;
  // The log of the file opened last.
  std::shared_ptr<FileLog> log = std::make_shared<FileLog>();
};

}  // namespace quorvane::testing
