// tests/support/sgr.h: the SGR escape with the given parameters, as the renderer writes it.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::test {

inline std::string sgr(std::string_view params) { return "\x1b[" + std::string(params) + "m"; }

} // namespace quarnel::test
