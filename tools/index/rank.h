// tools/index/rank.h: ranked word search: a query of words ranks the project's files by BM25 from
// the index's term postings (only the dictionary blocks and lists the query needs are read),
// files changed or added since the build are ranked from their current text by the same rule,
// and the best files give their best one or two lines. Runs on the caller's thread over an
// immutable view.
#pragma once

#include "tools/index/service.h"
#include "tools/search/search_walk.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// An index query's answer: its hits, how many ranked files were not shown, and the mode (0
// exact, 1 prefix, 2 loose symbol match, 3 ranked words).
struct CodeIndexAnswer {
    std::vector<GrepMatch> hits;
    uint64_t more = 0;
    uint8_t mode = 3;
};

// Whether a relative path looks like a test, fixture, vendored or example file.
bool is_test_path(std::string_view path);

// A hit's line as shown: ASCII blanks trimmed, invalid UTF-8 replaced, cut at 200 bytes with "…".
std::string hit_line_text(std::string_view line);
// Cuts valid UTF-8 text longer than 200 bytes on a character boundary and adds "…".
void shown_text_cut(std::string& shown);

// The ranked word search; errors are the index file's read and format errors.
Result<CodeIndexAnswer> ranked_word_search(const CodeIndexView& view, const std::filesystem::path& root,
                                           std::string_view query, uint64_t limit);

} // namespace quarnel::tools
