// state/settings/effort_choice.cpp: the effort level a model gets when it is chosen.
#include "state/settings/effort_choice.h"

#include "state/models/model_parts.h"
#include "state/settings/effort_ladder.h"

#include <optional>

namespace quarnel::state {
namespace {

template <typename T>
std::optional<T> keyed_value(const std::vector<KeyedValue<T>>& list, std::string_view key)
{
    for (const KeyedValue<T>& entry : list)
        if (entry.key == key)
            return entry.value;
    return std::nullopt;
}

bool extended(ai::EffortLevel level)
{
    return level == ai::EffortLevel::Xhigh || level == ai::EffortLevel::Max;
}

} // namespace

ai::EffortLevel effort_choose(const Settings& settings, std::string_view reference, ai::EffortLevel fallback,
                              ai::EffortSet set)
{
    const size_t at = reference.rfind('@');
    const std::string_view model = at == std::string_view::npos ? reference : reference.substr(0, at);
    const std::string_view account = at == std::string_view::npos ? std::string_view() : reference.substr(at + 1);
    if ((set & ai::EFFORT_SET_KNOWN) == 0) {
        // An antigravity model's levels are kept under its name without the level it carries.
        const std::string_view provider = account.substr(0, account.find('/'));
        const std::string_view key = provider == "antigravity" ? ai::model_split_effort_suffix(model).base : model;
        set = keyed_value(settings.model_levels, key).value_or(ai::EffortSet(0));
    }
    const ai::EffortList levels = effort_ladder_for_model(set, model);
    const std::optional<ai::EffortLevel> configured = keyed_value(settings.model_efforts, model);
    // A fast model asked for its extended level keeps it even where the ladder does not list it.
    if (configured && extended(*configured) && model_fast_suffix_split("", model).fast)
        for (ai::EffortLevel level : levels.levels())
            if (level != ai::EffortLevel::Off)
                return *configured;
    const ai::EffortLevel wanted =
        configured.value_or(ai::model_split_effort_suffix(model).level.value_or(settings.effort.value_or(fallback)));
    return ai::effort_list_nearest(wanted, levels);
}

} // namespace quarnel::state
