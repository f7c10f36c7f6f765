// text/percent_encode.h: percent-encoding of URL parts (RFC 3986's unreserved set kept); pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::text {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string url_percent_encode(std::string_view text);

} // namespace quarnel::text
