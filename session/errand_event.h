// session/errand_event.h: the end of an errand (a short job on an errand thread) as the UI's
// event carries it, and the asking model's request data of an advice: the records the UI's
// effects hold without the rest of the event. Plain values, movable to any thread.
#pragma once

#include "accounts/credentials/account_overview.h"
#include "platform/error.h"

#include <cstdint>
#include <string>
#include <variant>

namespace quarnel::session {

// The asking model's request data of an advice.
struct AdviceRequest {
    std::string model;
    std::string account;
    std::string question;
    uint64_t request = 0;
};

// The overview of an account, loaded off the UI thread for the sign-in views.
struct AppEventAccountsOverview {
    std::string account;
    accounts::AccountOverview overview;
};
// Usage windows of an account were recorded by a usage report.
struct AppEventUsageWindows {
    std::string account;
    uint64_t number = 0;
    uint8_t flags = 0;
};
// What an errand was started for; the byte travels with its answer and decides what the answer
// does on the UI thread (tui/effects/errand_results.h). The numbers are fixed.
enum class ErrandKind : uint8_t {
    CatalogRefresh = 0,    // the account's key and catalog asked of the provider
    AccountCheck = 1,      // an account question answered by its balance line
    PoolsWrite = 2,        // a pools change made through the host ("pools")
    AccountSetting = 3,    // a credentials change: history mode, cloud key pair, import
    AccountCheckValue = 4, // the account's status with details
    LimitReset = 5,        // the account's limits reset
    AccountListCheck = 6,  // the balance of one account of a list
    UsageQuery = 7,        // the periodic usage fetch
    UsageRefresh = 8,      // the usage fetch of the current account, its reading stamped
    Clipboard = 9,
    CatalogLookup = 10,    // a two-part answer: the list price of MODEL@ACCOUNT
    FileWindow = 11,       // the lines of a file for the sheet ("path:line")
    PoolsReload = 12,      // the account lines and pools.toml re-read
    ReleaseCheck = 13,
    Image = 14,
};
inline constexpr uint8_t ERRAND_KIND_COUNT = 15;
using ErrandOutcome = std::variant<std::monostate, AppEventAccountsOverview, AppEventUsageWindows, Result<std::string>>;
// An errand (a short job on an errand thread) ended: its kind, key and result (an answer text or
// an error). Two background reads of the command-line side ride the same event with records of
// their own (an account's overview, usage windows recorded); they are no errands of the book, and
// their posters build them directly.
struct AppEventErrandDone {
    ErrandKind kind = ErrandKind::CatalogRefresh;
    std::string key;
    ErrandOutcome result;

    AppEventErrandDone() = default;
    AppEventErrandDone(ErrandKind errand, std::string errand_key, ErrandOutcome outcome)
        : kind(errand), key(std::move(errand_key)), result(std::move(outcome))
    {}
    AppEventErrandDone(AppEventAccountsOverview overview)
        : kind(ErrandKind::CatalogRefresh), key(overview.account), result(std::move(overview))
    {}
    AppEventErrandDone(AppEventUsageWindows windows)
        : kind(ErrandKind::UsageRefresh), key(windows.account), result(std::move(windows))
    {}
    // An answer of the book's errands (not one of the two records above).
    const Result<std::string>* text() const { return std::get_if<Result<std::string>>(&result); }
};
} // namespace quarnel::session
