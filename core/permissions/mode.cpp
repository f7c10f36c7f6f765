#include "core/permissions/mode.h"

namespace quarnel::core {

namespace {
constexpr std::string_view MODE_WORDS[] = {"ask", "auto", "yolo"};

std::string_view trim_ascii(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    return text.substr(start, text.find_last_not_of(blanks) - start + 1);
}
} // namespace

std::optional<PermissionMode> permit_mode_parse(std::string_view word)
{
    const std::string_view trimmed = trim_ascii(word);
    for (size_t i = 0; i < std::size(MODE_WORDS); ++i)
        if (trimmed == MODE_WORDS[i])
            return PermissionMode(i);
    return std::nullopt;
}

std::string_view permit_mode_word(PermissionMode mode)
{
    return MODE_WORDS[size_t(mode)];
}

} // namespace quarnel::core
