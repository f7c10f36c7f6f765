// agent/agy/redact.h: what agy reports about its own tool steps (arguments, command lines, output
// lines, error texts) made display-safe and its secrets masked: the one pass every such text takes
// before it reaches a step event, and so the transcript, the JSON Lines events and the journal.
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::agent::agy {

inline constexpr std::string_view REDACTED_PEM = "[REDACTED_PEM]";

// Appends the display-safe form: escape sequences dropped, runs of white space as one blank
// (none at the start or the end), other control characters dropped.
void agy_text_sanitize(std::string_view text, std::string& out);

// Appends the text with its secrets masked; true when it holds a private-key block, and then the
// output is not to be used (the caller writes REDACTED_PEM in place of the whole value).
bool redact_secrets_in_text(std::string_view text, std::string& out);

// Appends the URL with no user information in its authority and no query or fragment.
void agy_url_strip(std::string_view url, std::string& out);

// Where the value starting at `start` ends: after its closing quote when quoted, else before the
// first blank, control break, quote or closing bracket.
size_t secret_value_end(std::string_view text, size_t start);

// One value of a step: cleaned, masked, and cut to `limit` characters with "…".
std::string agy_step_text_clean(std::string_view text, size_t limit);

// The first `limit` characters of the text, "…" following when some were cut.
std::string agy_cut_chars(std::string_view text, size_t limit);

} // namespace quarnel::agent::agy
