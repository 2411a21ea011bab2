#include "server/startup.hpp"

#include <cstdio>
#include <memory>

#include "screening/client_address.hpp"
#include "screening/download.hpp"
#include "screening/https_client.hpp"
#include "server/http/server.hpp"
#include "server/layers/compression.hpp"
#include "server/layers/request_log.hpp"
#include "server/page/notice.hpp"
#include "server/routes.hpp"
#include "settings.hpp"

namespace site {

void runServer() {
  // The client lives as long as the process; the text is built here, before anything listens.
  HttpsClient httpsClient = newTlsManager();
  auto exitListText = std::make_shared<ExitListText>(fetchExitList(httpsClient));
  Screening screening{[exitListText](const Request& request) { return isListed(request, *exitListText); },
                      torNotice()};

  std::printf("Setting phasers to stun... (port %u) (ctrl-c to quit)\n", static_cast<unsigned>(settings::port));
  // Built before the socket exists, so that a failed bind still shows the start-up line.
  Application app = compressionLayer(gzipSettings, requestLogLayer(routes(std::move(screening))));
  http::ServerSettings serverSettings;
  serverSettings.port = settings::port;
  http::Listener listener(serverSettings);
  listener.serve(std::move(app));
}

}  // namespace site
