/*
 * Hands the pending text on, to the capture string when one is set, otherwise to the descriptor,
 * going on after short writes until all is out.
 */
#include "driver/output_sink.h"

#include <unistd.h>

#include <cerrno>

#include "driver/io_failure.h"

namespace quorvane {

void OutputSink::Flush() {
  if (failed_) {
    pending_.clear();
    return;
  }
  if (capture_ != nullptr) {
    capture_->append(pending_);
    pending_.clear();
    return;
  }
  std::size_t done = 0;
  while (done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      // Set before the throw, so that later flushes drop their text instead of failing again.
      failed_ = true;
      pending_.clear();
      throw IoFailure{error, "cannot write the output"};
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
}

}  // namespace quorvane
