// ai/http/url_check.h: whether an address may be used without TLS; pure functions, any thread.
#pragma once

#include <string_view>

namespace quarnel::ai::http {

// True for an https address, and for an http address whose host is loopback (host_is_loopback);
// false for every other text. Scheme letters are compared without case.
bool url_is_secure_or_loopback(std::string_view url);

} // namespace quarnel::ai::http
