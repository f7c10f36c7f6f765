// accounts/web/url.cpp
#include "accounts/web/url.h"

#include "ai/http/url.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

// Brings web addresses to one canonical spelling and gathers them in a shared, bounded collection.
// Addresses arrive either singly or picked out of running text, and both ways pass through the
// same normalizing step, so the stored strings can be compared directly. The collection is changed
// only under its mutex, and once it holds SEEN_URLS_MAX addresses further ones are dropped without
// an error. A text above this size is not parsed as an address.
constexpr size_t URL_MAX_BYTES = 16384;

bool is_word_break_ascii(char c)
{
    switch (c) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case '"': case '\'': case '<': case '>': case '`':
        return true;
    default:
        return false;
    }
}

// Cuts a text into words at white space (Unicode's too) and at quotes, angle brackets and
// backticks, and hands each non-empty word on.
template <class Visit>
void for_each_word(std::string_view text, Visit&& visit)
{
    size_t start = 0, i = 0;
    while (i < text.size()) {
        size_t width = 1;
        bool breaks = is_word_break_ascii(text[i]);
        if (!breaks && static_cast<unsigned char>(text[i]) >= 0x80) {
            // Only bytes from 0x80 up need decoding. The whole sequence is stepped over at once,
            // and an invalid one counts as part of the word.
            const text::Utf8Step step = text::utf8_decode_at(text, i);
            width = step.length;
            breaks = step.valid && text::is_unicode_white_space(step.code_point);
        }
        if (breaks) {
            if (i > start)
                visit(text.substr(start, i - start));
            start = i + width;
        }
        i += width;
    }
    if (start < text.size())
        visit(text.substr(start));
}

} // namespace

std::optional<std::string> web_normalize_url(std::string_view text)
{
    if (text.size() > URL_MAX_BYTES)
        return std::nullopt;
    ai::http::HttpResult<ai::http::HttpUrl> url = ai::http::http_url_parse(text);
    if (!url)
        return std::nullopt;
    const std::string host = text::ascii_lower(url->host);
    std::string out = url->tls ? "https://" : "http://";
    // A colon in the host means an IPv6 address, which needs its brackets back to keep it apart
    // from the port.
    if (host.find(':') != std::string::npos)
        out.append("[").append(host).append("]");
    else
        out.append(host);
    if (url->port != (url->tls ? 443 : 80))
        out.append(":").append(std::to_string(url->port));
    out.append(url->path);
    return out;
}

void url_words_collect(SeenUrls& owner, std::string_view text)
{
    // Every address holds "://", which most texts never do.
    if (text.find("://") == std::string_view::npos)
        return;
    // Held for the whole text; the normalizing step inside does not take the mutex, so it cannot
    // deadlock.
    std::lock_guard lock(owner.mutex);
    for_each_word(text, [&](std::string_view word) {
        size_t at = word.find("https://");
        if (at == std::string_view::npos)
            at = word.find("http://");
        if (at == std::string_view::npos)
            return;
        std::string_view address = word.substr(at);
        while (!address.empty() && std::string_view(")]},.;").find(address.back()) != std::string_view::npos)
            address.remove_suffix(1);
        if (owner.urls.size() > SEEN_URLS_MAX - 1)
            return;
        if (std::optional<std::string> canonical = web_normalize_url(address))
            owner.urls.insert(std::move(*canonical));
    });
}

void known_urls_add(SeenUrls& owner, std::string_view address)
{
    // Done before locking, so that parsing does not hold up other threads.
    std::optional<std::string> canonical = web_normalize_url(address);
    if (!canonical)
        return;
    std::lock_guard lock(owner.mutex);
    if (owner.urls.size() < SEEN_URLS_MAX)
        owner.urls.insert(std::move(*canonical));
}

} // namespace quarnel::accounts
