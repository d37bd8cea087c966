// Writes one corpus file: make_corpus english|vocabulary BYTES SEED FILE

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "corpus.h"

int main(int argc, char** argv) {
  using namespace quorvane::bench;
  CorpusRequest request;
  // The argument count is tested first, so the later tests can read argv. The seed goes through
  // the byte parser and so takes units as well: 1K is seed 1000.
  if (argc != 5 || !ParseCorpusKind(argv[1], request.kind) || !ParseByteCount(argv[2], request.bytes) ||
      !ParseByteCount(argv[3], request.seed)) {
    std::fprintf(stderr,
                 "usage: make_corpus english|vocabulary|manywords BYTES SEED FILE\n"
                 "  BYTES like 4096, 250M or 1G; SEED a number\n");
    return 2;
  }
  // Binary mode keeps the mixed line endings as generated.
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_corpus: %s: %s\n", argv[4], std::strerror(errno));
    return 1;
  }
  bool failed = false;
  // After a failed write the remaining pieces are generated but not written.
  GenerateCorpus(request, [&](std::string_view piece) {
    if (!failed && std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) failed = true;
  });
  // Closing comes first in the test so that it happens even after a failure; it also reveals
  // errors in data that stdio still held.
  if (std::fclose(out) != 0 || failed) {
    std::fprintf(stderr, "make_corpus: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
