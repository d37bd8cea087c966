/*
 * Repeats write from the first unsent byte until nothing remains or progress stops.
 */
#include "driver/console/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace quorvane {

std::size_t WriteAll(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done;
    if (n == 0) {
      // A write that returns 0 sets no errno, so an older error would show.
      errno = 0;
      return done;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace quorvane
