/*
 * Replaces four markup characters in a single pass over the input, so the "&" of an entity just
 * written is never escaped again.
 */
#include "text/markup_escape.h"

namespace quarnel::text {

std::string markup_escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

} // namespace quarnel::text
