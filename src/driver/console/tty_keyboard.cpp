#include "driver/console/tty_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "driver/console/io_failure.h"

namespace quorvane {
namespace {

bool SetMode(int fd, const termios& mode) {
  for (;;) {
    if (::tcsetattr(fd, TCSANOW, &mode) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

termios KeyMode(const termios& found) {
  termios mode = found;
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_lflag |= ISIG;
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNCR | INLCR | ICRNL | ISTRIP | PARMRK);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

void TtyKeyboard::EnterRaw() {
  const termios* saved = guard_.savedMode();
  if (saved == nullptr) return;
  // Before the change, so that a signal in between still puts the mode back.
  guard_.SetRawActive(true);
  raw_ = true;
  // TCSANOW: keys typed ahead stay to be read.
  if (SetMode(fd_, KeyMode(*saved))) return;
  const int error = errno;
  // Whatever part of the change took is undone, as far as the terminal lets us.
  SetMode(fd_, *saved);
  guard_.SetRawActive(false);
  raw_ = false;
  throw IoFailure{error, "setting the terminal's key mode"};
}

int TtyKeyboard::LeaveRaw() noexcept {
  if (!raw_) return 0;
  const termios* saved = guard_.savedMode();
  const int error = saved == nullptr || SetMode(fd_, *saved) ? 0 : errno;
  guard_.SetRawActive(false);
  raw_ = false;
  return error;
}

Keyboard::Event TtyKeyboard::Done(Event event) {
  if (const int error = LeaveRaw()) throw IoFailure{error, "restoring the terminal's mode"};
  return event;
}

Keyboard::Event TtyKeyboard::Wait() {
  EnterRaw();
  for (;;) {
    if (auto key = decoder_.Take()) {
      return Done({false, *key});
    }
    // A descriptor of -1 is left out by poll.
    pollfd fds[3] = {{fd_, POLLIN, 0},
                     {guard_.resumeFd(), POLLIN, 0},
                     {window_ != nullptr ? window_->changeFd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, decoder_.pending() ? KeyDecoder::EscapeWait : -1);
    if (ready < 0) {
      // The signals themselves change nothing: their notes come through the descriptors.
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      guard_.DrainResume();
      return Done({true, 0});
    }
    if (window_ != nullptr && (fds[2].revents & POLLIN) != 0) {
      window_->DrainChanges();
      return Done({false, 0, true});
    }
    if (ready == 0) {
      decoder_.Timeout();
      continue;
    }
    if ((fds[0].revents & POLLNVAL) != 0) break;
    // One byte at a time: what follows this key stays in the terminal for
    // the next wait, or for the shell after the run.
    unsigned char byte = 0;
    const ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) {
      decoder_.Add(byte);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of input or a read error
  }
  // No key can come: 0, which answers no.
  decoder_ = KeyDecoder{};
  return Done({false, 0});
}

}  // namespace quorvane
