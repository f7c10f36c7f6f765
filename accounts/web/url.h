// accounts/web/url.h: web addresses in their one canonical text, and the set of addresses a session
// has seen; the set is shared by a session's threads behind its own mutex.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// "scheme://host[:port]/path?query" with the host lower-cased, an IPv6 host bracketed and a
// default port left out; nothing for an address the HTTP client would refuse (not http or
// https, user information, white space, control characters) or one over 16,384 bytes.
std::optional<std::string> web_normalize_url(std::string_view text);

inline constexpr size_t SEEN_URLS_MAX = 4096;

// The canonical addresses that appeared in a session's recorded texts.
struct SeenUrls {
    std::mutex mutex;
    std::set<std::string, std::less<>> urls; // at most SEEN_URLS_MAX
};

// Records every http or https address found in the text's words.
void url_words_collect(SeenUrls& owner, std::string_view text);
// Records one address in its canonical form, unless the set is full or the address is refused.
void known_urls_add(SeenUrls& owner, std::string_view address);

} // namespace quarnel::accounts
