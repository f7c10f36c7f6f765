// keys/commands/effort_window_open.cpp: the effort window's rows built for the current model.
#include "keys/commands/effort_window_open.h"

#include <algorithm>
#include <array>
#include <limits>

#include "accounts/catalog/builtin/documented_tables.h"
#include "accounts/catalog/catalog_marks.h"
#include "app/models/effort_note_view.h"
#include "app/models/effort_rules.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "platform/wall_clock.h"
#include "state/lang/lang.h"
#include "state/models/model_ref.h"
#include "state/settings/effort_ladder.h"
#include "state/settings/model_setting_ops.h"
#include "app/confirm_state.h"
#include "app/models/models_state.h"
#include "keys/model_levels.h"

namespace quarnel::keys {

namespace {

// Builds the effort window for the current model from four columns: levels, output limits, speeds
// and context windows. The helpers turn token counts into short labels and keep the lists of
// choices sorted, with one entry per label, so that a model's ceiling or a person's own value
// takes the place of the round number that would read the same. slash_effort fills a local window
// with parallel lists, where one index means the same choice in the values, the texts and the
// over-spec marks, then puts it into the state in one move. The cursors are set last, because
// merging a value can shift the indexes.
constexpr std::array<uint64_t, 7> CEILING_LABEL_NUMBERS = {8, 16, 32, 64, 128, 256, 512};

// The number in front of a label's unit.
uint64_t label_number(uint64_t tokens)
{
    if (tokens < 1000)
        return tokens;
    // The second test keeps round decimal counts decimal: 131072 is a multiple of 1024 and not of
    // 1000, so it gives 128, while 128000 is a multiple of both and gives 128 as well, not 125.
    // 200000 is no multiple of 1024 and gives 200.
    if (tokens < 1'000'000)
        return tokens % 1024 == 0 && tokens % 1000 != 0 ? tokens / 1024 : tokens / 1000;
    // The division drops the remainder, so 1000000, 1048576 and 1500000 share the number 1.
    return tokens / 1'000'000;
}

// The list must already be in ascending order, since upper_bound does a binary search; the
// insertion keeps it so.
void insert_sorted(std::vector<uint64_t>& choices, uint64_t value)
{
    choices.insert(std::upper_bound(choices.begin(), choices.end(), value), value);
}

// The ceiling's own rule: within the thousands it replaces the power of two it is labelled as,
// within the first million it replaces 1M, else it joins the list.
void ceiling_merge(std::vector<uint64_t>& choices, uint64_t ceiling)
{
    // An unknown ceiling or one already offered leaves the list as it is, so no duplicate can
    // arise.
    if (ceiling == 0 || std::find(choices.begin(), choices.end(), ceiling) != choices.end())
        return;
    if (ceiling >= 1000 && ceiling < 1'000'000) {
        const uint64_t number = label_number(ceiling);
        // A ceiling of 64000 has the number 64, so it takes the place of 65536 and the list shows
        // one "64k". A ceiling of 100000 has the number 100, which is not among the labels, and
        // falls through to the plain insertion between 65536 and 131072.
        if (std::find(CEILING_LABEL_NUMBERS.begin(), CEILING_LABEL_NUMBERS.end(), number) != CEILING_LABEL_NUMBERS.end()) {
            for (uint64_t& entry : choices)
                if (entry >= 1000 && entry < 1'000'000 && label_number(entry) == number)
                    entry = ceiling;
            std::sort(choices.begin(), choices.end());
            return;
        }
    } else if (ceiling >= 1'000'000 && ceiling < 2'000'000) {
        // Both values would read "1M", so 1048576 gives way to a ceiling such as 1000000. From
        // 2000000 on the label differs and the ceiling is inserted as a further entry.
        std::replace(choices.begin(), choices.end(), uint64_t(1048576), ceiling);
        std::sort(choices.begin(), choices.end());
        return;
    }
    insert_sorted(choices, ceiling);
}

// The clock gives milliseconds and the description is handed seconds, hence the division.
std::string source_long(const state::EffortLadderInfo& info)
{
    std::string out;
    state::effort_source_describe(info, platform::unix_time_millis() / 1000, out);
    return out;
}

// The words come back untranslated; slash_effort translates them when it builds the title. The
// return after the switch serves a value outside the enumerators.
std::string source_short(state::EffortSource source)
{
    switch (source) {
    case state::EffortSource::Settings: return "your settings";
    case state::EffortSource::Provider: return "provider";
    case state::EffortSource::Learned: return "learned";
    case state::EffortSource::Documentation: return "documentation";
    case state::EffortSource::Unknown: return "unknown";
    }
    return "unknown";
}

// A value that is not in the list gives 0, the same as the first entry, so a caller cannot tell
// the two apart. For the output and context lists that entry is the automatic one.
template <class T>
size_t index_of(const std::vector<T>& values, const T& value)
{
    const auto found = std::find(values.begin(), values.end(), value);
    return found == values.end() ? 0 : size_t(found - values.begin());
}

} // namespace

std::string token_count_label(uint64_t tokens)
{
    if (tokens < 1000)
        return std::to_string(tokens);
    return std::to_string(label_number(tokens)) + (tokens < 1'000'000 ? "k" : "M");
}

// After a call with a value other than 0 the list holds exactly that value, which lets
// slash_effort find it again for the cursor.
void token_choice_merge(std::vector<uint64_t>& choices, uint64_t value)
{
    if (value == 0 || std::find(choices.begin(), choices.end(), value) != choices.end())
        return;
    const std::string label = token_count_label(value);
    // Entries are matched by what the person would read, not by amount: 64000 replaces 65536
    // because both read "64k". The 0 entry is passed over since it stands for the automatic choice
    // and must survive.
    for (uint64_t& entry : choices)
        if (entry != 0 && token_count_label(entry) == label) {
            entry = value;
            std::sort(choices.begin(), choices.end());
            return;
        }
    insert_sorted(choices, value);
}

// The list starts out ascending, as the merging needs, with the automatic entry in front.
std::vector<uint64_t> output_limit_choices(uint64_t ceiling)
{
    std::vector<uint64_t> choices = {0, 8192, 16384, 32768, 65536, 131072, 262144, 524288, 1048576};
    ceiling_merge(choices, ceiling);
    return choices;
}

// Ascending and with distinct labels (128k, 200k, 256k, 400k, 500k, 1M, 2M), which
// token_choice_merge relies on to replace the right entry.
std::vector<uint64_t> context_window_choices() { return {0, 131072, 200000, 262144, 400000, 500000, 1000000, 2000000}; }

std::string effort_status_line(const app::AppState& state)
{
    // What a resolved request reported wins over the model's list of levels, which is put together
    // below when there is no such report.
    if (std::optional<std::string> sent = app::effort_sent_status(state))
        return std::move(*sent);
    std::string line;
    const ai::EffortList levels = app::app_effort_levels(state);
    for (ai::EffortLevel level : levels.levels()) {
        if (!line.empty())
            line += "\xC2\xB7";
        line += ai::effort_word(level);
    }
    const state::ModelRefSplit split = state::model_ref_split(state.current_model);
    line += " (" + source_long(app::effort_ladder_info(state.settings, state.models->effort_ladder, split.model)) + ")";
    return line;
}

KeyOutcome slash_effort(app::AppState& state)
{
    const state::ModelRefSplit split = state::model_ref_split(state.current_model);
    const std::string model(split.model);
    const ai::EffortList accepted = app::app_effort_levels(state);
    const state::EffortLadderInfo info = app::effort_ladder_info(state.settings, state.models->effort_ladder, model);
    // The notice does not end the command: the window still opens, since the output, speed and
    // context columns may offer a choice.
    if (accepted.size() <= 1) {
        // An empty list is treated like a list holding off alone, and testing it first keeps
        // accepted[0] from being read out of range.
        if (accepted.empty() || accepted[0] == ai::EffortLevel::Off)
            app::app_push_notice_plain(state, app::notice_text("the model {} cannot reason: it has one level only \xE2\x80\x94 off ({})",
                                                               {state.current_model, source_long(info)}));
        else
            app::app_push_notice_plain(state, app::notice_text("the model {} has one level only \xE2\x80\x94 {} ({})",
                                                               {state.current_model, ai::effort_word(accepted[0]),
                                                                source_long(info)}));
    }
    app::EffortWindowState window;
    // The title tells how the level reached the provider once a resolved request says so, else
    // where the ladder comes from.
    const std::optional<std::string> sent_status = app::effort_sent_status(state);
    window.title = app::notice_text("effort \xC2\xB7 output \xE2\x80\x94 {} \xC2\xB7 levels: {}",
                                    {state.current_model, sent_status ? std::string_view(*sent_status)
                                                                      : state::translate_ui_text(source_short(info.source))});

    // Levels, with xhigh and max offered beyond the ladder where the provider lets them be tried.
    std::vector<std::pair<ai::EffortLevel, uint8_t>> levels;
    // The second member of the pair is the over-spec mark: 0 for a level of the model's own
    // ladder, 1 for one added below.
    for (ai::EffortLevel level : accepted.levels())
        levels.emplace_back(level, 0);
    // A model that has off alone, or no level, is not offered xhigh or max.
    const bool any_reasoning = std::any_of(levels.begin(), levels.end(),
                                           [](const auto& l) { return l.first != ai::EffortLevel::Off; });
    if (any_reasoning && app::effort_extra_levels_possible(state, state.current_account, state.current_model))
        for (ai::EffortLevel extra : {ai::EffortLevel::Xhigh, ai::EffortLevel::Max})
            if (std::none_of(levels.begin(), levels.end(), [&](const auto& l) { return l.first == extra; }))
                levels.emplace_back(extra, 1);
    // Extras were appended at the end; sorting by the enumerators' order puts them in their place
    // on the ladder. The marks travel in the pairs, so they stay with their levels.
    std::sort(levels.begin(), levels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [level, extra] : levels) {
        window.level_values.push_back(level);
        window.options[app::EFFORT_LEVELS].emplace_back(ai::effort_word(level));
        window.over_spec[app::EFFORT_LEVELS].push_back(extra);
        // A level without a note still gets an empty one, so that the notes keep the same indexes
        // as the levels.
        window.level_notes.push_back(app::effort_choice_note(state, level).value_or(""));
    }

    // Output limits: the ceiling, then the limit in force, merged into the offered ones; the
    // automatic entry names what a request asks for at the session's level.
    const uint64_t ceiling = app::app_max_output_tokens(state);
    const uint64_t automatic = app::app_effort_output_limit(state, state.effort_level);
    window.output_values = output_limit_choices(ceiling);
    // 0 means that no limit is in force. The session's override counts if it was set for this very
    // model; otherwise the configured number is used, cut to the largest 32-bit value.
    uint64_t current_limit = 0;
    if (const auto& own = state.models->output_limit_override; own && own->first == model)
        current_limit = own->second;
    else if (const std::optional<uint64_t> configured =
                 state::settings_model_number_lookup(state.settings.model_output_limits, model))
        current_limit = std::min<uint64_t>(*configured, std::numeric_limits<uint32_t>::max());
    // Merged after the ceiling, the limit in force wins a shared label: with a ceiling of 64000
    // and a limit of 65536 the entry becomes 65536 and is then marked as over the ceiling.
    token_choice_merge(window.output_values, current_limit);
    for (uint64_t value : window.output_values) {
        window.options[app::EFFORT_OUTPUT].push_back(
            value == 0 ? std::string(state::translate_ui_text("auto \xC2\xB7 ")) + token_count_label(automatic)
                       : token_count_label(value));
        // An unknown ceiling marks nothing, and the automatic entry, being 0, cannot exceed a
        // known one.
        window.over_spec[app::EFFORT_OUTPUT].push_back(ceiling != 0 && value > ceiling ? 1 : 0);
    }

    // Speeds: standard and the fast tiers the catalogue offers for the model on the account; no
    // column for a model that offers none.
    const SpeedTiers tiers = service_tiers_supported(state.models->catalog_accounts, state.current_account, model);
    std::vector<std::string> speeds;
    if (tiers.priority)
        speeds.emplace_back("priority");
    if (tiers.ultrafast)
        speeds.emplace_back("ultrafast");
    if (!speeds.empty()) {
        // The standard speed goes in front as an entry without a tier name, and only when a fast
        // tier exists, so the column stays empty otherwise.
        speeds.insert(speeds.begin(), std::string());
        const std::string current(app::service_tier_for_account(state, model, state.current_account));
        for (size_t i = 0; i < speeds.size(); ++i) {
            window.options[app::EFFORT_SPEED].push_back(speeds[i]);
            window.over_spec[app::EFFORT_SPEED].push_back(0);
            if (speeds[i] == current)
                window.selected[app::EFFORT_SPEED] = i;
        }
        window.speed_values = std::move(speeds);
    }

    // Context windows, with the session's own override merged in.
    // The model's window: the catalog's when it trusts it, else the documented one.
    const accounts::CatalogWindow listed =
        accounts::catalog_model_window(state.models->catalog_accounts, state.current_account, model);
    // A window the catalog does not trust counts as 0, which sends the search on to the documented
    // table. If that has no match either, the automatic entry shows no number and no window is
    // marked as too large.
    uint64_t documented = listed.trusted ? listed.window : 0;
    if (documented == 0)
        if (const accounts::DocumentedWindow found = accounts::documented_window_find(split.provider, model);
            found.kind != accounts::DocumentedMatch::None)
            documented = found.row.value;
    uint64_t override_window = 0;
    // The loop runs to the end, so the last entry for the model decides if there are several.
    for (const state::KeyedValue<uint64_t>& entry : state.settings.model_windows)
        if (entry.key == model)
            override_window = entry.value;
    window.context_values = context_window_choices();
    token_choice_merge(window.context_values, override_window);
    for (uint64_t value : window.context_values) {
        window.options[app::EFFORT_CONTEXT].push_back(
            value != 0 ? token_count_label(value)
            : documented != 0 ? std::string(state::translate_ui_text("auto \xC2\xB7 ")) + token_count_label(documented)
                              : std::string(state::translate_ui_text("auto")));
        window.over_spec[app::EFFORT_CONTEXT].push_back(documented != 0 && value > documented ? 1 : 0);
    }

    // The cursors on the values in force; a model of one level starts on it unless the session
    // asked for xhigh or max beyond it.
    const ai::EffortLevel level = state.effort_level;
    const bool beyond = level == ai::EffortLevel::Xhigh || level == ai::EffortLevel::Max;
    // If the session's level is not among those offered, index_of puts the cursor on the first
    // one.
    window.selected[app::EFFORT_LEVELS] = accepted.size() == 1 && !beyond ? 0 : index_of(window.level_values, level);
    window.selected[app::EFFORT_OUTPUT] = index_of(window.output_values, current_limit);
    window.selected[app::EFFORT_CONTEXT] = index_of(window.context_values, override_window);
    window.focused_column = app::EFFORT_LEVELS;
    window.open = true;
    // The finished window replaces the earlier one whole, so no choice or cursor of a previous
    // opening carries over.
    state.confirm_windows->effort = std::move(window);
    return outcome(OUTCOME_REDRAW);
}

} // namespace quarnel::keys
