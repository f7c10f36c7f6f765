// tools/web/web_guard.h: the refusal of a query, URL or prompt that carries a credential, as
// given and once and twice percent-decoded; any thread (reads the environment afresh).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools {

// The refusal text when the text holds secret material (a key or token, the value of a
// secret-looking environment variable); nothing when it may be sent.
std::optional<std::string> web_refuse_leaking_query(std::string_view text);

} // namespace quarnel::tools
