// The visitor's address as proxy headers report it, and its test against the exit list text.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "screening/exit_list.hpp"
#include "server/app.hpp"

namespace site {

// The nine request headers that may carry the client address, highest precedence first.
inline constexpr std::array<std::string_view, 9> addressHeaders = {
    "CLIENT_IP",   "X_FORWARDED_FOR", "x-forwarded-for", "X_FORWARDED", "X_CLUSTER_CLIENT_IP",
    "FORWARDED_FOR", "FORWARDED",     "VIA",             "REMOTE_ADDR"};

// The raw value of each address header, absent when the request lacks it; views into the request.
using AddressHeaderValues = std::array<std::optional<std::string_view>, 9>;

// Returns the first occurrence of each address header of |request|.
AddressHeaderValues addressHeaderValues(const Request& request);

// Returns the first present value in quoted form without its quotes, or "NO_IP".
std::string clientAddress(const AddressHeaderValues& values);

// Returns whether |address| occurs anywhere in |exitListText|.
bool isTorClient(std::string_view address, std::string_view exitListText);

// Returns whether the client address of |request| occurs in the exit list text.
bool isListed(const Request& request, ExitListText& exitListText);

}  // namespace site
