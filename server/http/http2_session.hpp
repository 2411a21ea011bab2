// Cleartext HTTP/2 (prior knowledge) on a socket, for connections that open with the preface.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "server/app.hpp"
#include "server/http/server.hpp"

namespace site::http {

// Serves |socket| as HTTP/2; |received| holds the bytes already read, the preface first.
void startHttp2Session(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer received,
                       const Application& app, const ServerSettings& settings);

}  // namespace site::http
