// platform/open_url.h: opening a web address in the person's browser; any thread, no state.
#pragma once

#include <string_view>

namespace quarnel::platform {

// Hands an address that begins with "https://" or "http://" (lower case) and holds no NUL
// byte to $BROWSER or xdg-open, started directly (never through a shell) and not waited for
// beyond its start. False for any other text, when QUARNEL_NO_BROWSER is set and not blank,
// or when the opener could not be started.
bool open_url_in_browser(std::string_view address);

} // namespace quarnel::platform
