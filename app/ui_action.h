// app/ui_action.h: the record that key and window handlers return (UiAction, also called
// KeyOutcome) with the values it carries. Apart from the effects it becomes (app/app_effect.h), so
// a handler's header does not parse every effect and event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/turn_job.h"
#include "session/ui_records.h"

namespace quarnel::app {

// The run state handed back to the RSI runner: parked, or going on; or, with `status`, the
// person's question about the runs that the session worker answers from the ledger.
struct RsiCommandData {
    bool continuing = false;
    session::RsiRunState run;
    std::optional<session::RsiStatusJob> status;
};

// ---- UiAction ----

// The variant numbers of UiAction that this share of the UI builds; the windows add theirs.
enum class UiActionKind : uint8_t {
    Nothing = 1,
    StartTurn = 2,
    RunShellCommand = 19,
    PeerAction = 37, // the peers window's own action
    SwitchModel = 52,
    BooksFollowUp = 61,
    RsiCommand = 65,
    NoAction = 71, // the step produced none: the caller's own action stands
};

// A handler's request: its variant number and the variant's fields in order.
struct UiAction {
    uint8_t variant = static_cast<uint8_t>(UiActionKind::Nothing);
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    std::optional<TurnJob> job;
    std::optional<RsiCommandData> rsi;

    static UiAction nothing() { return {}; }
    static UiAction of(UiActionKind kind) { UiAction a; a.variant = static_cast<uint8_t>(kind); return a; }
    bool is(UiActionKind kind) const { return variant == static_cast<uint8_t>(kind); }
};
using KeyOutcome = UiAction;

} // namespace quarnel::app
