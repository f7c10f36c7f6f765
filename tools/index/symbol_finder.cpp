#include "tools/index/symbol_finder.h"

#include "tools/dispatch/tool_context.h"
#include "tools/files/symbol_read.h"
#include "tools/index/build.h"
#include "tools/index/definitions.h"
#include "tools/index/query.h"
#include "tools/index/rank.h"
#include "tools/index/service.h"
#include "tools/index/symbols.h"
#include "tools/index/symbols/ends.h"
#include "tools/search/search_walk.h"

#include "text/code_language.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

// The file a definition lies in: its path under the searched place, or the place itself (a file).
fs::path finder_file(const fs::path& base, const std::string& path) { return path.empty() ? base : base / path; }

text::CodeLanguage finder_language(const fs::path& file) { return text::code_language_from_path(file.generic_string()); }

// A definition as a finder found it on its line: the name the definition scanner reads there (the
// line itself when it reads none), one line long until its end is known.
SymbolDef finder_def(std::string path, const fs::path& file, const std::string& line_text, uint64_t line)
{
    SymbolDef def;
    const std::optional<FoundSymbol> symbol = symbol_of_line(finder_language(file), line_text);
    def.name = symbol ? std::string(symbol->name) : line_text;
    def.path = std::move(path);
    def.first_line = def.last_line = std::max<uint64_t>(line, 1);
    def.line = uint32_t(std::min<uint64_t>(def.first_line, std::numeric_limits<uint32_t>::max()));
    def.text = line_text;
    return def;
}

// The line each definition ends on, as its body is shown; a file is read once for the definitions
// that follow one another in it, and one that cannot be read leaves them one line long.
void finder_ends(std::vector<SymbolDef>& defs, const fs::path& base)
{
    std::optional<fs::path> read;
    std::string text;
    bool readable = false;
    std::optional<DefinitionEnds> ends; // of the file last read, shared by its definitions
    for (SymbolDef& def : defs) {
        const fs::path file = finder_file(base, def.path);
        if (read != file) {
            ends.reset();
            read = file;
            readable = read_indexable_text(file, text);
            ends.emplace(finder_language(file), text);
        }
        const size_t start = readable ? ends->line_start(def.first_line) : std::string_view::npos;
        if (start == std::string_view::npos)
            continue;
        def.last_line = std::max<uint64_t>(def.first_line, ends->end_line(start, def.line));
    }
}

Result<SymbolDefs> finder_walk(const fs::path& path, std::string_view symbol)
{
    const DefinitionsFound found = QUARNEL_TRY(definitions_by_name(path, symbol));
    SymbolDefs defs;
    defs.near_names = found.mode != 0;
    defs.more = found.more;
    for (const DefinitionSite& hit : found.hits)
        defs.defs.push_back(finder_def(hit.relative_path, hit.path, hit.text, hit.line));
    if (!defs.near_names)
        finder_ends(defs.defs, path);
    return defs;
}

// The index's definitions of the name, paths from the index root. Words that name no symbol (the
// ranked search's files) are no definitions.
Result<SymbolDefs> finder_index_lookup(const ToolContext& context, std::string_view symbol, uint32_t limit)
{
    if (!context.code_index)
        return std::unexpected(Error::not_available("the code index"));
    const std::shared_ptr<const CodeIndexView> view = code_index_service_request(context.code_index);
    if (!view || !view->index)
        return std::unexpected(Error(ErrorKind::NotFound, "there is no code index here yet"));
    const fs::path& root = context.code_index->project_root;
    const CodeIndexAnswer answer = QUARNEL_TRY(code_index_query(*view, root, symbol, limit));
    SymbolDefs defs;
    if (answer.mode == 3)
        return defs;
    defs.near_names = answer.mode != 0;
    defs.more = answer.more;
    for (const GrepMatch& hit : answer.hits)
        defs.defs.push_back(finder_def(hit.path, root / hit.path, hit.text, hit.line));
    if (!defs.near_names)
        finder_ends(defs.defs, root);
    return defs;
}

void finder_index_reset(const ToolContext& context)
{
    if (context.code_index)
        code_index_reset(context.code_index);
}

// The bodies under the budget; cut when a definition is shown in part or on one line only.
Result<SymbolRender> finder_render(const fs::path& base, std::string_view shown, const SymbolDefs& defs,
                                   uint64_t budget, uint64_t offset, uint64_t limit)
{
    std::vector<DefinitionSite> hits;
    hits.reserve(defs.defs.size());
    for (const SymbolDef& def : defs.defs)
        hits.push_back({finder_file(base, def.path), def.path, def.text.empty() ? def.name : def.text, def.first_line});
    DefinitionBodies bodies = definition_bodies(hits, shown, budget, offset, limit);
    SymbolRender render;
    render.text = std::move(bodies.text);
    std::vector<bool> whole(hits.size(), false);
    for (const DefinitionReadRecord& read : bodies.read) {
        const fs::path& file = hits[read.hit].path;
        if (std::none_of(render.files.begin(), render.files.end(), [&](const auto& seen) { return seen.first == file; }))
            render.files.emplace_back(file, read.digest);
        const SymbolDef& def = defs.defs[read.hit];
        whole[read.hit] = read.first_line == def.first_line && read.last_line >= def.last_line;
    }
    render.cut = std::find(whole.begin(), whole.end(), false) != whole.end();
    return render;
}

} // namespace

void code_index_symbol_finder_install()
{
    SymbolFinder finder;
    finder.walk_find = finder_walk;
    finder.render = finder_render;
    finder.index_lookup = finder_index_lookup;
    finder.index_reset = finder_index_reset;
    symbol_finder_install(std::move(finder));
}

} // namespace quarnel::tools
