#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quorvane::testing {

// Both ends of a pipe, each closed when the pipe goes unless closed before.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read() const { return fds[0]; }
  int write() const { return fds[1]; }
  void CloseRead() { Close(fds[0]); }
  void CloseWrite() { Close(fds[1]); }

  // All of `bytes`, at once: the pipe must have room for them.
  void Write(const std::string& bytes) const {
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Blocks until `n` bytes came, or the writers are gone.
  std::string Read(std::size_t n) const {
    std::string got;
    char buffer[4096];
    while (got.size() < n) {
      const ssize_t k = ::read(fds[0], buffer, std::min(sizeof buffer, n - got.size()));
      if (k <= 0) break;
      got.append(buffer, static_cast<std::size_t>(k));
    }
    return got;
  }

  int fds[2] = {-1, -1};

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace quorvane::testing
