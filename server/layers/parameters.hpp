// Request parameters as the request log lists them: the query string and the two form bodies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace site {

// Name and value, both bytes; a parameter written without "=" has the empty value.
using Parameters = std::vector<std::pair<std::string, std::string>>;

// Returns |text| with each "%" and two hexadecimal digits replaced by that byte, and each "+" by a
// blank; any other "%" stays as it is.
std::string formDecode(std::string_view text);

// Returns the pairs of a query string or URL-encoded form body, split at "&" and ";", in order.
Parameters urlEncodedParameters(std::string_view text);

// Returns the fields of a multipart/form-data |body| with |boundary|: each text field as its name
// and value, then each file field as its name and "FILE: " with the file name.
Parameters multipartParameters(std::string_view body, std::string_view boundary);

// Returns the form parameters that a |body| of |contentType| carries; none for any other type.
Parameters formParameters(std::string_view contentType, std::string_view body);

}  // namespace site
