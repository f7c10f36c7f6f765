/*
 * Brings paths and file contents to one spelling, so that a build file naming the session's tree
 * is found whatever separators or letter case it used.
 */
#include "agent/swarm/seed/seed_outcome.h"

#include "text/hex.h"

namespace quarnel::agent {

std::string seed_path_normalise(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Collapsing runs lets an escaped `C:\\Work` match `C:\Work`: both become "c:/work".
        if (c == '/' || c == '\\') {
            if (out.empty() || out.back() != '/')
                out.push_back('/');
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(char(c - 'A' + 'a'));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool mentions_session_path(std::string_view bytes, const std::vector<std::string>& forms)
{
    if (forms.empty())
        return false;
    const std::string normal = seed_path_normalise(bytes);
    // An empty form is skipped because it would be found in everything.
    for (const std::string& form : forms)
        if (!form.empty() && normal.find(form) != std::string::npos)
            return true;
    return false;
}

bool is_hex16(std::string_view text) { return text.size() == 16 && text::hex_digits_only(text); }

} // namespace quarnel::agent
