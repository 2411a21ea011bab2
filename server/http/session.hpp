// One HTTP/1.x connection, from its first byte until it closes.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "server/app.hpp"
#include "server/http/server.hpp"

namespace site::http {

// Serves requests on |socket| one after another until the peer leaves, the time-out strikes
// or an answer ends the connection. |app| and |settings| must outlive the connection.
void startSession(boost::asio::ip::tcp::socket socket, const Application& app, const ServerSettings& settings);

}  // namespace site::http
