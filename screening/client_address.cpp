#include "screening/client_address.hpp"

#include <cstring>

#include "screening/quoted_form.hpp"

namespace site {

AddressHeaderValues addressHeaderValues(const Request& request) {
  AddressHeaderValues values;
  for (std::size_t i = 0; i < addressHeaders.size(); ++i)
    if (const std::string* v = request.headers.find(addressHeaders[i])) values[i] = *v;
  return values;
}

std::string clientAddress(const AddressHeaderValues& values) {
  for (const auto& value : values) {
    if (!value) continue;
    std::string quoted = quotedFormOfText(*value);
    return quoted.substr(1, quoted.size() - 2);
  }
  return "NO_IP";
}

bool isTorClient(std::string_view address, std::string_view exitListText) {
  if (address.empty()) return true;
  return memmem(exitListText.data(), exitListText.size(), address.data(), address.size()) != nullptr;
}

bool isListed(const Request& request, ExitListText& exitListText) {
  // Only the first present header counts, so the later lookups are skipped.
  for (const std::string_view name : addressHeaders) {
    if (const std::string* v = request.headers.find(name)) {
      AddressHeaderValues values;
      values[0] = *v;
      return isTorClient(clientAddress(values), exitListText.get());
    }
  }
  return isTorClient("NO_IP", exitListText.get());
}

}  // namespace site
