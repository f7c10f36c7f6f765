// tools/index/grep.h: grep answered from the code index: the trigram postings rule out the files
// that cannot hold the pattern, only the rest are opened, the others still count as looked
// through, and files changed or added since the build come from the view's changes, so the
// answer is the walk's. Runs on the caller's thread, with up to twelve threads of its own that
// read many files at once, over an immutable view.
#pragma once

#include "tools/index/service.h"
#include "tools/search/index_search.h"

#include <string>
#include <string_view>

namespace quarnel::tools {

// Where an indexed search looks: the project root, the searched directory relative to it ("" or
// ending in '/') and the range of index file numbers below it (`index_scope_for_path`).
struct GrepScope {
    std::filesystem::path root;
    std::string prefix;
    uint32_t first = 0;
    uint32_t end = 0;
};

// The index's grep over one view. CannotNarrow when the ignore rules are not honoured, the
// pattern gives the index nothing to narrow by, or the index cannot be read; `code_only` keeps
// programming-language files outside the tool folders only (opened files; counting is
// unchanged). Files changed or added since the build are tested by their records' trigrams
// (tools/index/overlay.h): only those that may match are opened, the others counted.
IndexGrepAnswer indexed_grep(const CodeIndexView& view, const GrepScope& scope, std::string_view pattern,
                             const SearchOptions& options, bool code_only);

// The code-only rule: true unless `language` (a CodeLanguage number) is a programming language
// (1-9; not Markdown) and the path stands outside the tool folders (.agents/, .claude/,
// .github/, .quarnel/).
bool outside_code(std::string_view path, uint8_t language);

// Installs the index's grep for the grep tool (`index_grep_install`).
void code_index_grep_install();

} // namespace quarnel::tools
