// tools/web/web_tools.cpp: the web tools behind the dispatcher's interface.
#include "tools/web/web_tools.h"

#include "tools/web/web_fetch.h"
#include "tools/web/web_search.h"

namespace quarnel::tools::web {
namespace {

// Passes the dispatcher's fetch and search calls on to the two web tools, with one shared WebState
// behind both. It keeps no state of its own between calls, and it co-owns the WebState, which
// therefore lives at least as long as the service.
class SessionWebService final : public tools::WebService {
public:
    explicit SessionWebService(std::shared_ptr<WebState> state) : m_state(std::move(state)) {}

    Result<WebAnswer> fetch(std::string_view url, const CancelFlag& cancel, uint64_t budget) override
    {
        return web_fetch_run(*m_state, url, cancel, budget);
    }

    Result<WebAnswer> search(std::string_view query, bool raw, const CancelFlag& cancel, uint64_t budget) override
    {
        return web_search_run(*m_state, query, raw, cancel, budget);
    }

private:
    std::shared_ptr<WebState> m_state;
};

} // namespace

// The state must not be null: both calls dereference it without a test.
std::shared_ptr<tools::WebService> web_service_new(std::shared_ptr<WebState> state)
{
    return std::make_shared<SessionWebService>(std::move(state));
}

} // namespace quarnel::tools::web
