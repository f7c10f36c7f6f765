#include "tools/fronts/session_search_tool.h"

namespace quarnel::tools {

Result<SessionSearchRanked> SessionSearchService::rank(std::string_view, uint64_t)
{
    return std::unexpected(Error::not_available("session_search"));
}

Result<std::string> SessionSearchService::read(std::string_view, std::optional<uint64_t>, uint64_t, uint64_t)
{
    return std::unexpected(Error::not_available("session_search"));
}

SessionSearchAnswer session_search_tool(SessionSearchService& service, std::string_view, uint64_t)
{
    Result<SessionSearchRanked> ranked = service.rank("", 0);
    return {ranked ? std::string() : ranked.error().message(), true};
}

} // namespace quarnel::tools
