#include "server/startup.hpp"

#include <cstdio>

#include "server/http/server.hpp"
#include "server/routes.hpp"
#include "settings.hpp"

namespace site {

void runServer() {
  Screening screening{[](const Request&) { return false; }, HtmlFragment{}};

  std::printf("Setting phasers to stun... (port %u) (ctrl-c to quit)\n", static_cast<unsigned>(settings::port));
  // Built before the socket exists, so that a failed bind still shows the start-up line.
  Application app = routes({}, std::move(screening));
  http::ServerSettings serverSettings;
  serverSettings.port = settings::port;
  http::Listener listener(serverSettings);
  listener.serve(std::move(app));
}

}  // namespace site
