#include "tools/index/symbol_service.h"

#include "tools/fronts/symbol_tool.h"
#include "tools/index/query.h"

namespace quarnel::tools {

namespace {

class IndexSymbols : public SymbolIndex {
public:
    Result<SymbolLookup> query(CodeIndexService& service, std::string_view name, bool want_uses, uint64_t limit) override
    {
        if (want_uses)
            return std::unexpected(Error::not_available("the uses of a name in the code index"));
        std::shared_ptr<const CodeIndexView> view;
        {
            const std::lock_guard lock(service.view_lock);
            view = service.view;
        }
        if (!view || !view->index)
            return std::unexpected(Error::invalid("the code index is not built yet"));
        Result<CodeIndexAnswer> answer = code_index_query(*view, service.project_root, name, limit);
        if (!answer)
            return std::unexpected(Error::invalid("the code index could not be read: " + answer.error().message()));
        SymbolLookup lookup;
        lookup.mode = answer->mode;
        lookup.further = answer->more;
        for (GrepMatch& hit : answer->hits)
            lookup.definitions.push_back({std::move(hit.path), hit.line, std::move(hit.text)});
        return lookup;
    }
};

} // namespace

void code_index_symbols_install()
{
    symbol_index_install(std::make_shared<IndexSymbols>());
}

} // namespace quarnel::tools
