// text/byte_order_mark.h: the mark some editors put at the start of a UTF-8 file they save.
#pragma once

#include <string_view>

namespace quarnel::text {

inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// The text without one leading byte order mark: a file's first line is read without it.
inline std::string_view utf8_skip_byte_order_mark(std::string_view text)
{
    return text.starts_with(UTF8_BYTE_ORDER_MARK) ? text.substr(UTF8_BYTE_ORDER_MARK.size()) : text;
}

} // namespace quarnel::text
