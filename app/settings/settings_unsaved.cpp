/*
 * Decides whether two settings records differ in anything the settings window edits. Simple
 * preferences are reduced to a set flag and a number, so one loop over table indexes can compare
 * them. Model choices, permission, theme and side-model efforts are compared directly. Lists keyed
 * by account or model go through their own helpers, which decide when two different lists still
 * mean the same. Nothing here changes state, and the comparison stops at the first difference.
 */
#include "app/settings/settings_unsaved.h"

#include <algorithm>

#include "state/settings/model_setting_ops.h"

namespace quarnel::app {

namespace {

using state::KeyedValue;
using state::Settings;

// The set flag keeps a stored zero apart from a missing value: an optional holding 0 gives {true,
// 0}, an empty one {false, 0}, and the two compare unequal.
template <class T>
PrefValue opt(const std::optional<T>& v)
{
    return v ? PrefValue{true, uint64_t(*v)} : PrefValue{};
}
PrefValue text(const std::optional<std::string>& v)
{
    return v ? PrefValue{true, 0} : PrefValue{};
}
// An enumerated key whose last variant (or the named one) is its unset state.
template <class E>
PrefValue variant(E value, E unset)
{
    // The unset state gets no number of its own, so a key left at its `unset` variant equals a
    // default PrefValue whatever that variant's number is.
    return value == unset ? PrefValue{} : PrefValue{true, uint64_t(value)};
}
PrefValue choice(const state::ListChoice& v)
{
    return v.kind == state::ListChoiceKind::Auto ? PrefValue{} : PrefValue{true, uint64_t(v.kind)};
}

// The level a file gives a model: its entry, else the reference's suffix, else `effort`.
std::optional<ai::EffortLevel> level_for(const Settings& s, std::string_view model)
{
    // The first entry with this exact key wins, even when the model reference also carries a
    // suffix.
    for (const auto& e : s.model_efforts)
        if (e.key == model)
            return e.value;
    if (auto suffix = ai::model_split_effort_suffix(model).level)
        return suffix;
    // May be empty too, when neither the model nor the file as a whole names a level.
    return s.effort;
}

// Compares two keyed lists as sets: order and repeated entries do not count, and `eq` decides when
// two values are the same.
template <class V, class Eq>
bool same_map(const std::vector<KeyedValue<V>>& a, const std::vector<KeyedValue<V>>& b, Eq eq)
{
    auto covered = [&](const std::vector<KeyedValue<V>>& x, const std::vector<KeyedValue<V>>& y) {
        return std::all_of(x.begin(), x.end(), [&](const KeyedValue<V>& e) {
            return std::any_of(y.begin(), y.end(), [&](const KeyedValue<V>& f) { return f.key == e.key && eq(e.value, f.value); });
        });
    };
    // Both directions are needed: with a = {x} and b = {x, y}, a is covered by b, but the extra y
    // shows only when b is checked against a.
    return covered(a, b) && covered(b, a);
}

// Account names compare as the window reads them: an account's first name counts.
bool names_equal(const std::vector<KeyedValue<std::string>>& s, const std::vector<KeyedValue<std::string>>& t)
{
    for (const KeyedValue<std::string>& e : s)
        if (state::text_pairs_lookup(t, e.key) != e.value)
            return false;
    // Keys are enough on this pass: the first loop already compared the values of the names in
    // `s`, so only accounts named in `t` alone are left to find.
    for (const KeyedValue<std::string>& e : t)
        if (!state::text_pairs_lookup(s, e.key))
            return false;
    return true;
}

// Looks only at effort words that effort_parse_word does not recognise; a recognised word is left
// out on both sides. The remaining lists are compared as vectors, so here order counts, unlike in
// same_map.
bool custom_words_equal(const Settings& a, const Settings& b)
{
    auto custom = [](const Settings& s) {
        std::vector<KeyedValue<std::string>> words;
        for (const auto& e : s.model_effort_words)
            if (!ai::effort_parse_word(e.value))
                words.push_back(e);
        return words;
    };
    return custom(a) == custom(b);
}

// Not symmetric: `s` is the record in use and `t` the saved one, so the arguments must keep that
// order.
bool efforts_agree(const Settings& s, const Settings& t)
{
    // An entry in use is measured against the level the file would give that model by any route.
    // With "m" at high in `s`, no entry or suffix for it in `t`, and `effort` high in `t`, the two
    // agree.
    for (const auto& e : s.model_efforts)
        if (level_for(t, e.key) != e.value)
            return false;
    // An entry only the file holds counts as a difference, whatever level it names. Values need no
    // second look, since the loop above compared those of shared keys.
    for (const auto& e : t.model_efforts)
        if (std::none_of(s.model_efforts.begin(), s.model_efforts.end(), [&](const auto& f) { return f.key == e.key; }))
            return false;
    return true;
}

// Maps "standard" to the empty word, so an entry spelled out as standard equals one left empty.
std::string_view tier_word(const std::string& word)
{
    return word == "standard" ? std::string_view() : std::string_view(word);
}

} // namespace

// The index is the preference's place in the table, so case numbers must not be shuffled on their
// own. A new key needs a case here and a SETTINGS_PREF_COUNT that reaches it, or the loop in
// settings_differ_for_window passes it over.
PrefValue settings_pref_value(size_t index, const Settings& s)
{
    using namespace state;
    switch (index) {
    case 0: return opt(s.steps);
    case 1: return opt(s.effort);
    case 2: return opt(s.ultra_task_effort);
    case 3: return variant(s.questions, SettingToggle::Unset);
    case 4: return variant(s.peers, SettingToggle::Unset);
    case 5: return opt(s.peer_turns);
    case 6: return opt(s.compact_at);
    case 7: return opt(s.context_max);
    case 8: return opt(s.clear_tools);
    case 9: return opt(s.bash_timeout);
    case 10: return opt(s.tool_output_bytes);
    case 11: return opt(s.task_lanes);
    case 12: return opt(s.task_minutes);
    case 13: return variant(s.bell, SettingToggle::Unset);
    case 14: return opt(s.goal_turns);
    case 15: return opt(s.goal_minutes);
    case 16: return opt(s.goal_dollars);
    case 17: return variant(s.goal_bell, SettingToggle::Unset);
    case 18: return variant(s.sidebar, SidebarMode::Auto);
    case 19: return variant(s.git, SettingToggle::Unset);
    case 20: return variant(s.github, GithubMode::Unset);
    case 21: return opt(s.checks_poll);
    case 22: return variant(s.commit_scope, CommitScope::Unset);
    case 23: return variant(s.todo_continue, SettingToggle::Unset);
    case 24: return s.fallback.kind == FallbackKind::Unset ? PrefValue{} : PrefValue{true, uint64_t(s.fallback.kind)};
    case 25: return opt(s.jobs_keep);
    case 26: return variant(s.updates, UpdateSource::Unset);
    case 27: return variant(s.restart_on_update, RestartMode::Unset);
    case 28: return variant(s.hints, SettingToggle::Unset);
    case 29: return variant(s.prompt_buttons, SettingToggle::Unset);
    case 30: return opt(s.language);
    case 31: return choice(s.search);
    case 32: return choice(s.image);
    case 33: return text(s.image_model);
    case 34: return variant(s.fetch_fallback, FetchFallback::Onion);
    case 35: return variant(s.autonomy, Autonomy::Unset);
    case 36: return variant(s.memory_dream, MemoryDream::Unset);
    case 37: return opt(s.memory_dream_idle);
    case 38: return opt(s.memory_dream_cleanup);
    case 39: return opt(s.inject_tokens);
    case 40: return variant(s.notes, NotesMode::Unset);
    case 41: return variant(s.verify_edits, VerifyEdits::Unset);
    case 42: return variant(s.adaptive_effort, SettingToggle::Unset);
    case 43: return variant(s.peers_relay_route, RelayRoute::Unset);
    case 44: return text(s.peers_relay_url);
    case 45: return text(s.peers_relay_machine);
    case 46: return text(s.peers_relay_pin);
    case 47: return text(s.peers_relay_ca);
    default: return {};
    }
}

// A new setting the window can edit has to be added to one of these tests, otherwise its edits do
// not count as a difference.
bool settings_differ_for_window(const Settings& s, const Settings& t)
{
    if (s.rotation != t.rotation || s.council != t.council || s.default_model != t.default_model ||
        s.advisor != t.advisor || s.advisor_fallback != t.advisor_fallback || s.checker != t.checker ||
        s.suggestions != t.suggestions || s.compactor != t.compactor || s.judge != t.judge)
        return true;
    if (s.permission != t.permission || s.theme != t.theme)
        return true;
    for (size_t i = 0; i < SETTINGS_PREF_COUNT; ++i)
        if (settings_pref_value(i, s) != settings_pref_value(i, t))
            return true;
    if (s.advisor_effort != t.advisor_effort || s.checker_effort != t.checker_effort ||
        s.suggestions_effort != t.suggestions_effort || s.judge_effort != t.judge_effort)
        return true;
    if (!names_equal(s.account_names, t.account_names))
        return true;
    if (!efforts_agree(s, t) || !custom_words_equal(s, t))
        return true;
    if (!same_map(s.model_output_limits, t.model_output_limits, std::equal_to<>()))
        return true;
    return !same_map(s.model_tiers, t.model_tiers,
                     [](const std::string& a, const std::string& b) { return tier_word(a) == tier_word(b); });
}

} // namespace quarnel::app
