#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Collects bytes and writes them to a descriptor in one go. Any failure
// becomes an IoFailure; after one, nothing more is written.
class OutputSink {
 public:
  explicit OutputSink(int fd) : fd_(fd) {}
  // Collects into `capture` instead: for tests.
  explicit OutputSink(std::string& capture) : capture_(&capture) {}
  // Keeps each write apart in `writes`, as the descriptor would get them:
  // for tests.
  explicit OutputSink(std::vector<std::string>& writes) : writes_(&writes) {}
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  void Append(std::string_view bytes) { pending_.append(bytes); }
  void Append(char byte) { pending_.push_back(byte); }
  void Flush();
  // Drop what is pending, as after a failure.
  void Discard() { pending_.clear(); }
  // Drop what is pending past its first `kept` bytes.
  void DiscardFrom(std::size_t kept) {
    if (kept < pending_.size()) pending_.resize(kept);
  }
  std::size_t pending() const { return pending_.size(); }
  bool failed() const { return failed_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string* capture_ = nullptr;
  std::vector<std::string>* writes_ = nullptr;
  bool failed_ = false;
  std::string pending_;
};

}  // namespace quorvane
