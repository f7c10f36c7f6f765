// text/join.h: texts joined with a separator between them. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarnel::text {

inline std::string join_texts(std::span<const std::string> items, std::string_view separator)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

} // namespace quarnel::text
