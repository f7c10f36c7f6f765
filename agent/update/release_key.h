// agent/update/release_key.h: the releases' public key this build trusts; pure, any thread.
#pragma once

#include <string_view>

namespace quarnel::agent {

// minisign's base64 line of the key, fixed when the program was built; empty when the build was
// given none (its self-update then refuses every release).
std::string_view release_public_key();

} // namespace quarnel::agent
