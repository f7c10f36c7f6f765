// tools/index/query.h: the one entry of the index's query side: a one-token query is looked up
// as a symbol definition (exact, then prefix, then loose), the likeliest definition first; a
// query of words, or a token no symbol matches, goes to the ranked word search. Runs on the
// caller's thread over an immutable view.
#pragma once

#include "tools/index/rank.h"

namespace quarnel::tools {

Result<CodeIndexAnswer> code_index_query(const CodeIndexView& view, const std::filesystem::path& root,
                                         std::string_view query, uint64_t limit);

} // namespace quarnel::tools
