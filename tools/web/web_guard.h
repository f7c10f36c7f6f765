// tools/web/web_guard.h: the refusal of a query, URL or prompt that carries a credential, as
// given and percent-decoded again and again until it no longer changes; any thread (reads the
// environment afresh).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The refusal text when the text, or any of its decoded forms, holds secret material (a key or
// token, the value of a secret-looking environment variable), or when it is still changing after
// eight rounds of decoding; nothing when it may be sent. A "%" without two hexadecimal digits
// after it stays as it is.
std::optional<std::string> web_refuse_leaking_query(std::string_view text);

} // namespace quarnel::tools
