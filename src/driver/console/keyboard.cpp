#include "driver/console/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {

Keyboard::Event StreamKeyboard::Wait() {
  unsigned char b = 0;
  for (;;) {
    // One byte at a time: the keys after this one stay for whoever reads next.
    const ssize_t n = ::read(fd_, &b, 1);
    if (n == 1) return {false, b == 10 ? EnterKey : b};
    if (n < 0 && errno == EINTR) continue;
    // An input inherited in non-blocking mode has no key yet: wait for one.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return {false, 0};
  }
}

}  // namespace quorvane
