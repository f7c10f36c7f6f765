#include "tools/index/symbol_service.h"

#include "tools/fronts/symbol_tool.h"
#include "tools/index/build.h"
#include "tools/index/exact_hits.h"
#include "tools/index/query.h"
#include "tools/index/scope.h"
#include "tools/index/service.h"
#include "tools/index/symbols.h"

#include "text/code_language.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace quarnel::tools {

namespace {

// The most names of one file whose uses are looked for, and the shortest: a shorter name gives
// the index no trigram to narrow by, and each would cost a walk of the whole tree after every
// edit.
constexpr size_t REFERENCE_NAMES_MOST = 32;
constexpr size_t REFERENCE_NAME_SHORTEST = 3;

constexpr auto SYMBOL_BUILD_WAIT = std::chrono::seconds(5);
constexpr auto SYMBOL_BUILD_POLL = std::chrono::milliseconds(50);

std::shared_ptr<const CodeIndexView> symbol_view(CodeIndexService& service)
{
    const std::lock_guard lock(service.view_lock);
    return service.view;
}

// The view a look-up reads, or the text that says why there is none: the index is off, still
// being built after a wait of up to 5 seconds from the call, or not there (a run that does not
// build the index itself has only what another one built).
Result<std::shared_ptr<const CodeIndexView>> symbol_ready_view(CodeIndexService& service)
{
    {
        const std::lock_guard lock(service.view_lock);
        if (service.mode == CODE_INDEX_MODE_OFF)
            return std::unexpected(Error::invalid("the code index is off here (/index on): use grep"));
    }
    const auto until = std::chrono::steady_clock::now() + SYMBOL_BUILD_WAIT;
    std::shared_ptr<const CodeIndexView> view = symbol_view(service);
    while ((!view || !view->index) && service.load_state.load() == CodeIndexLoadState::Building &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(SYMBOL_BUILD_POLL);
        view = symbol_view(service);
    }
    if (view && view->index)
        return view;
    if (service.load_state.load() == CodeIndexLoadState::Building) {
        const uint64_t all = service.files_total.load();
        const uint64_t done = service.files_done.load();
        const uint64_t percent = all == 0 ? 0 : std::min<uint64_t>(done * 100 / all, 99);
        return std::unexpected(
            Error::invalid("the code index is being built (" + std::to_string(percent) + "%): use grep for now"));
    }
    return std::unexpected(Error::invalid("there is no code index here yet: use grep"));
}

class IndexSymbols : public SymbolIndex {
public:
    Result<SymbolLookup> query(const std::shared_ptr<CodeIndexService>& index, std::string_view name, bool want_uses,
                               uint64_t limit) override
    {
        CodeIndexService& service = *index;
        const std::shared_ptr<const CodeIndexView> view = QUARNEL_TRY(symbol_ready_view(service));
        Result<CodeIndexAnswer> answer = code_index_query(*view, service.project_root, name, limit);
        if (!answer) {
            // Kept, the damaged file would fail every look-up of the session the same way.
            if (code_index_error_is_damage(answer.error()))
                code_index_reset(index, view->identity);
            return std::unexpected(Error::invalid("the code index could not be read: " + answer.error().message()));
        }
        SymbolLookup lookup;
        lookup.mode = answer->mode;
        lookup.further = answer->more;
        // The lines where the name is written, besides those the query already shows.
        if (want_uses)
            for (GrepMatch& use : exact_identifier_hits(*view, service.project_root, name, limit, answer->hits, false))
                lookup.uses.push_back({std::move(use.path), use.line, std::move(use.text)});
        for (GrepMatch& hit : answer->hits)
            lookup.definitions.push_back({std::move(hit.path), hit.line, std::move(hit.text)});
        return lookup;
    }

    Result<std::vector<std::string>> search_paths(CodeIndexService& service, std::string_view query,
                                                  uint64_t limit) override
    {
        const std::shared_ptr<const CodeIndexView> view = symbol_view(service);
        if (!view || !view->index)
            return std::unexpected(Error::invalid("there is no code index here yet: use grep"));
        static const IndexOverlay NO_CHANGES;
        const IndexOverlay& changes = view->changes ? *view->changes : NO_CHANGES;
        const IndexScope whole{"", 0, uint32_t(view->index->file_count())};
        return index_list_files(*view->index, changes, whole, query, limit).paths;
    }

    Result<std::vector<SymbolUse>> file_references(CodeIndexService& service, std::string_view relative_path,
                                                   uint64_t limit) override
    {
        const std::shared_ptr<const CodeIndexView> view = symbol_view(service);
        if (!view || !view->index)
            return std::unexpected(Error::invalid("there is no code index here yet: use grep"));
        const text::CodeLanguage language = text::code_language_from_path(relative_path);
        std::string text;
        if (language == text::CodeLanguage::None ||
            !read_indexable_text(service.project_root / std::filesystem::path(std::string(relative_path)), text))
            return std::vector<SymbolUse>{};
        // The names the file defines, each once, in their order; a long file is bounded.
        std::vector<std::string> names;
        symbols_of_text(language, text, [&](const FoundSymbol& symbol, uint32_t) {
            if (names.size() < REFERENCE_NAMES_MOST && symbol.kind != SymbolKind::Heading &&
                symbol.name.size() >= REFERENCE_NAME_SHORTEST &&
                std::find(names.begin(), names.end(), symbol.name) == names.end())
                names.emplace_back(symbol.name);
        });
        std::vector<SymbolUse> uses;
        for (const std::string& name : names) {
            if (uses.size() >= limit)
                break;
            for (GrepMatch& hit : exact_identifier_hits(*view, service.project_root, name, limit, {}, true, false)) {
                if (uses.size() >= limit)
                    break;
                if (hit.path != relative_path)
                    uses.push_back({std::move(hit.path), hit.line, std::move(hit.text)});
            }
        }
        return uses;
    }
};

} // namespace

void code_index_symbols_install()
{
    symbol_index_install(std::make_shared<IndexSymbols>());
}

} // namespace quarnel::tools
