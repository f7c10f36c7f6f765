// agent/journal/session_export.h: one branch of a session journal as a Markdown or a
// self-contained HTML document; the caller's thread.
#pragma once

#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The records from the journal's root down to `last` (the newest record when none), rendered.
// The journal is only read.
Result<std::string> session_export(const std::filesystem::path& journal, std::optional<uint32_t> last, bool html);

// Appends the text with & < > " ' written as HTML character references.
void html_escape_push(std::string_view text, std::string& out);

} // namespace quarnel::agent
