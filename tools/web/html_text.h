// tools/web/html_text.h: an HTML page turned into a title and a body of light markdown in one
// forward scan (no document tree); pure, any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quarnel::tools::web {

inline constexpr size_t HTML_TEXT_MAX_BYTES = 8'388'608;

struct HtmlText {
    std::string title;
    std::string body;

    bool operator==(const HtmlText&) const = default;
};

// Never fails on bad markup; fails only with "HTML page exceeds the 8 MiB conversion limit"
// (input) or "Converted HTML text exceeds the 8 MiB read limit" (body). `page_url` makes links
// absolute.
std::expected<HtmlText, std::string> html_to_text(std::string_view html, std::string_view page_url);

} // namespace quarnel::tools::web
