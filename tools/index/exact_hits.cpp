/*
 * Narrows the lines of a literal grep to those where the last name of a query stands alone. The
 * index is asked first, and a walk of the tree takes over when it gives no answer. Hits from both
 * sources then pass through the same filters, so the source does not change the rules for what is
 * kept.
 */
#include "tools/index/exact_hits.h"

#include "tools/index/grep.h"

#include "text/code_language.h"
#include "text/regex_literals.h"

#include <algorithm>
#include <limits>

namespace quarnel::tools {

namespace {

// Eight raw hits are asked for per wanted line, but at least 200: 10 wanted asks for 200, 50
// wanted for 400.
constexpr uint64_t EXACT_SEARCH_MIN = 200;
constexpr uint64_t EXACT_SEARCH_FACTOR = 8;

bool identifier_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

} // namespace

bool line_holds_identifier(std::string_view line, std::string_view identifier)
{
    if (identifier.empty())
        return false;
    // Moving on by one byte keeps looking after a rejected hit: for "foo" in "foobar foo" the hit
    // at 0 is followed by 'b' and fails, while the one at 7 ends the line and passes.
    for (size_t at = line.find(identifier); at != std::string_view::npos; at = line.find(identifier, at + 1)) {
        const size_t end = at + identifier.size();
        if ((at == 0 || !identifier_byte(line[at - 1])) && (end == line.size() || !identifier_byte(line[end])))
            return true;
    }
    return false;
}

std::vector<GrepMatch> exact_identifier_hits(const CodeIndexView& view, const std::filesystem::path& root,
                                             std::string_view query, uint64_t wanted,
                                             const std::vector<GrepMatch>& existing, bool code_only,
                                             bool walk_when_unnarrowed)
{
    std::vector<GrepMatch> kept;
    const size_t cut = query.find_last_of(":.");
    const std::string_view identifier = cut == std::string_view::npos ? query : query.substr(cut + 1);
    if (identifier.empty() || !text::pattern_is_plain_literal(identifier) || wanted == 0)
        return kept;
    SearchOptions options;
    // Many literal hits are parts of longer names and are dropped, so the search asks for more.
    options.match_cap = wanted > std::numeric_limits<uint64_t>::max() / EXACT_SEARCH_FACTOR
                            ? std::numeric_limits<uint64_t>::max()
                            : std::max(EXACT_SEARCH_MIN, wanted * EXACT_SEARCH_FACTOR);
    options.ignore_case = false;
    // indexed_grep gives no answer without this flag, so every search would fall to the walk.
    options.honour_ignores = true;
    std::optional<GrepSearch> found;
    if (view.index) {
        const GrepScope scope{root, "", 0, uint32_t(view.index->file_count())};
        IndexGrepAnswer answer = indexed_grep(view, scope, identifier, options, code_only);
        if (answer.kind == IndexGrepAnswer::Kind::Found)
            found = std::move(answer.search);
        else if (answer.kind == IndexGrepAnswer::Kind::PatternError)
            return kept;
    }
    if (!found) {
        if (!walk_when_unnarrowed)
            return kept;
        Result<GrepSearch> walked = grep_walk(root, identifier, options);
        if (!walked)
            return kept;
        found = std::move(*walked);
    }
    for (GrepMatch& hit : found->matches) {
        if (kept.size() >= wanted)
            break;
        // The walk is not told about code_only, so its hits must be filtered here.
        if (code_only && outside_code(hit.path, uint8_t(text::code_language_from_path(hit.path))))
            continue;
        if (!line_holds_identifier(hit.text, identifier))
            continue;
        if (std::any_of(existing.begin(), existing.end(),
                        [&](const GrepMatch& e) { return e.path == hit.path && e.line == hit.line; }))
            continue;
        kept.push_back(std::move(hit));
    }
    return kept;
}

} // namespace quarnel::tools
