#include "state/settings/effort_for_model.h"

#include "state/models/model_ref.h"

namespace quarnel::state {

std::optional<std::string> settings_effort_for_model(const Settings& settings, std::string_view reference)
{
    const std::string_view model = model_ref_split(reference).model;
    for (const auto& entry : settings.model_efforts)
        if (entry.key == model)
            return std::string(ai::effort_word(entry.value));
    for (const auto& entry : settings.model_effort_words)
        if (entry.key == model && !ai::effort_parse_word(entry.value))
            return entry.value;
    return std::nullopt;
}

} // namespace quarnel::state
