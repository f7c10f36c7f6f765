// tools/index/exact_hits.h: the plain places where a query's identifier is written as a whole
// word, found by a literal grep over the whole project through the index (or the walk when the
// index cannot narrow it), to stand beside the hits of a ranked or symbol query. Runs on the
// caller's thread over an immutable view.
#pragma once

#include "tools/index/service.h"
#include "tools/search/search_walk.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quarnel::tools {

// At most `wanted` lines, in search order, where the part of `query` after its last ':' or '.'
// stands between boundaries (any byte but an ASCII letter, digit, '_' or '$'), leaving out the
// lines of `existing` (same path and line). `code_only` keeps programming-language files outside
// the tool folders only. A part that is empty or not a plain literal, or a search that fails,
// gives none. Without `walk_when_unnarrowed`, a name the index cannot narrow gives none
// instead of a walk of the whole tree.
std::vector<GrepMatch> exact_identifier_hits(const CodeIndexView& view, const std::filesystem::path& root,
                                             std::string_view query, uint64_t wanted,
                                             const std::vector<GrepMatch>& existing, bool code_only,
                                             bool walk_when_unnarrowed = true);

// Whether `line` holds `identifier` as a whole word.
bool line_holds_identifier(std::string_view line, std::string_view identifier);

} // namespace quarnel::tools
