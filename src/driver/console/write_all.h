#pragma once

#include <cstddef>
#include <string_view>

namespace quorvane {

// Writes `bytes` to `fd` whole, going on after an interruption and after
// a part; how many went out. Fewer only when a write failed, with errno
// saying why, or took nothing, with errno 0. Async-signal-safe, as the
// signal handlers put the terminal back with it.
std::size_t WriteAll(int fd, std::string_view bytes) noexcept;

}  // namespace quorvane
