// tests/support/tomllib_peer.h: reads a settings text with Python's tomllib, the peer
// that every written settings.toml must satisfy.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace quarnel::state::test {

// Each value as "S:text", "I:123", "B:true" or "L:a|b" (list items joined by '|'); keys of a
// section as "section.key". None (with the peer's error in `error`) when tomllib refuses the text.
std::optional<std::map<std::string, std::string>> tomllib_read(const std::string& text, std::string* error = nullptr);

} // namespace quarnel::state::test
