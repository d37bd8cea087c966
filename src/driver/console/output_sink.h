#pragma once

#include <string>
#include <string_view>

namespace quorvane {

// Collects bytes and writes them to a descriptor in one go. Any failure
// becomes an IoFailure; after one, nothing more is written.
class OutputSink {
 public:
  explicit OutputSink(int fd) : fd_(fd) {}
  // Collects into `capture` instead: for tests.
  explicit OutputSink(std::string& capture) : capture_(&capture) {}
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  void Append(std::string_view bytes) { pending_.append(bytes); }
  void Append(char byte) { pending_.push_back(byte); }
  void Flush();
  // Drop what is pending, as after a failure.
  void Discard() { pending_.clear(); }
  bool failed() const { return failed_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string* capture_ = nullptr;
  bool failed_ = false;
  std::string pending_;
};

}  // namespace quorvane
