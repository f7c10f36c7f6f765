/*
 * Records what the last request sent and works out the note for an effort level that does not go
 * out as chosen. sent_request_apply keeps one record in state.status.sent, and
 * sent_request_for_current hands it out only while the current model and account match it. The
 * notes are drawn from that record's control when it has one, else from the effort probe. Both
 * ways end in agent::EffortRequestSettings, from which effort_note_code and effort_note_text make
 * the words.
 */
#include "app/models/effort_note_view.h"

#include "ai/effort.h"
#include "app/models/model_ref_rules.h"
#include "session/app_event_parts.h"
#include "state/lang/lang.h"
#include "state/settings/effort_ladder.h"
#include "app/models/models_state.h"

#include <algorithm>

namespace quarnel::app {

agent::EffortProviderMode effort_provider_mode(const AppState& state, std::vector<std::string>& levels)
{
    // Cleared first, so no return leaves the caller with words from an earlier call.
    levels.clear();
    const std::optional<EffortProbe>& probe = state.models->effort_probe;
    // A probe of another model or account counts as no probe at all.
    if (!probe || probe->model != state.current_model || probe->account != state.current_account ||
        probe->state != EffortProbeState::HoldsSet)
        return agent::EffortProviderMode::Unknown;
    // A model that declares its effort as one word has it fixed by the provider.
    if (probe->single_word_declaration)
        return agent::EffortProviderMode::Fixed;
    const std::optional<ai::EffortList> list = ai::effort_set_to_list(probe->set);
    if (!list)
        return agent::EffortProviderMode::Unknown;
    // Off is not listed as a word. A set of Off, Low and High gives two words and Levels; a set of
    // Off alone gives none, and so the mode None.
    for (ai::EffortLevel level : list->levels())
        if (level != ai::EffortLevel::Off)
            levels.emplace_back(ai::effort_word(level));
    return levels.empty() ? agent::EffortProviderMode::None : agent::EffortProviderMode::Levels;
}

namespace {

agent::EffortProviderMode mode_of(SentControlKind kind)
{
    switch (kind) {
    case SentControlKind::Unknown: return agent::EffortProviderMode::Unknown;
    case SentControlKind::None: return agent::EffortProviderMode::None;
    case SentControlKind::Fixed: return agent::EffortProviderMode::Fixed;
    case SentControlKind::Levels: return agent::EffortProviderMode::Levels;
    }
    // Reached by a kind outside the four names, since sent_request_apply casts the kind from the
    // event's field.
    return agent::EffortProviderMode::Unknown;
}

// The settings the note reads for a request that went out: its own resolution's control when it
// had one, else the probe's.
agent::EffortRequestSettings sent_settings(const AppState& state, const SentRequest& sent)
{
    agent::EffortRequestSettings settings;
    if (sent.control) {
        settings.mode = mode_of(sent.control->kind);
        settings.refused = sent.control->refused;
    } else {
        // Filled by the call but not used: the words sent are already known, and only the mode
        // matters here.
        std::vector<std::string> levels;
        settings.mode = effort_provider_mode(state, levels);
    }
    // Off is marked as sent by leaving the effort out. Default sets neither field, so the note
    // sees no level and no omission.
    switch (sent.effort) {
    case SentEffort::Level: settings.sent = sent.effort_text; break;
    case SentEffort::Off: settings.off_by_omission = true; break;
    case SentEffort::Default: break;
    }
    return settings;
}

} // namespace

void sent_request_apply(AppState& state, const session::TurnStreamRequestSent& sent)
{
    // Kept as the status line compares it: the model's name and the account it went to.
    const ModelRefTexts split = model_ref_split(sent.model);
    SentRequest kept;
    kept.model = std::string(split.model);
    // An account inside the reference wins over the event's separate one.
    kept.account = split.account.empty() ? sent.account : std::string(split.account);
    // The event's codes: 0 is a level with its word, 1 is off, and any other value counts as the
    // default.
    switch (sent.effort) {
    case 0:
        kept.effort = SentEffort::Level;
        kept.effort_text = sent.effort_word;
        break;
    case 1: kept.effort = SentEffort::Off; break;
    default: kept.effort = SentEffort::Default; break;
    }
    kept.explicit_budget = sent.budget;
    kept.faster = sent.faster;
    // An unresolved request keeps no control. effort_sent_status then gives nothing, and
    // sent_settings turns to the probe.
    if (sent.resolved) {
        SentControl control;
        control.kind = static_cast<SentControlKind>(sent.control);
        control.levels = sent.levels;
        control.refused = sent.refused;
        control.default_word = sent.default_word;
        kept.control = std::move(control);
    }
    state.status.sent = std::move(kept);
}

// The pointer leads into state.status.sent, so it must not be kept past the next
// sent_request_apply.
const SentRequest* sent_request_for_current(const AppState& state)
{
    const std::optional<SentRequest>& sent = state.status.sent;
    if (!sent)
        return nullptr;
    const ModelRefTexts split = model_ref_split(state.current_model);
    // The account is picked by the same rule as when the record was stored; otherwise equal
    // requests could fail to match.
    const std::string_view account = split.account.empty() ? std::string_view(state.current_account) : split.account;
    if (sent->model != split.model || sent->account != account)
        return nullptr;
    return &*sent;
}

std::optional<std::string> effort_sent_note(const AppState& state, ai::EffortLevel chosen, const SentRequest& sent)
{
    return agent::effort_note_text(agent::effort_note_code(sent_settings(state, sent), ai::effort_word(chosen)));
}

std::optional<std::string> effort_sent_status(const AppState& state)
{
    const SentRequest* sent = sent_request_for_current(state);
    if (!sent || !sent->control)
        return std::nullopt;
    const SentControl& control = *sent->control;
    state::ControlDescription description;
    using Shape = state::ControlDescription::Shape;
    // The default word is shown only when the control is not known. Fixed and Levels are described
    // alike, by their values and the refused ones.
    switch (control.kind) {
    case SentControlKind::Unknown:
        description.shape = Shape::NotKnown;
        if (!control.default_word.empty())
            description.text = control.default_word;
        break;
    case SentControlKind::None:
        description.shape = Shape::NotControlled;
        break;
    case SentControlKind::Fixed:
    case SentControlKind::Levels:
        description.shape = Shape::Values;
        description.values = control.levels;
        description.refused = control.refused;
        break;
    }
    std::string text;
    state::control_value_describe(description, text);
    // Judged against the level chosen now, not the one in force when the request went out, so
    // changing the level can change this text before another request is sent.
    const std::optional<std::string> verdict =
        agent::effort_note_text(agent::effort_note_code(sent_settings(state, *sent), ai::effort_word(state.effort_level)));
    // With nothing to remark on, the control's description stands alone.
    if (!verdict)
        return text;
    std::string value = sent->effort == SentEffort::Level ? sent->effort_text
                      : sent->effort == SentEffort::Off   ? std::string("off")
                                                          : std::string("default");
    // The escaped bytes are the UTF-8 middle dot and em dash.
    return state::translate_filled("{} \xC2\xB7 sent: {} \xE2\x80\x94 {}", {text, value, *verdict});
}

std::optional<std::string> effort_choice_note(const AppState& state, ai::EffortLevel chosen)
{
    // Describes a request that has not gone out yet, so `sent` is filled below by foretelling what
    // would be sent.
    agent::EffortRequestSettings settings;
    std::vector<std::string> levels;
    // The last resolved request of this model knows the provider's levels and refusals best.
    if (const SentRequest* sent = sent_request_for_current(state); sent && sent->control) {
        settings.mode = mode_of(sent->control->kind);
        settings.refused = sent->control->refused;
        // The record's levels are taken only in Levels mode; in the other modes the list is not
        // read.
        if (settings.mode == agent::EffortProviderMode::Levels)
            levels = sent->control->levels;
    } else {
        settings.mode = effort_provider_mode(state, levels);
        // Before this run's first request the probe tells what an earlier run learned: a level
        // the provider refused on this connection is not one that goes out.
        if (settings.mode == agent::EffortProviderMode::Levels)
            settings.refused = state.models->effort_probe->refused;
    }
    const std::string_view word = ai::effort_word(chosen);
    // Fixed and None match neither branch: `sent` stays unset, and the mode alone tells the note
    // why.
    if (settings.mode == agent::EffortProviderMode::Levels) {
        // With "low" and "high" listed, choosing "high" sets `sent`, while choosing "medium"
        // leaves it unset.
        if (std::find(levels.begin(), levels.end(), word) != levels.end())
            settings.sent = std::string(word);
        // Set for whichever level was chosen, as it describes how this provider is told "off" and
        // not what this choice is.
        settings.off_by_omission = true;
    } else if (settings.mode == agent::EffortProviderMode::Unknown) {
        // Without a probe the level goes out as chosen; the status row tells once it was sent.
        settings.sent = std::string(word);
    }
    return agent::effort_note_text(agent::effort_note_code(settings, word));
}

} // namespace quarnel::app
