/*
 * Answers a one-token query with symbol definitions and passes other queries, and tokens that no
 * definition matches, to ranked_word_search. The token is cut into a name and an optional
 * qualifier, and the name is looked up both in the index and in the overlay records; index entries
 * of changed or removed files are dropped in favour of the records. Exact, prefix and loose
 * matching are tried in that order, and the first with a hit ends the lookup. The hits are then
 * sorted by a tuple key and cut to the limit, and their lines are read from the files on disk.
 */
#include "tools/index/query.h"

#include "tools/index/build.h"
#include "tools/index/lookup.h"
#include "tools/index/overlay.h"
#include "tools/index/symbols.h"
#include "text/code_language.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

// Names with fewer bytes than this get no loose matching, neither in the overlay records nor in
// the index.
constexpr size_t LOOSE_NAME_MIN = 3;

struct DefinitionHit {
    std::string path;
    // The file's number in the index or, for an added file, the position its path takes there, so
    // that both kinds sort on one scale.
    uint32_t place = 0;
    uint32_t line = 0;
    bool indexed = false;
    uint8_t kind = 0;
    bool fresh = false; // the file changed or was added since the build
};

bool holds_white_space(std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        // A step of length 0 makes no progress, so the scan has to stop there or it would loop
        // forever.
        if (step.length == 0)
            break;
        if (text::is_unicode_white_space(char32_t(step.code_point)))
            return true;
        at += step.length;
    }
    return false;
}

// The name and the qualifier: the last two non-empty pieces between colons and dots.
std::pair<std::string_view, std::string_view> query_name_parts(std::string_view query)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // Runs one step past the end so that the last piece is closed like the others. "a::b.c" gives
    // the pieces a, b and c, the empty one between the two colons being dropped; the name is then
    // c and the qualifier b.
    for (size_t i = 0; i <= query.size(); ++i) {
        if (i == query.size() || query[i] == ':' || query[i] == '.') {
            if (i > start)
                pieces.push_back(query.substr(start, i - start));
            start = i + 1;
        }
    }
    if (pieces.empty())
        return {};
    return {pieces.back(), pieces.size() > 1 ? pieces[pieces.size() - 2] : std::string_view()};
}

} // namespace

Result<CodeIndexAnswer> code_index_query(const CodeIndexView& view, const fs::path& root, std::string_view query,
                                         uint64_t limit)
{
    const std::string_view trimmed = text::trim_unicode_white_space(query);
    if (limit == 0 || holds_white_space(trimmed) || !view.index)
        return ranked_word_search(view, root, query, limit);
    const auto [name, qualifier] = query_name_parts(query);
    if (name.empty())
        return ranked_word_search(view, root, query, limit);
    const OpenedCodeIndex& index = *view.index;
    static const IndexOverlay NO_CHANGES;
    const IndexOverlay& changes = view.changes ? *view.changes : NO_CHANGES;
    // A binary search, so the lists given to it must be in ascending order: changed and removed as
    // they come, qualifier_files after the sort below.
    auto listed = [](const std::vector<uint32_t>& ids, uint32_t id) { return std::binary_search(ids.begin(), ids.end(), id); };

    // The files where the index holds a definition named exactly like the qualifier. They filter
    // nothing: a hit outside them only sorts later, so for "Foo::bar" a bar in a file that defines
    // Foo comes first.
    std::vector<uint32_t> qualifier_files;
    if (!qualifier.empty()) {
        for (const SymbolHit& hit : QUARNEL_TRY(symbol_lookup(index, qualifier, SymbolMatch::Exact)))
            qualifier_files.push_back(hit.file);
        std::sort(qualifier_files.begin(), qualifier_files.end());
        qualifier_files.erase(std::unique(qualifier_files.begin(), qualifier_files.end()), qualifier_files.end());
    }

    // Definitions of the files changed or added since the build, from their records: sorted
    // once into the mode that first accepts each.
    const std::shared_ptr<const OverlayRecords> records = overlay_records(changes, index, root);
    // Indexed by the value of the SymbolMatch, which must therefore stay below 3.
    std::array<std::vector<DefinitionHit>, 3> overlay_hits;
    if (records) {
        auto add = [&](const OverlaySymbol& symbol, SymbolMatch match) {
            const OverlayFileRecord& file = records->records[size_t(symbol.record)];
            overlay_hits[size_t(match)].push_back(
                {file.path, file.id_or_position, symbol.line, !file.is_new, symbol.kind, true});
        };
        const std::vector<OverlaySymbol>& symbols = records->symbols;
        // In the sorted symbols the names starting with a given prefix form one run, so a short
        // name needs only a binary search and a walk to the end of that run.
        if (name.size() < LOOSE_NAME_MIN) {
            auto at = std::lower_bound(symbols.begin(), symbols.end(), name,
                                       [](const OverlaySymbol& s, std::string_view n) { return std::string_view(s.name) < n; });
            for (; at != symbols.end() && std::string_view(at->name).starts_with(name); ++at)
                add(*at, at->name.size() == name.size() ? SymbolMatch::Exact : SymbolMatch::Prefix);
        } else {
            // A loose match can stand anywhere in the name order, so the whole list is scanned.
            // The else-if chain files a symbol under its strictest match only, which keeps it from
            // being listed twice.
            for (const OverlaySymbol& symbol : symbols) {
                if (symbol.name == name)
                    add(symbol, SymbolMatch::Exact);
                else if (std::string_view(symbol.name).starts_with(name))
                    add(symbol, SymbolMatch::Prefix);
                else if (symbol_name_matches(SymbolMatch::Loose, symbol.name, name))
                    add(symbol, SymbolMatch::Loose);
            }
        }
    }

    std::vector<DefinitionHit> hits;
    uint8_t mode = 0;
    for (const SymbolMatch match : {SymbolMatch::Exact, SymbolMatch::Prefix, SymbolMatch::Loose}) {
        if (match == SymbolMatch::Loose && name.size() < LOOSE_NAME_MIN)
            break;
        // The index still holds the old definitions of changed files, whose lines may have moved.
        // They are skipped here, and the current ones are added from overlay_hits just below.
        for (const SymbolHit& hit : QUARNEL_TRY(symbol_lookup(index, name, match)))
            if (hit.file < index.file_count() && !listed(changes.changed, hit.file) && !listed(changes.removed, hit.file))
                hits.push_back({std::string(index.path_of(hit.file)), hit.file, hit.line, true, hit.kind, false});
        hits.insert(hits.end(), overlay_hits[size_t(match)].begin(), overlay_hits[size_t(match)].end());
        if (!hits.empty()) {
            mode = uint8_t(match);
            break;
        }
    }
    if (hits.empty())
        return ranked_word_search(view, root, query, limit);

    using Key = std::tuple<bool, bool, bool, bool, uint32_t, bool, uint32_t, size_t>;
    std::vector<std::pair<Key, size_t>> keyed;
    keyed.reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) {
        const DefinitionHit& hit = hits[i];
        // A changed file keeps its number, so the index still tells whether it defines the
        // qualifier; a new file has none and stands outside.
        const bool outside = !qualifier.empty() && (!hit.indexed || !listed(qualifier_files, hit.place));
        // False sorts before true, so the order is: files that define the qualifier, kinds other
        // than Impl, paths that are not tests, files changed or added since the build, then place.
        // At the same place an added file precedes an indexed one, and the line decides next. The
        // position i makes the keys distinct, so equal hits keep the order in which they were
        // gathered.
        keyed.push_back({Key{outside, hit.kind == uint8_t(SymbolKind::Impl), is_test_path(hit.path), !hit.fresh,
                             hit.place, hit.indexed, hit.line, i},
                         i});
    }
    std::sort(keyed.begin(), keyed.end());

    CodeIndexAnswer answer;
    answer.mode = mode;
    const size_t kept = size_t(std::min<uint64_t>(limit, keyed.size()));
    answer.more = keyed.size() - kept;
    std::string buffer;
    std::string read_path;
    bool have_text = false;
    for (size_t k = 0; k < kept; ++k) {
        const DefinitionHit& hit = hits[keyed[k].second];
        // Neighbouring hits in one file share a single read. When the read fails the buffer is
        // emptied and the hit is still reported, with no line text.
        if (!have_text || read_path != hit.path) {
            if (!read_indexable_text(root / fs::path(hit.path), buffer))
                buffer.clear();
            read_path = hit.path;
            have_text = true;
        }
        std::string_view line;
        if (hit.line > 0) {
            size_t start = 0;
            uint32_t n = 1;
            while (n < hit.line && start != std::string_view::npos) {
                start = std::string_view(buffer).find('\n', start);
                if (start != std::string_view::npos)
                    ++start;
                ++n;
            }
            if (start != std::string_view::npos && start <= buffer.size()) {
                const size_t end = std::min(buffer.find('\n', start), buffer.size());
                line = std::string_view(buffer).substr(start, end - start);
            }
        }
        answer.hits.push_back({hit.path, hit.line, hit_line_text(line)});
    }
    return answer;
}

} // namespace quarnel::tools
