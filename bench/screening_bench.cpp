// What screening adds to a page request: the address lookups and one search of the exit list text,
// with a list of 2,000 addresses. Build: cmake --build <dir> --target screening_bench.
#include <chrono>
#include <cstdio>
#include <string>

#include "screening/client_address.hpp"

using namespace site;

int main() {
  ExitListResponse response;
  response.statusCode = 200;
  response.statusMessage = "OK";
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Date", "Mon, 21 Dec 2026 17:00:00 GMT"}};
  response.request.host = "check.torproject.org";
  response.request.path = "/torbulkexitlist";
  for (int i = 0; i < 2000; ++i)
    response.body += std::to_string(100 + i % 150) + "." + std::to_string(i * 7 % 256) + "." +
                     std::to_string(i * 13 % 256) + "." + std::to_string(i % 254 + 1) + "\n";
  ExitListText text(std::move(response));
  // Builds the text now, so that the timed rounds below only search it.
  text.get();

  const auto request = [](const char* address) {
    Request r;
    r.method = "GET";
    r.path = "/";
    for (const char* name : {"Host", "User-Agent", "Accept", "Accept-Language", "Accept-Encoding", "Connection"})
      r.headers.pushBack(name, "some typical value of a browser request");
    r.headers.pushBack("X-Forwarded-For", address);
    return r;
  };
  // The requests are made before the clock starts, so copying their headers is not timed.
  const Request visitors[] = {request("203.0.113.77"), request("1.2.3.4"), request("100.0.0.1")};
  const char* names[] = {"unlisted", "unlisted, early prefix", "listed, first line"};

  constexpr int rounds = 200000;
  for (int v = 0; v < 3; ++v) {
    int hits = 0;
    const auto start = std::chrono::steady_clock::now();
    // Every round asks the same question, so hits ends at either 0 or 200,000; printing it shows
    // whether the visitor's label held and keeps the result in use.
    for (int i = 0; i < rounds; ++i) hits += isListed(visitors[v], text);
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    std::printf("%-24s %.3f us per request (%d listed)\n", names[v], spent.count() / rounds, hits);
  }
  std::printf("exit list text: %zu bytes\n", text.get().size());
}
