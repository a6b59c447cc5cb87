#include <exception>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "startup.h"
#include "stderr_line.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Blocks from 1 MiB on (order lists, stream frames, their copies for the journal) get mappings
  // of their own, returned to the system when freed. Left to itself glibc raises this threshold
  // to the largest block freed so far (and its trim threshold to twice that), so after the first
  // 10,000-order list such lists stay in the heaps for good.
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
  try {
    return pltrader::run_program(argc, argv);
  } catch (const std::exception& e) {
    pltrader::write_stderr_line(std::string("TUI error: ") + e.what());
    return 1;
  }
}
