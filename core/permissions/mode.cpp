/*
 * Turns a permission mode into its word and back through one table.
 */
#include "core/permissions/mode.h"
#include "json/utf8.h"

namespace quarnel::core {

namespace {
// Ordered by the values of PermissionMode, since the index is the mode.
constexpr std::string_view MODE_WORDS[] = {"ask", "auto", "yolo"};

} // namespace

std::optional<PermissionMode> permit_mode_parse(std::string_view word)
{
    const std::string_view trimmed = json::trim_ascii_white_space(word);
    for (size_t i = 0; i < std::size(MODE_WORDS); ++i)
        if (trimmed == MODE_WORDS[i])
            return PermissionMode(i);
    return std::nullopt;
}

// The mode must be 0 to 2; PERMISSION_MODE_UNSET lies past the table.
std::string_view permit_mode_word(PermissionMode mode)
{
    return MODE_WORDS[size_t(mode)];
}

} // namespace quarnel::core
