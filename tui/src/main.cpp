#include <cstdio>
#include <exception>

#include "startup.h"

int main(int argc, char** argv) {
  try {
    return pltrader::run_program(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TUI error: %s\n", e.what());
    return 1;
  }
}
