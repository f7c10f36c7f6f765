// tools/web/page_checks.h: the judgements web_fetch makes about a fetched page (deadline, binary
// body, text decoding, HTML sniff, walled and script-only pages) and the result built from a
// page's text; pure apart from the clocks, any thread.
#pragma once

#include "tools/web/web_state.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::tools::web {

using WebDeadline = std::chrono::steady_clock::time_point;

inline constexpr size_t WEB_PAGE_MAX_BYTES = 8'388'608;

// "web_fetch cancelled" when the flag is set (tested first), "web_fetch deadline exceeded" at or
// after the deadline; nothing while the call may go on.
std::optional<std::string> web_fetch_check_deadline(const CancelFlag& cancel, WebDeadline deadline);

// PDF, ZIP, PNG and JPEG signatures, and NUL or control bytes other than tab, line feed, form
// feed and carriage return.
bool web_body_is_binary(std::string_view body);

// UTF-8 with invalid sequences replaced and one leading byte-order mark removed; "Page text
// exceeds the 8 MiB read limit" over 8 MiB.
std::expected<std::string, std::string> web_page_text_decode(std::string_view body);

bool web_text_looks_like_html(std::string_view text);
// A browser check, bot wall or access-denied page rather than content.
bool web_page_is_walled(std::string_view title, std::string_view body);
// A page whose text only asks for scripts (an empty one too).
bool web_page_is_script_placeholder(std::string_view body);

// The page's text headed by its title (else its address) and the retrieval line; costs nothing
// when read directly, an unknown amount through a scraping service.
WebResult web_fetch_result_build(std::string_view url, std::string_view title, std::string_view text,
                                 std::optional<std::string_view> service);

} // namespace quarnel::tools::web
