// Definitions by name, read from the files: the three match modes of decreasing strictness.
#include "tools/index/definitions.h"

#include "tools/index/build.h"
#include "tools/index/lookup.h"
#include "tools/index/rank.h"
#include "tools/index/symbols.h"
#include "state/walk/project_walker.h"
#include "text/code_language.h"

#include <array>
#include <system_error>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view DEF_BLANKS = " \t\n\f\r";

// The result is a view into `s`. Once a first non-blank is found a last one must exist, so the
// length cannot underflow: two blanks, `ab` and a blank give first 2, last 3, length 2.
std::string_view def_trim(std::string_view s)
{
    const size_t first = s.find_first_not_of(DEF_BLANKS);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(DEF_BLANKS) - first + 1);
}

// The last piece of a qualified name (`a::b`, `a.b`) that is not blank.
std::string_view def_wanted_name(std::string_view name)
{
    // For `a::b.` the pieces are `a`, an empty one between the colons, `b`, and an empty one at
    // the end, so `b` remains. A name of blanks and separators alone gives an empty view.
    std::string_view wanted;
    size_t from = 0;
    for (;;) {
        const size_t cut = name.find_first_of(":.", from);
        const std::string_view piece =
            def_trim(name.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from));
        if (!piece.empty())
            wanted = piece;
        if (cut == std::string_view::npos)
            return wanted;
        from = cut + 1;
    }
}

// The arrays are indexed by mode, strictest first. `counts` goes on past the cap on `hits`, which
// is how the number left out is known.
struct DefModes {
    std::array<std::vector<DefinitionSite>, 3> hits;
    std::array<uint64_t, 3> counts{};
    size_t tried = 2;
};

void def_scan(text::CodeLanguage language, std::string_view text, std::string_view wanted, const fs::path& path,
              std::string_view relative, DefModes& modes)
{
    static constexpr std::array<SymbolMatch, 3> ORDER = {SymbolMatch::Exact, SymbolMatch::Prefix, SymbolMatch::Loose};
    symbol_lines_of_text(language, text, [&](const FoundSymbol& symbol, const SymbolLine& line) {
        // A symbol is counted under the first mode it matches and then left, so the counts do not
        // overlap.
        for (size_t m = 0; m < modes.tried; ++m) {
            if (!symbol_name_matches(ORDER[m], symbol.name, wanted))
                continue;
            ++modes.counts[m];
            // Hits hold copies of the path and line, since the text buffer is overwritten by the
            // next file.
            if (modes.hits[m].size() < DEFINITION_HITS_MAX)
                modes.hits[m].push_back({path, std::string(relative), hit_line_text(line.text), line.number});
            return;
        }
    });
}

} // namespace

Result<DefinitionsFound> definitions_by_name(const fs::path& location, std::string_view name)
{
    const std::string_view wanted = def_wanted_name(name);
    if (wanted.empty())
        return std::unexpected(Error::invalid("the symbol has no name"));
    DefModes modes;
    // The loose mode is tried only for names of at least 3 bytes.
    modes.tried = wanted.size() >= 3 ? 3 : 2;
    std::string buffer;
    std::error_code ec;
    // With the error code form, a path that cannot be examined does not throw here; it falls to
    // the single file branch and fails there with a message.
    if (fs::is_directory(fs::status(location, ec))) {
        state::ProjectWalker walk = state::walk_project_files(location, state::HonourIgnores::Yes);
        while (const std::optional<state::WalkedFile> file = state::walk_next(walk)) {
            const text::CodeLanguage language = text::code_language_from_path(file->relative_path);
            // The language is tested first, which saves opening files that have no known
            // definitions.
            if (language == text::CodeLanguage::None || !read_indexable_text(file->full_path, buffer))
                continue;
            def_scan(language, buffer, wanted, file->full_path, file->relative_path, modes);
        }
    } else {
        const text::CodeLanguage language = text::code_language_from_path(location.generic_string());
        if (language == text::CodeLanguage::None)
            return std::unexpected(Error::invalid("no definitions are known in this kind of file: read it"));
        if (!read_indexable_text(location, buffer))
            return std::unexpected(Error::invalid("the file could not be read as text"));
        def_scan(language, buffer, wanted, location, "", modes);
    }
    DefinitionsFound found;
    for (size_t m = 0; m < modes.tried; ++m) {
        if (modes.counts[m] == 0)
            continue;
        found.mode = static_cast<uint8_t>(m);
        // Worked out before the hits are moved away: 25 exact matches keep 20 and give 5 more.
        // Matches of looser modes are not included.
        found.more = modes.counts[m] - modes.hits[m].size();
        found.hits = std::move(modes.hits[m]);
        break;
    }
    // Finding nothing is a success with no hits and mode 0, so callers must look at `hits` before
    // `mode`.
    return found;
}

} // namespace quarnel::tools
