#include "analysis/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/console/io_failure.h"

namespace quorvane {
namespace {

// Reads until `capacity` bytes or the end: a short read is the end of the
// file only when the call says 0.
template <typename ReadCall>
std::size_t Fill(std::uint8_t* buffer, std::size_t capacity, ReadCall call) {
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = call(buffer + done, capacity - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoFailure{errno, "cannot read the file"};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, bool regular) : fd_(fd), regular_(regular) {}
  ~PosixInputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw IoFailure{errno, "cannot get the size of the file"};
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    return Fill(buffer, capacity,
                [this](std::uint8_t* to, std::size_t n, std::size_t) { return ::read(fd_, to, n); });
  }

  bool ReadsAtOffsets() const override { return regular_; }

  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity) override {
    return Fill(buffer, capacity, [this, offset](std::uint8_t* to, std::size_t n, std::size_t done) {
      return ::pread(fd_, to, n, static_cast<off_t>(offset + done));
    });
  }

  void Close() override {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw IoFailure{errno, "cannot close the file"};
  }

 private:
  int fd_;
  const bool regular_;
};

}  // namespace

std::size_t InputFile::ReadAt(std::uint64_t, std::uint8_t*, std::size_t) {
  throw IoFailure{ESPIPE, "cannot read the file"};
}

std::unique_ptr<InputFile> PosixFileOpener::Open(const std::string& name) {
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int why = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    errno = why;
    return nullptr;
  }
  // Reads block as usual from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixInputFile>(fd, S_ISREG(st.st_mode));
}

}  // namespace quorvane
