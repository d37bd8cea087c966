#include "driver/console/tty_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane {
namespace {

void SetMode(int fd, const termios& mode) {
  while (::tcsetattr(fd, TCSANOW, &mode) != 0 && errno == EINTR) {
  }
}

}  // namespace

void TtyKeyboard::EnterRaw() {
  const termios* saved = guard_.savedMode();
  if (saved == nullptr) return;
  termios raw = *saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Before the change, so that a signal in between still puts the mode back.
  guard_.SetRawActive(true);
  raw_ = true;
  // TCSANOW: keys typed ahead stay to be read.
  SetMode(fd_, raw);
}

void TtyKeyboard::LeaveRaw() {
  if (!raw_) return;
  if (const termios* saved = guard_.savedMode()) SetMode(fd_, *saved);
  guard_.SetRawActive(false);
  raw_ = false;
}

Keyboard::Event TtyKeyboard::Wait() {
  EnterRaw();
  for (;;) {
    if (auto key = decoder_.Take()) {
      LeaveRaw();
      return {false, *key};
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {guard_.resumeFd(), POLLIN, 0}};
    const nfds_t count = guard_.resumeFd() >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, decoder_.pending() ? KeyDecoder::EscapeWait : -1);
    if (ready < 0) {
      // A signal that did not end the process (a resize, a continue) changes nothing.
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      guard_.DrainResume();
      LeaveRaw();
      return {true, 0};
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
  LeaveRaw();
  return {false, 0};
}

}  // namespace quorvane
