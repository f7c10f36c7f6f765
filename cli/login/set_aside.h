// cli/login/set_aside.h: the line a sign-in prints, once, when its save set a damaged auth.json
// aside; empty otherwise.
#pragma once

#include "accounts/credentials/auth_store.h"

#include <string>

namespace quarnel::cli {

inline std::string login_set_aside_line(const accounts::AuthStore& store)
{
    const std::optional<std::string> note = accounts::auth_set_aside_note(store);
    return note ? "quarnel: " + *note + "\n" : std::string();
}

} // namespace quarnel::cli
