// app/context_note.h: the /context text built from the app's last context numbers: the gauge's
// summary when a breakdown has come, else a plain sentence and the parts list, with a warning in
// front while the numbers can be stale (a turn under way, a fold or a `!command` running). Pure,
// UI thread (it reads the AppState).
#pragma once

#include <functional>
#include <string>

#include "app/fwd.h"

namespace quarnel::app {

// The context gauge's two texts, built from the same four numbers (the last request's whole,
// whether the window is known, its size, and the further counter). An empty function stands for
// a gauge that is not there yet.
struct ContextGaugeTexts {
    std::function<std::string(const AppState&, uint64_t whole, bool window_known, uint64_t window, uint64_t extra)>
        summary;
    std::function<std::string(const AppState&, uint64_t whole, bool window_known, uint64_t window, uint64_t extra)>
        parts;
};

inline constexpr std::string_view CONTEXT_TURN_WARNING =
    "\u22EF a turn is under way: the parts are as of its last landed step, the whole is the provider's count of its "
    "last request \u2014 the window follows each step";
inline constexpr std::string_view CONTEXT_BUSY_WARNING =
    "\u22EF the agent's thread is busy (a fold, a `!command`): the parts are the last counted \u2014 the window "
    "follows when it is free";

// The note; English, shown as it is.
std::string context_parts_note(const AppState& state, const ContextGaugeTexts& gauge);

// The context in use: the last request's input tokens plus its answer's, as the step ends keep
// them (saturating); 0 when the input count is 0.
uint64_t context_whole_tokens(const AppState& state);

} // namespace quarnel::app
