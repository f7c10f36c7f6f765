// platform/open_url.h: opening a web address in the person's browser; any thread, no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::platform {

// Hands an address that begins with "https://" or "http://" (lower case) and holds no NUL
// byte to $BROWSER or xdg-open, started directly (never through a shell) and not waited for
// beyond its start. False for any other text, when QUARNEL_NO_BROWSER is set and not blank,
// or when the opener could not be started.
bool open_url_in_browser(std::string_view address);

// Opens an address in the person's browser and waits for the opener to end (run it on its own
// thread). Without BROWSER: `open_url_in_browser`. With it: each program it names (parts split
// at ';' and ':', blanks trimmed, empty parts dropped), then "explorer.exe" under WSL, then
// "xdg-open", tried in turn until one starts. Only http and https addresses without control
// characters (C0, DEL or C1) reach a browser; QUARNEL_NO_BROWSER turns opening off. Failures are silent.
void browser_open_url(std::string address);

// Opens the address as `browser_open_url` does on a thread of its own named "browser", so the
// caller never waits for the browser; returns at once. When the system refuses the thread, the
// address is not opened and nothing is said.
void open_url_in_browser_thread(std::string address);

// The programs `browser_open_url` would try for this BROWSER value, in order.
std::vector<std::string> browser_candidates(std::string_view browser, bool under_wsl);

} // namespace quarnel::platform
