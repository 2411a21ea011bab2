// One HTTP/1.x connection, from its first byte until it closes.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/app.hpp"
#include "server/http/server.hpp"

namespace site::http {

// Serves requests on the accepted |descriptor| one after another until the peer leaves, the
// time-out strikes or an answer ends the connection; the connection owns the descriptor, which must
// be non-blocking and held by nothing else, and lives on |context|. |app| and |settings| must
// outlive the connection.
void startSession(boost::asio::io_context& context, const boost::asio::ip::tcp& protocol, int descriptor,
                  const Application& app, const ServerSettings& settings);

}  // namespace site::http
