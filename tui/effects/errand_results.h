// tui/effects/errand_results.h: the answer of a finished errand applied to the app state: usage
// readings and balances recorded, accounts marked signed in or out, the last key verdict kept,
// the accounts window told, and one notice line in the person's language. UI thread only; the
// errand's thread has ended before its answer is applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fwd.h"
#include "app/models/models_state.h"
#include "session/errand_event.h"
#include "session/host_services.h"

namespace quarnel::tui {

// One errand's answer as the UI thread takes it: the text is the answer, or the error when the
// errand failed.
struct ErrandResult {
    session::ErrandKind kind = session::ErrandKind::CatalogRefresh;
    std::string account; // the account address, or the errand's own name
    bool failed = false;
    std::string text;
    bool operator==(const ErrandResult&) const = default;
};

// The errand's result of an event; none for the two background records that ride the event.
std::optional<ErrandResult> errand_result_of(const session::AppEventErrandDone& done);

// What applying a result may read beside the state.
struct ErrandApplyPlace {
    session::HostServices* host = nullptr; // none: the command-line side is not wired in
    uint64_t now_s = 0;                    // Unix seconds
    std::string_view running_version;      // empty when unknown
};

// The markers the host side puts into its answers.
inline constexpr std::string_view TROUBLE_MARKER = "\x1Etrouble ";
inline constexpr std::string_view BALANCE_LINE_START = "  balance  ";
inline constexpr uint64_t USAGE_FRESH_FLOOR_S = 300;

// The accounts part of the state rebuilt from the host's fresh credentials and sign-in sources
// (after a credentials change or a sign-in); a closed accounts window stays closed; nothing
// without a host.
// The host's sign-in sources as the accounts refresh takes them.
std::vector<app::SignInProbeRow> sign_in_probe_rows(session::HostServices& host);
void accounts_rebuild_from_host(app::AppState& state, session::HostServices* host);

// Applies one result; every outcome is a state change or a notice.
void errand_result_apply(app::AppState& state, const ErrandApplyPlace& place, const ErrandResult& result);

// One line about an account errand: into the usage sheet while it shows (error style when
// `merge`), else translated into the transcript, a repeat of the last notice merged. A blank
// text adds nothing.
void errand_notice(app::AppState& state, std::string_view text, bool merge);

// The balance of a kind-4 answer: the rest of its first line that begins "  balance  ".
std::optional<std::string_view> balance_line_value(std::string_view answer);

// A failure's message and verdict code: the text before the trouble marker with the code its
// word names ("key" 0, "network" 1, "access" 2, another 3), or the whole text with code 3.
struct TroubleSplit {
    std::string_view message;
    uint8_t code = 3;
    bool operator==(const TroubleSplit&) const = default;
};
TroubleSplit trouble_split(std::string_view text);

} // namespace quarnel::tui
