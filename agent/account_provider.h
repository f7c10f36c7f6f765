// agent/account_provider.h: the provider part of an account address; pure, any thread.
#pragma once

#include <string_view>

namespace quarnel::agent {

// The provider of an account address ("provider/name"): the part before the first "/".
inline std::string_view account_provider(std::string_view account) { return account.substr(0, account.find('/')); }

} // namespace quarnel::agent
