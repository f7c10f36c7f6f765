// text/percent_encode.h: percent-encoding of URL parts (RFC 3986's unreserved set kept); pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::text {

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string url_percent_encode(std::string_view text);

// The text with every "%XX" decoded; any other "%" stays as it is, so a bad escape next to a good
// one cannot stop the good one's decoding. With `plus_is_space`, a form's "+" is a space.
std::string url_percent_decode_lenient(std::string_view text, bool plus_is_space = false);

} // namespace quarnel::text
