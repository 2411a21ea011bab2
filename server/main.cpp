// The top-level handler: start-up's one catch, the fatal message and SIGINT.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "server/startup.hpp"

namespace {

void flushStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// SIGINT is taken by one thread of its own, so the streams can be flushed outside a signal
// handler before the signal's default action ends the process.
void arrangeInterrupt() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int received = 0;
    sigwait(&set, &received);
    flushStandardStreams();
    ::signal(SIGINT, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
  }).detach();
}

std::string programName(const char* argv0) {
  const std::string name = argv0 ? argv0 : "site";
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

int topLevelHandler(const char* argv0) {
  // A closed standard output must fail the request that writes to it, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  arrangeInterrupt();
  try {
    site::runServer();
  } catch (const std::exception& e) {
    flushStandardStreams();
    std::fprintf(stderr, "%s: %s\n", programName(argv0).c_str(), e.what());
    std::fflush(stderr);
    return 1;
  }
}

}  // namespace

int main(int, char** argv) { return topLevelHandler(argv[0]); }
