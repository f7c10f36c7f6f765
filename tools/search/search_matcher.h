// tools/search/search_matcher.h: how a grep pattern becomes a matcher and how one file's text
// gives its hits; shared by the index's grep and the walk, so both report the same lines. A
// matcher is immutable once built (any thread may search with it).
#pragma once

#include "platform/error.h"
#include "platform/regex.h"
#include "tools/search/search_walk.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// A plain pattern is one substring finder over raw bytes; any other is a regular expression run
// line by line, with up to 8 literals of which every match holds one to skip to likely lines.
struct SearchMatcher {
    std::string literal;                  // the plain pattern, when `regex` is none
    std::optional<platform::Regex> regex; // the regular expression form
    std::vector<std::string> prefilters;  // each at least 3 bytes; none when empty
};

// The matcher of a pattern; a pattern that does not parse is an Invalid error with the engine's
// text. A folded (ignore-case) pattern is compiled as `case_forms_pattern` gives it.
Result<SearchMatcher> build_search_matcher(std::string_view pattern, bool ignore_case);

// A pattern for a folded search: each letter beyond ASCII that has case forms becomes its full
// lower-case then full upper-case forms, directly repeated ones dropped ("é" gives "[éÉ]", "ß"
// gives "[ßS]"), bare inside a bracket class; an escaped character and ASCII stay as written.
std::string case_forms_pattern(std::string_view pattern);

// Appends the hits of one file's text (at most one per line, in line order) to `hits`, which may
// hold hits of earlier files; true ("limit reached") when a further matching line was found
// while `hits` already held `limit` entries.
bool search_text_for_hits(const SearchMatcher& matcher, std::string_view text, std::string_view path, uint64_t limit,
                          std::vector<GrepMatch>& hits);

// The text recorded for a matching line (without its line feed; `column` is the match's byte
// offset): a trailing carriage return dropped; a line over 512 bytes as a window of 400 bytes
// around the match with "…" where text was cut off and " [+NB]" for the N bytes left out.
// Invalid UTF-8 shows as U+FFFD.
std::string grep_line_excerpt(std::string_view line, size_t column);

} // namespace quarnel::tools
