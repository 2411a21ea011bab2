// The top-level handler: start-up's one catch, the fatal message and SIGINT.
#include <pthread.h>
#include <signal.h>

#include <chrono>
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

sigset_t interruptOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

// Ends the process by SIGINT's default action, from any thread.
void endByInterrupt() {
  const sigset_t set = interruptOnly();
  ::signal(SIGINT, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGINT);
}

// SIGINT is taken by one thread of its own, so the streams can be flushed outside a signal
// handler before the signal's default action ends the process.
void arrangeInterrupt() {
  const sigset_t set = interruptOnly();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int received = 0;
    sigwait(&set, &received);
    // A reader that stopped reading leaves a worker blocked in its write, holding the stream that
    // the flush needs; so the flush runs apart, and the process ends without it after a second.
    std::thread([] {
      flushStandardStreams();
      endByInterrupt();
    }).detach();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    endByInterrupt();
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
