#include "analysis/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/console/io_failure.h"

namespace quorvane {
namespace {

// Waits until `fd`, inherited in non-blocking mode, has data or its end;
// false with errno set when it cannot.
bool WaitForData(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&p, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Reads until `capacity` bytes or the end: a short read is the end of the
// file only when the call says 0.
template <typename ReadCall>
std::size_t Fill(int fd, std::uint8_t* buffer, std::size_t capacity, ReadCall call) {
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = call(buffer + done, capacity - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Standard input may be inherited in non-blocking mode.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && WaitForData(fd)) continue;
      throw IoFailure{errno, "cannot read the file"};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// A file whose size is not `sized` is read to its end. A regular file on
// standard input (`shared`) counts its size and offsets from `start`,
// where it stood when the run began, and is left at its end, as a read to
// the end leaves it, whichever way it was read.
class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, bool regular, bool sized = true, bool shared = false, std::uint64_t start = 0)
      : fd_(fd), regular_(regular), sized_(sized), shared_(shared), start_(start) {}
  ~PosixInputFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool SizeKnown() const override { return sized_; }

  std::uint64_t Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw IoFailure{errno, "cannot get the size of the file"};
    const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return size > start_ ? size - start_ : 0;
  }

  std::size_t Read(std::uint8_t* buffer, std::size_t capacity) override {
    return Fill(fd_, buffer, capacity,
                [this](std::uint8_t* to, std::size_t n, std::size_t) { return ::read(fd_, to, n); });
  }

  bool ReadsAtOffsets() const override { return regular_; }

  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity) override {
    return Fill(fd_, buffer, capacity, [this, offset](std::uint8_t* to, std::size_t n, std::size_t done) {
      return ::pread(fd_, to, n, static_cast<off_t>(start_ + offset + done));
    });
  }

  void Close() override {
    // The threads read at offsets, which leave the offset where it was.
    if (shared_ && regular_ && ::lseek(fd_, 0, SEEK_END) < 0) throw IoFailure{errno, "cannot close the file"};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw IoFailure{errno, "cannot close the file"};
  }

 private:
  int fd_;
  const bool regular_;
  const bool sized_;
  const bool shared_;
  const std::uint64_t start_;
};

// Standard input, on a descriptor of its own to close. A regular file is
// read from where its offset stands, as a named file is; anything else (a
// pipe, a FIFO, a terminal) to its end.
std::unique_ptr<InputFile> OpenStandardInput() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  if (!S_ISREG(st.st_mode)) return std::make_unique<PosixInputFile>(fd, false, false, true);
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  return std::make_unique<PosixInputFile>(fd, true, true, true,
                                          start > 0 ? static_cast<std::uint64_t>(start) : 0);
}

}  // namespace

std::size_t InputFile::ReadAt(std::uint64_t, std::uint8_t*, std::size_t) {
  throw IoFailure{ESPIPE, "cannot read the file"};
}

std::unique_ptr<InputFile> PosixFileOpener::Open(const std::string& name) {
  if (name == StandardInputName) return OpenStandardInput();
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
