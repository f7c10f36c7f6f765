#include "app/models/effort_note_view.h"

#include "ai/effort.h"
#include "app/models/models_state.h"

#include <algorithm>

namespace quarnel::app {

agent::EffortProviderMode effort_provider_mode(const AppState& state, std::vector<std::string>& levels)
{
    levels.clear();
    const std::optional<EffortProbe>& probe = state.models->effort_probe;
    if (!probe || probe->model != state.current_model || probe->account != state.current_account ||
        probe->state != EffortProbeState::HoldsSet)
        return agent::EffortProviderMode::Unknown;
    // A model that declares its effort as one word has it fixed by the provider.
    if (probe->single_word_declaration)
        return agent::EffortProviderMode::Fixed;
    const std::optional<ai::EffortList> list = ai::effort_set_to_list(probe->set);
    if (!list)
        return agent::EffortProviderMode::Unknown;
    for (ai::EffortLevel level : list->levels())
        if (level != ai::EffortLevel::Off)
            levels.emplace_back(ai::effort_word(level));
    return levels.empty() ? agent::EffortProviderMode::None : agent::EffortProviderMode::Levels;
}

std::optional<std::string> effort_sent_note(const AppState& state, ai::EffortLevel chosen, const SentRequest& sent)
{
    agent::EffortRequestSettings settings;
    std::vector<std::string> levels;
    settings.mode = effort_provider_mode(state, levels);
    switch (sent.effort) {
    case SentEffort::Level: settings.sent = sent.effort_text; break;
    case SentEffort::Off: settings.off_by_omission = true; break;
    case SentEffort::Default: break;
    }
    return agent::effort_note_text(agent::effort_note_code(settings, ai::effort_word(chosen)));
}

std::optional<std::string> effort_choice_note(const AppState& state, ai::EffortLevel chosen)
{
    agent::EffortRequestSettings settings;
    std::vector<std::string> levels;
    settings.mode = effort_provider_mode(state, levels);
    const std::string_view word = ai::effort_word(chosen);
    if (settings.mode == agent::EffortProviderMode::Levels) {
        if (std::find(levels.begin(), levels.end(), word) != levels.end())
            settings.sent = std::string(word);
        settings.off_by_omission = true;
    } else if (settings.mode == agent::EffortProviderMode::Unknown) {
        // Without a probe the level goes out as chosen; the status row tells once it was sent.
        settings.sent = std::string(word);
    }
    return agent::effort_note_text(agent::effort_note_code(settings, word));
}

} // namespace quarnel::app
