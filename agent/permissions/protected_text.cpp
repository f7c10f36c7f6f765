#include "agent/permissions/protected_text.h"

#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

std::vector<std::string_view> command_word_splitter(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        const char32_t cp = step.valid ? step.code_point : 0xFFFD;
        const bool separator = text::is_unicode_white_space(cp) || cp == ';' || cp == '&' || cp == '|' || cp == '(' ||
                               cp == ')' || cp == '<' || cp == '>' || cp == '`' || cp == '=' || cp == ':';
        if (separator) {
            pieces.push_back(text.substr(start, pos - start));
            start = pos + length;
        }
        pos += length;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool command_touches_protected(const PermitSession&, std::string_view kind, const CallTarget& target)
{
    // FIXME: the full reading follows; until then every command counts as touching.
    return kind == "bash" && std::holds_alternative<TargetCommand>(target);
}

} // namespace quarnel::agent
