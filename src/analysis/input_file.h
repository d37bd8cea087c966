#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quorvane {

// An open input file, read front to back. Failures after the open throw
// IoFailure.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Whether Size is known before the reads: not for a pipe or a terminal
  // on standard input, which is read to its end.
  virtual bool SizeKnown() const { return true; }
  virtual std::uint64_t Size() = 0;
  // Up to `capacity` bytes; fewer only at the end of the file; 0 at its end.
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity) = 0;
  virtual void Close() = 0;
  // Whether ReadAt works: a regular file, whose parts threads can read at once.
  virtual bool ReadsAtOffsets() const { return false; }
  // Up to `capacity` bytes from `offset`; fewer only at the end of the file.
  // Safe to call from several threads at once, and apart from Read.
  virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t capacity);
};

// Opens files by name: the seam where tests put a fake.
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // nullptr when the name does not lead to a readable file that is no
  // folder (a FIFO or a device opens too, not only a regular file), with
  // errno saying why (EISDIR for a folder).
  virtual std::unique_ptr<InputFile> Open(const std::string& name) = 0;
};

// The name that stands for standard input.
inline constexpr std::string_view StandardInputName = "-";

// The real file system, and standard input by the name "-" ("./-" names a
// file of that name).
class PosixFileOpener final : public FileOpener {
 public:
  std::unique_ptr<InputFile> Open(const std::string& name) override;
};

}  // namespace quorvane
