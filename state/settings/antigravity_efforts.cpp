/*
 * Moves an effort level written into an antigravity model reference out to the model's own
 * setting. The settings pass first rewrites the references in place and collects the pairs of base
 * and level, then stores a level where no effort is set yet. A second run finds no suffix left on
 * what the first one rewrote, unless a base itself ends in one.
 */
#include "state/settings/antigravity_efforts.h"

#include <algorithm>
#include <vector>

#include "state/models/model_ref.h"
#include "state/settings/sections.h"

namespace quarnel::state {

std::optional<std::pair<std::string, ai::EffortLevel>> model_ref_take_antigravity_effort(std::string& reference)
{
    const size_t at = reference.rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    const std::string_view account = std::string_view(reference).substr(at + 1);
    // The "/" keeps longer account names out: `antigravity/work` passes, `antigravity2` does not.
    if (account != "antigravity" && !account.starts_with("antigravity/"))
        return std::nullopt;
    const ai::ModelEffortSplit split = ai::model_split_effort_suffix(std::string_view(reference).substr(0, at));
    if (!split.level)
        return std::nullopt;
    // `split.base` and `account` are views into `reference`, so both are copied into new strings
    // before it is overwritten.
    std::pair<std::string, ai::EffortLevel> taken{std::string(split.base), *split.level};
    reference = taken.first + "@" + std::string(account);
    return taken;
}

void settings_migrate_antigravity_efforts(Settings& settings)
{
    std::vector<std::pair<std::string, ai::EffortLevel>> taken;
    auto take = [&taken](std::string& reference) {
        if (auto pair = model_ref_take_antigravity_effort(reference))
            taken.push_back(std::move(*pair));
    };
    // Unset slots stay unset; only a reference that is there gets rewritten.
    for (std::optional<std::string>* slot : {&settings.default_model, &settings.advisor, &settings.checker,
                                             &settings.suggestions, &settings.compactor, &settings.judge})
        if (*slot)
            take(**slot);
    for (std::string& reference : settings.rotation)
        take(reference);
    for (std::string& reference : settings.council)
        take(reference);
    for (const auto& [base, level] : taken) {
        const std::string_view model = model_ref_split(base).name;
        const bool has_own = std::ranges::any_of(settings.model_efforts,
                                                 [model](const auto& entry) { return entry.key == model; }) ||
                             std::ranges::any_of(settings.model_effort_words,
                                                 [model](const auto& entry) { return entry.key == model; });
        // The level is dropped here, yet the reference has already lost its suffix, so the
        // existing effort applies.
        if (has_own || settings.effort)
            continue;
        settings_set_model_effort(settings, model, ai::effort_word(level));
    }
}

} // namespace quarnel::state
