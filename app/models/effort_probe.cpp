// app/models/effort_probe.cpp: a model's answer to an effort probe.
#include "app/models/effort_probe.h"
#include "session/app_event_parts.h"

#include "app/models/effort_rules.h"
#include "app/models/request_settings.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

using ai::EffortLevel;

ai::EffortSet level_bit(EffortLevel level) { return ai::EffortSet(1u << uint8_t(level)); }

// The model's own effort word as a level: "none" is Off and "minimal" counts as Low.
std::optional<EffortLevel> native_word_level(std::string_view word)
{
    if (word == "none")
        return EffortLevel::Off;
    if (word == "minimal")
        return EffortLevel::Low;
    if (word == "off")
        return std::nullopt;
    return ai::effort_parse_word(word);
}

} // namespace

ai::EffortSet effort_probe_set(const session::EffortProbeRecord& probe)
{
    ai::EffortSet bits = 0;
    switch (probe.kind) {
    case session::EffortProbeKind::NativeWord:
        if (const std::optional<EffortLevel> level = native_word_level(probe.word))
            bits = level_bit(*level);
        break;
    case session::EffortProbeKind::NoControl:
    case session::EffortProbeKind::NoControlAlt:
        bits = level_bit(EffortLevel::Off);
        break;
    case session::EffortProbeKind::Names: {
        std::vector<std::string_view> words(probe.names.begin(), probe.names.end());
        bits = ai::effort_list_mask(ai::effort_set_parse(words));
        break;
    }
    case session::EffortProbeKind::Unknown:
        return probe.flags;
    }
    return ai::EffortSet(probe.flags | bits | ai::EFFORT_SET_KNOWN);
}

void effort_probe_apply(AppState& state, session::AppEventModelEffortsLoaded&& event)
{
    if (event.model != state.current_model || event.account != state.current_account)
        return;
    EffortProbe probe;
    probe.set = effort_probe_set(event.probe);
    const bool native = event.probe.kind == session::EffortProbeKind::NativeWord;
    probe.state = native || probe.set != 0 ? EffortProbeState::HoldsSet : EffortProbeState::HoldsNoSet;
    probe.single_word_declaration = native;
    probe.model = std::move(event.model);
    probe.account = std::move(event.account);
    // The result is this model's and account's: it takes the tier mode the payload brings.
    probe.tier_mode = event.tier_mode;
    probe.refused = std::move(event.probe.refused);
    state.models->effort_probe = std::move(probe);
    // The levels the model accepts may have changed: its figures are worked out again.
    const ai::EffortSet previous = state.models->effort_ladder.set;
    app_apply_model_limits(state);
    app_effort_levels_refresh(state, previous);
    app_refresh_request_settings(state);
}

} // namespace quarnel::app
