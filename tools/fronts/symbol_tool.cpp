#include "tools/fronts/symbol_tool.h"

#include "text/ascii.h"
#include "tools/files/output_caps.h"
#include "tools/index/definitions.h"
#include "tools/index/service.h"
#include "agent/repo_probe.h"
#include "platform/installed.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::tools {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t SYM_SYMBOL_LIMIT_DEFAULT = 20;
constexpr size_t SYM_IMPACT_MOST = 8;
constexpr uint64_t SYM_IMPACT_SEARCH_HITS = 24;

platform::Installed<std::shared_ptr<SymbolIndex>>& sym_symbol_index_slot()
{
    static platform::Installed<std::shared_ptr<SymbolIndex>> slot{std::make_shared<SymbolIndex>()};
    return slot;
}

std::string_view sym_extension_of(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot + 1);
}

// Source code in the languages the index knows (Markdown and unknown extensions are not).
bool sym_is_source_path(std::string_view path)
{
    static constexpr auto SOURCE = text::pack_texts([] {
        return std::array<std::string_view, 39>{
            "rs",  "ts",  "tsx", "mts",   "cts",  "js",  "jsx", "mjs", "cjs", "py",  "pyi", "go",  "kt",  "kts",  "scala",
            "swift", "php", "lua", "ex",  "exs",  "zig", "c",   "h",   "cc",  "cpp", "cxx", "hpp", "hh",  "hxx",  "m",
            "mm",  "java", "cs", "dart",  "rb",   "rake", "sh", "bash", "zsh"};
    });
    const std::string extension = text::ascii_lower(sym_extension_of(path));
    if (extension.empty())
        return false;
    return std::find(SOURCE.begin(), SOURCE.end(), extension) != SOURCE.end();
}

// The module name of a source file: the stem, or the parent directory's name for mod, lib and
// index; none for short or generic names.
std::optional<std::string> sym_path_module_name(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
    if (stem == "mod" || stem == "lib" || stem == "index") {
        if (slash == std::string_view::npos)
            return std::nullopt;
        const std::string_view parent = path.substr(0, slash);
        const size_t before = parent.find_last_of('/');
        stem = before == std::string_view::npos ? parent : parent.substr(before + 1);
    }
    static constexpr auto GENERIC = text::pack_texts([] {
        return std::array<std::string_view, 9>{"src",   "main",  "test",  "util",  "tests",
                                               "utils", "types", "error", "common"};
    });
    if (stem.size() < 3 || std::find(GENERIC.begin(), GENERIC.end(), stem) != GENERIC.end())
        return std::nullopt;
    return std::string(stem);
}

void sym_add_test(SymbolImpact& impact, const std::string& path)
{
    if (impact.tests.size() < SYM_IMPACT_MOST && agent::tests_path_check(path) &&
        std::find(impact.tests.begin(), impact.tests.end(), path) == impact.tests.end())
        impact.tests.push_back(path);
}

// Exact hits shown with their bodies, paged by the `offset` and `limit` arguments; the lines
// shown count as read.
ToolOutcome sym_bodies_outcome(const ToolContext& context, const fs::path& root, const SymbolLookup& lookup,
                               const json::ToolArgs& args)
{
    const auto argument = [&](std::string_view key) -> uint64_t {
        const std::optional<int64_t> value = json::tool_arg_integer(args, key);
        return value && *value > 0 ? static_cast<uint64_t>(*value) : 0;
    };
    std::vector<DefinitionSite> hits;
    for (const SymbolDefinition& def : lookup.definitions)
        hits.push_back({root / def.path, def.path, def.signature, def.line});
    DefinitionBodies bodies =
        definition_bodies(hits, "", context.output_budget, argument("offset"), argument("limit"));
    if (lookup.further > 0)
        bodies.text += "… " + std::to_string(lookup.further) + " more: name the owner (`Type::name`) or a longer name\n";
    ToolOutcome outcome = tool_text(std::move(bodies.text));
    for (const DefinitionReadRecord& read : bodies.read) {
        const std::string path = hits[read.hit].path.string();
        auto same = std::find_if(outcome.read_records.begin(), outcome.read_records.end(),
                                 [&](const ReadRecord& record) { return record.path == path; });
        if (same == outcome.read_records.end())
            outcome.read_records.push_back({path, {{read.first_line, read.last_line}}, read.digest});
        else
            same->ranges.emplace_back(read.first_line, read.last_line);
    }
    return outcome;
}

} // namespace

Result<SymbolLookup> SymbolIndex::query(const std::shared_ptr<CodeIndexService>&, std::string_view, bool, uint64_t)
{
    return std::unexpected(Error::not_available("the code index"));
}

Result<std::vector<std::string>> SymbolIndex::search_paths(CodeIndexService&, std::string_view, uint64_t)
{
    return std::unexpected(Error::not_available("the code index"));
}

Result<std::vector<SymbolUse>> SymbolIndex::file_references(CodeIndexService&, std::string_view, uint64_t)
{
    return std::unexpected(Error::not_available("the code index"));
}

std::shared_ptr<SymbolIndex> symbol_index() { return sym_symbol_index_slot().get(); }

void symbol_index_install(std::shared_ptr<SymbolIndex> index)
{
    sym_symbol_index_slot().set(index ? std::move(index) : std::make_shared<SymbolIndex>());
}

SymbolImpact symbol_impact(CodeIndexService& service, std::string_view name, const SymbolLookup& lookup)
{
    SymbolImpact impact;
    for (const SymbolUse& use : lookup.uses) {
        if (agent::tests_path_check(use.path)) {
            sym_add_test(impact, use.path);
            continue;
        }
        if (!sym_is_source_path(use.path))
            continue;
        auto listed = std::find_if(impact.callers.begin(), impact.callers.end(),
                                   [&](const auto& caller) { return caller.first == use.path; });
        if (listed != impact.callers.end())
            ++listed->second;
        else if (impact.callers.size() < SYM_IMPACT_MOST)
            impact.callers.emplace_back(use.path, 1);
    }
    std::vector<std::string> terms;
    const size_t owner = name.rfind("::");
    const std::string_view last =
        text::trim_unicode_white_space(owner == std::string_view::npos ? name : name.substr(owner + 2));
    if (last.size() > 2)
        terms.emplace_back(last);
    for (size_t i = 0; i < lookup.definitions.size() && i < 3; ++i)
        if (sym_is_source_path(lookup.definitions[i].path))
            if (std::optional<std::string> module = sym_path_module_name(lookup.definitions[i].path))
                if (std::find(terms.begin(), terms.end(), *module) == terms.end())
                    terms.push_back(*module);
    const std::shared_ptr<SymbolIndex> index = sym_symbol_index_slot().get();
    for (const std::string& term : terms) {
        if (impact.tests.size() >= SYM_IMPACT_MOST)
            break;
        const Result<std::vector<std::string>> hits = index->search_paths(service, "*" + term + "*", SYM_IMPACT_SEARCH_HITS);
        if (!hits)
            continue;
        for (const std::string& path : *hits)
            sym_add_test(impact, path);
    }
    return impact;
}

std::string symbol_impact_render(const SymbolImpact& impact)
{
    std::string text;
    if (!impact.callers.empty()) {
        text += "impact callers:\n";
        for (const auto& [path, uses] : impact.callers)
            text += "  " + path + " (" + std::to_string(uses) + ")\n";
    }
    if (!impact.tests.empty()) {
        text += "impact tests:\n";
        for (const std::string& path : impact.tests)
            text += "  " + path + "\n";
    }
    if (text.empty())
        text = "impact: no callers or test files indexed\n";
    return text;
}

ToolOutcome symbol_tool_run(ToolContext& context, const json::ToolArgs& args)
{
    const std::optional<std::string_view> name_arg = json::tool_arg_string(args, "name");
    const std::string name(name_arg ? text::trim_unicode_white_space(*name_arg) : std::string_view{});
    if (name.empty())
        return tool_missing_argument("name");
    uint64_t limit = SYM_SYMBOL_LIMIT_DEFAULT;
    if (const std::optional<int64_t> asked = json::tool_arg_integer(args, "limit"); asked && *asked > 0)
        limit = static_cast<uint64_t>(*asked);
    const bool refs = json::tool_arg_bool(args, "refs").value_or(false);
    const bool impact = json::tool_arg_bool(args, "impact").value_or(false);
    // Loads the index file when no view is held yet (a run that does not build it itself), and
    // brings the files changed, added and removed since the build up to date, as a grep does: the
    // view as last scanned would name definitions in files deleted since, at lines moved since.
    if (context.code_index)
        (void)code_index_service_request(context.code_index);
    Result<SymbolLookup> lookup = sym_symbol_index_slot().get()->query(context.code_index, name, refs || impact, limit);
    // Without a usable index (off, not built yet, unreadable) the definitions are read from the
    // working directory's files; a look-up that is not installed at all stays an error.
    fs::path root = context.code_index->project_root.empty() ? context.working_dir : context.code_index->project_root;
    std::string location;
    if (!lookup && lookup.error().kind() != ErrorKind::NotAvailable && !refs && !impact) {
        Result<DefinitionsFound> found = definitions_by_name(context.working_dir, name);
        if (!found)
            return tool_error(found.error().message());
        SymbolLookup read;
        read.mode = found->mode;
        read.further = found->more;
        for (DefinitionSite& hit : found->hits)
            read.definitions.push_back({std::move(hit.relative_path), hit.line, std::move(hit.text)});
        lookup = std::move(read);
        root = context.working_dir;
    }
    if (!lookup)
        return tool_error(lookup.error().message());
    if (lookup->definitions.empty() && lookup->uses.empty())
        return tool_text(name + ": no definitions found");
    if (lookup->mode == 0 && !refs && !impact)
        return sym_bodies_outcome(context, root, *lookup, args);
    std::string text;
    if (!lookup->definitions.empty()) {
        switch (lookup->mode) {
        case 1:
            text += "no `" + name + "` itself; names it begins:\n";
            break;
        case 2:
            text += "no `" + name + "`; names that hold it:\n";
            break;
        case 3:
            text += "no name `" + name + "`; files by its words:\n";
            break;
        default:
            break;
        }
        for (const SymbolDefinition& def : lookup->definitions)
            text += def.path + ":" + std::to_string(def.line) + ": " + def.signature + "\n";
        if (lookup->further > 0)
            text += lookup->mode == 3
                        ? "… " + std::to_string(lookup->further) + " more files: add a word\n"
                        : "… " + std::to_string(lookup->further) + " more: name the owner (`Type::name`) or a longer name\n";
    } else {
        text += "no definition of `" + name + "` found\n";
    }
    if (impact) {
        text += symbol_impact_render(symbol_impact(*context.code_index, name, *lookup));
    } else if (!lookup->uses.empty()) {
        text += "uses:\n";
        for (const SymbolUse& use : lookup->uses)
            text += use.path + ":" + std::to_string(use.line) + ":" + use.text + "\n";
    }
    return tool_text(tool_output_cap(text, context.output_budget, "narrow with a more specific name or smaller limit"));
}

} // namespace quarnel::tools
