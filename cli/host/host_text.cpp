// cli/host/host_text.cpp: translated patterns with placeholders.
#include "cli/host/host_text.h"

#include "state/lang/lang.h"

namespace quarnel::cli {

// Fills a translated pattern from left to right, so "{}: {}" with a and b gives "a: b"; a "{}"
// inside a value is not filled again.
std::string host_text(std::string_view english, std::initializer_list<std::string_view> values) {
    std::string_view pattern = state::translate_ui_text(english);
    std::string text;
    size_t from = 0;
    for (std::string_view value : values) {
        size_t at = pattern.find("{}", from);
        if (at == std::string_view::npos) {
            text.append(pattern.substr(from));
            // Moving to the end makes further values add only a blank and themselves.
            from = pattern.size();
            text.push_back(' ');
            text.append(value);
            continue;
        }
        text.append(pattern.substr(from, at - from));
        text.append(value);
        from = at + 2;
    }
    text.append(pattern.substr(std::min(from, pattern.size())));
    return text;
}

} // namespace quarnel::cli
