/*
 * Answers a `read` that names a symbol: it resolves the path, gathers the matching definitions and
 * has the installed renderer turn them into text. The index is asked first and only for a
 * directory; no value from it means "walk instead", while an empty list is an answer and ends in
 * the "no definition" error. The finder's callbacks sit in one shared slot, and each is tested
 * before it is called. Files that were shown go into the read set, so that later edits can compare
 * hashes, and a complete showing of one file also carries its line ranges in the outcome.
 */
#include "tools/files/symbol_read.h"

#include "agent/repo_probe.h"
#include "platform/file_read.h"
#include "platform/installed.h"
#include "text/white_space.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/dispatch/tool_context.h"
#include "tools/dispatch/tool_outcome.h"
#include "tools/files/output_caps.h"
#include "tools/files/read_set.h"
#include "tools/fsutil/judged_open.h"

#include <algorithm>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

platform::Installed<SymbolFinder> SYMBOL_FINDER;

constexpr std::string_view NARROWER_HINT = "name the owner or a narrower path";

// An empty `def_path` means one file was searched, so the base already names it. With base `src`
// and `a/b.cpp` the result is `src/a/b.cpp`, and `src/` gives the same. An empty base adds no
// slash, which would turn the path into an absolute one.
std::string display_path(std::string_view base, const std::string& def_path, bool base_is_dir)
{
    if (def_path.empty())
        return std::string(base);
    if (!base_is_dir || fs::path(def_path).is_absolute())
        return def_path;
    std::string out(base);
    if (!out.empty() && !out.ends_with('/'))
        out += '/';
    return out + def_path;
}

// Missing, zero and negative values all become 0; a bare cast would turn -1 into a huge unsigned
// number.
uint64_t non_negative(std::optional<int64_t> value) { return value && *value > 0 ? uint64_t(*value) : 0; }

} // namespace

void symbol_finder_install(SymbolFinder finder) { SYMBOL_FINDER.set(std::move(finder)); }

ToolOutcome symbol_read_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::string path(json::tool_arg_string(args, "path").value_or(""));
    const std::string symbol(text::trim_unicode_white_space(json::tool_arg_string(args, "symbol").value_or("")));
    // Found and shown in the place the call was judged on, reached without the links of the path.
    FsResult<fs::path> judged = judged_search_root(resolve_tool_path(context.working_dir, path));
    if (!judged)
        return tool_error(judged.error().text);
    const fs::path resolved = std::move(*judged);
    const auto type = platform::followed_entry_type(resolved);
    const bool is_dir = type && *type == platform::EntryType::Directory;
    const SymbolFinder finder = SYMBOL_FINDER.get();

    std::optional<SymbolDefs> defs;
    if (context.code_index && is_dir)
        defs = symbol_defs_from_index(context, resolved, symbol);
    if (!defs) {
        Result<SymbolDefs> walked = finder.walk_find ? finder.walk_find(resolved, symbol)
                                                     : Result<SymbolDefs>(std::unexpected(Error::not_available("the definition finder")));
        if (!walked)
            return tool_error(path + ": " + walked.error().message());
        defs = std::move(*walked);
    }
    if (defs->defs.empty())
        return tool_error("no definition of `" + symbol + "` in " + path + "; grep finds text");
    // Near names come back as an error, and before rendering, so no source is shown and nothing
    // enters the read set for them.
    if (defs->near_names) {
        std::string text = "no definition of `" + symbol + "` in " + path + "; the nearest names:\n";
        for (const auto& def : defs->defs)
            text += display_path(path, def.path, is_dir) + ":" + std::to_string(def.line) + ": " + def.name + "\n";
        if (defs->more != 0)
            text += "… " + std::to_string(defs->more) + " more\n";
        return tool_error(std::move(text));
    }

    const uint64_t budget = context.output_budget;
    Result<SymbolRender> rendered =
        finder.render ? finder.render(resolved, path, *defs, budget, non_negative(json::tool_arg_integer(args, "offset")),
                                      non_negative(json::tool_arg_integer(args, "limit")))
                      : Result<SymbolRender>(std::unexpected(Error::not_available("the definition renderer")));
    if (!rendered)
        return tool_error(path + ": " + rendered.error().message());
    // The key is normalized as the write and edit tools normalize theirs, or they would not find
    // the entry. `false, 0` records that there is no whitespace fingerprint.
    for (const auto& [file, raw_hash] : rendered->files)
        if (context.read_set)
            readset_record(*context.read_set, file.lexically_normal(), raw_hash, false, 0);

    std::string text = std::move(rendered->text);
    if (defs->more > 0)
        text = text_cut_with_note(text, budget,
                                  "… " + std::to_string(defs->more) + " more definitions: " + std::string(NARROWER_HINT) + "\n",
                                  true);
    if (budget != 0 && text.size() > budget)
        text = tool_output_cap(text, budget, NARROWER_HINT);
    ToolOutcome outcome = tool_text(std::move(text));

    // `front()` is valid here because an empty list has already returned above.
    const bool one_file = rendered->files.size() == 1 &&
                          std::all_of(defs->defs.begin(), defs->defs.end(),
                                      [&](const SymbolDef& def) { return def.path == defs->defs.front().path; });
    // The ranges span whole definitions, so they are attached only when no definition was left
    // over and the renderer cut nothing.
    if (one_file && defs->more == 0 && !rendered->cut) {
        const fs::path file = rendered->files.front().first.lexically_normal();
        outcome.read_window = read_record_of_defs(file, defs->defs, rendered->files.front().second);
    }
    return outcome;
}

std::optional<SymbolDefs> symbol_defs_from_index(const ToolContext& context, const fs::path& dir,
                                                 std::string_view symbol)
{
    if (!context.code_index)
        return std::nullopt;
    const fs::path root = context.code_index->project_root.lexically_normal();
    const fs::path place = dir.lexically_normal();
    if (!agent::path_starts_with(place, root))
        return std::nullopt;
    const bool at_root = agent::path_components_equal(place, root);
    std::string relative = at_root ? std::string() : place.lexically_relative(root).generic_string();
    // A directory given as `src/` stays `src/` after normalizing; the prefix built below would
    // then be `src//` and match nothing.
    while (relative.ends_with('/'))
        relative.pop_back();
    const SymbolFinder finder = SYMBOL_FINDER.get();
    if (!finder.index_lookup)
        return std::nullopt;
    Result<SymbolDefs> found = finder.index_lookup(context, symbol, SYMBOL_INDEX_LIMIT);
    if (!found) {
        // Only an `Invalid` error drops the index. Every failure returns no value, which sends the
        // caller to the walk.
        if (found.error().kind() == ErrorKind::Invalid && finder.index_reset)
            finder.index_reset(context);
        return std::nullopt;
    }
    SymbolDefs kept;
    kept.near_names = found->near_names;
    for (SymbolDef& def : found->defs) {
        if (!at_root) {
            // The slash keeps sibling names apart: for `src/ui`, `src/ui/a.cpp` is kept as
            // `a.cpp`, while `src/uikit/b.cpp` is skipped.
            const std::string prefix = relative + "/";
            if (!def.path.starts_with(prefix))
                continue;
            def.path.erase(0, prefix.size());
        }
        kept.defs.push_back(std::move(def));
    }
    // The lookup limit applies to the whole index before this filter, so matches elsewhere can
    // crowd out those under `dir`. An empty list below the root is therefore no proof of absence.
    if (kept.defs.empty() && !at_root)
        return std::nullopt;
    if (kept.defs.size() > SYMBOL_DEFS_SHOWN) {
        kept.more = kept.defs.size() - SYMBOL_DEFS_SHOWN;
        kept.defs.resize(SYMBOL_DEFS_SHOWN);
    }
    // The lookup's own `more` covers the whole index, so it counts only at the root. There, 256
    // returned with 10 beyond gives 236 + 10 = 246.
    if (at_root)
        kept.more += found->more;
    return kept;
}

ReadRecord read_record_of_defs(const fs::path& path, const std::vector<SymbolDef>& defs, uint64_t raw_hash)
{
    ReadRecord record{path.string(), {}, raw_hash};
    for (const auto& def : defs)
        record.ranges.emplace_back(def.first_line, def.last_line);
    // Pairs sort by first line, then by last; overlapping ranges stay separate.
    std::sort(record.ranges.begin(), record.ranges.end());
    return record;
}

} // namespace quarnel::tools
