/*
 * Works on the text of a path only, without looking at the disk. lock_name_for_key normalises its
 * argument itself, so callers may pass a raw path.
 */
#include "state/fs/path_key.h"

#include "text/hex.h"
#include "text/unicode_lower.h"
#include "state/hash/fnv.h"

namespace quarnel::state {

std::string path_key_normalize(std::string_view path)
{
    std::string key;
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute)
        key = "/";
    bool first = true;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos)
            slash = path.size();
        std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        // Empty parts come from a leading, doubled or trailing slash: "/a//./B/" becomes "/a/b". A
        // leading "." stays, so "./a" and "a" have different keys.
        if (part.empty()) {
            if (slash == 0)
                first = false;
            continue;
        }
        // A "." survives only as the very start of a relative path.
        const bool keep = part != "." || (first && !absolute);
        first = false;
        if (!keep)
            continue;
        // The root slash already ends the key, so it is not doubled.
        if (!key.empty() && key.back() != '/')
            key += '/';
        key += part;
    }
    return text::unicode_lowercase(key);
}

std::string lock_name_for_key(std::string_view key)
{
    return text::hex_number(fnv1a_64(path_key_normalize(key)), 16);
}

} // namespace quarnel::state
