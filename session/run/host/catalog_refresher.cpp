// session/run/host/catalog_refresher.cpp: the back-off of catalog refreshes and the Antigravity
// account description.
#include "session/run/host/catalog_refresher.h"

namespace quarnel::session {

CatalogClock catalog_clock_standard() { return {}; }

Result<uint64_t> catalog_fetch_standard(std::string_view, const state::EnvSource&) {
    return std::unexpected(Error::not_available("refreshing a catalog"));
}

uint64_t catalog_backoff_seconds(uint32_t) { return 60; }

CatalogRefreshAnswer catalog_refresh(CatalogRefresher&, std::string_view, bool) { return {}; }

std::function<bool(std::string_view)> catalog_refresher_callable(std::shared_ptr<CatalogRefresher> refresher) {
    return [refresher](std::string_view account) { return catalog_refresh(*refresher, account, false).refreshed; };
}

Result<void> agy_models_fetch_unavailable(const state::EnvSource&, std::string_view) {
    return std::unexpected(Error::not_available("fetching an agy-cli account's models"));
}

AgyCatalogReport agy_catalog_describe(const state::EnvSource&, std::string_view, bool, const AgyModelsFetch&,
                                      const CatalogClock&) {
    return {};
}

std::string agy_error_line(std::string_view error) { return std::string(error); }

} // namespace quarnel::session
