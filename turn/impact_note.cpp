/*
 * Looks up in the loaded code index who uses a changed file, splits the uses into callers and
 * tests, and appends a formatted note to the given text. StallState carries the memory between
 * calls: its list of paths is read early to skip a file already handled and extended once a lookup
 * has succeeded.
 */
#include "turn/impact_note.h"

#include "tools/fronts/symbol_tool.h"
#include "turn/batch_checks.h"

#include <algorithm>

namespace quarnel::turn {

namespace {

constexpr uint64_t IMPACT_REFERENCES_MOST = 64;

} // namespace

void impact_note_add(StallState& stall, tools::CodeIndexService* index, const std::filesystem::path& file,
                     std::string& text)
{
    if (!index || index->load_state.load() != tools::CodeIndexLoadState::Loaded || !is_project_source_file(file))
        return;
    if (std::any_of(stall.impact_paths.begin(), stall.impact_paths.end(),
                    [&](const auto& known) { return same_path_components(known, file); }))
        return;
    const std::filesystem::path root = path_normalize_lexically("/", index->project_root);
    if (!path_starts_with(file, root))
        return;
    const std::string relative = path_shown_relative(root, file);
    const std::shared_ptr<tools::SymbolIndex> symbols = tools::symbol_index();
    Result<std::vector<tools::SymbolUse>> uses = symbols->file_references(*index, relative, IMPACT_REFERENCES_MOST);
    if (!uses)
        return;
    tools::SymbolLookup lookup;
    lookup.definitions.push_back({relative, 0, {}});
    // Uses inside the changed file are dropped, so only other files reach symbol_impact as users
    // of it.
    for (tools::SymbolUse& use : *uses)
        if (use.path != relative)
            lookup.uses.push_back(std::move(use));
    // The tests are found by the file's stem as well as by the uses.
    const tools::SymbolImpact impact = tools::symbol_impact(*index, file.stem().string(), lookup);
    // The path is recorded after the lookup has worked but before the empty check. A failed lookup
    // can thus be tried again, while a file without callers or tests is not looked up twice.
    stall_impact_path_add(stall, file);
    std::vector<std::string> callers;
    for (const auto& [path, count] : impact.callers)
        callers.push_back(path);
    if (callers.empty() && impact.tests.empty())
        return;
    stall_impact_names_add(stall, callers, impact.tests);
    text += impact_note_format(callers, impact.tests);
}

} // namespace quarnel::turn
