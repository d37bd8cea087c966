#include "driver/console/output_sink.h"

#include <poll.h>

#include <cerrno>

#include "driver/console/io_failure.h"
#include "driver/console/write_all.h"

namespace quorvane {
namespace {

// An output inherited in non-blocking mode says EAGAIN when it is full, which
// is no failure: wait for room. Returns the errno of a failed wait, or 0.
int AwaitRoom(int fd) {
  pollfd p{fd, POLLOUT, 0};
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

void OutputSink::Flush() {
  if (failed_) {
    pending_.clear();
    return;
  }
  if (capture_ != nullptr || writes_ != nullptr) {
    if (capture_ != nullptr) capture_->append(pending_);
    if (writes_ != nullptr && !pending_.empty()) writes_->push_back(pending_);
    pending_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < pending_.size()) {
    done += WriteAll(fd_, std::string_view(pending_).substr(done));
    if (done == pending_.size()) break;
    int error = errno;
    // A write that took nothing is tried again.
    if (error == 0) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) {
      error = AwaitRoom(fd_);
      if (error == 0) continue;
    }
    failed_ = true;
    pending_.clear();
    throw IoFailure{error, "cannot write the output"};
  }
  pending_.clear();
}

}  // namespace quorvane
