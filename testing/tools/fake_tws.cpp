// A fake TWS for local runs: a demo paper account "DU1234567" with two positions and one open
// order. Usage: fake_tws [--port N] [--server-version N]   (default port 4002, version 176)

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "fake_tws.h"

int main(int argc, char** argv) {
  pltrader::FakeTws::Options options;
  options.port = 4002;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if ((arg == "--port" || arg == "--server-version") && i + 1 < argc) {
      long value = std::strtol(argv[++i], nullptr, 10);
      if (arg == "--port") {
        options.port = static_cast<uint16_t>(value);
      } else {
        options.server_version = static_cast<int>(value);
      }
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--server-version N]\n", argv[0]);
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server thread starts
  try {
    pltrader::FakeTws tws(options);
    tws.serve_demo();
    std::printf("fake TWS listening on %s (server version %d)\n", tws.address().c_str(),
                tws.server_version());
    std::fflush(stdout);
    int got = 0;
    sigwait(&signals, &got);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake TWS: %s\n", e.what());
    return 1;
  }
  return 0;
}
