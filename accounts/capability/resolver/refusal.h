// accounts/capability/resolver/refusal.h: the error value of a resolver refusal; any thread.
#pragma once

#include <expected>
#include <string>

#include "platform/error.h"

namespace quarnel::accounts {

// Refusals are single lower-case lines, "cause; remedy", shown unchanged.
inline std::unexpected<Error> capability_refusal(const char* text) {
    return std::unexpected(Error::invalid(std::string(text)));
}

} // namespace quarnel::accounts
