/*
 * Walks a directory listing one call at a time, answering the next file name that ends in ".md"
 * and leaving the iterator past it.
 */
#include "agent/prompt_templates.h"

#include "text/utf8.h"

#include <system_error>

namespace quarnel::agent {

std::optional<PromptFile> prompt_file_next(std::filesystem::directory_iterator& listing)
{
    const std::filesystem::directory_iterator end;
    std::error_code failed;
    // A listing whose step fails ends there; an entry's own failure only skips it.
    for (; listing != end; listing.increment(failed)) {
        if (failed)
            return std::nullopt;
        const std::filesystem::path path = listing->path();
        const std::string name = path.filename().string();
        const size_t dot = name.rfind('.');
        // The last dot decides: "a.b.md" gives the stem "a.b", while ".md" has its dot at 0.
        if (name == ".." || dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "md") != 0)
            continue;
        std::string stem = name.substr(0, dot);
        if (!text::utf8_is_valid(stem))
            continue;
        // Stepping before the return keeps the next call from answering this entry again.
        listing.increment(failed);
        if (failed)
            listing = end;
        return PromptFile{std::move(stem), path};
    }
    return std::nullopt;
}

} // namespace quarnel::agent
