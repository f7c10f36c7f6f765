// keys/commands/context_settings.cpp: `/context keep|clear|window|compact VALUE`.
#include "keys/commands/context_settings.h"

#include <string>

#include "app/at_rest.h"
#include "app/models/effort_rules.h"
#include "app/models/model_ref_rules.h"
#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "state/settings/sections.h"
#include "text/ascii.h"
#include "text/number.h"
#include "text/number_format.h"
#include "text/white_space.h"

namespace quarnel::keys {

namespace {

// The ceiling the replies name when `context_max` is not set. A `context_max` of 0 is a different
// case: no ceiling.
constexpr uint64_t CONTEXT_MAX_UNSET = 250000;

std::string compact_count(uint64_t count)
{
    std::string out;
    text::push_count_compact(count, out);
    return out;
}

// A share: optional '+', digits only, at most 255.
std::optional<uint8_t> share_parse(std::string_view word)
{
    // The bound keeps the cast below lossless: 256 would wrap to 0, which the callers store as
    // "off".
    const std::optional<uint64_t> number = text::parse_u64(word, text::LeadingPlus::allowed);
    if (!number || *number > 255)
        return std::nullopt;
    return static_cast<uint8_t>(*number);
}

// Drops every percent sign at the end, so "80", "80%" and "80%%" are the same share. A lone "%"
// becomes empty.
std::string_view without_trailing_percents(std::string_view word)
{
    while (word.ends_with('%'))
        word.remove_suffix(1);
    return word;
}

// An accepted value is in force at once but not in settings.toml: the reminder comes again.
void settings_edited(app::AppState& state)
{
    app::settings_edit_made(state);
    app::app_refresh_request_settings(state);
}

} // namespace

// Reads a count of tokens such as "1_500" (1500), "200K" (200000) or "1.5m" (1500000). Gives
// nullopt for malformed text, for overflow and for zero, so callers that accept zero must handle
// its word themselves.
std::optional<uint64_t> token_count_parse(std::string_view text)
{
    std::string word;
    // Underscores are dropped wherever they stand, and lowering the letters lets "K" and "M" work
    // as suffixes.
    for (char c : text::trim_unicode_white_space(text))
        if (c != '_')
            word.push_back(text::ascii_lower(c));
    std::string_view rest = word;
    uint64_t multiplier = 1;
    if (rest.ends_with('m'))
        multiplier = 1000000;
    else if (rest.ends_with('k'))
        multiplier = 1000;
    if (multiplier != 1)
        rest.remove_suffix(1);
    const size_t point = rest.find('.');
    uint64_t value = 0;
    // A fraction is taken only with a suffix and exactly one digit after the point. "1.5" and
    // "1.25m" go to the other branch with the point still in, where only digits and a leading plus
    // are allowed.
    if (point != std::string_view::npos && multiplier != 1 && rest.size() == point + 2) {
        const std::string_view whole_text = rest.substr(0, point);
        const char digit = rest[point + 1];
        const std::optional<uint64_t> whole = text::parse_u64(whole_text, text::LeadingPlus::allowed);
        // "+.5m" leaves a lone plus before the point, which is refused here by name.
        if (!whole || whole_text == "+" || digit < '0' || digit > '9')
            return std::nullopt;
        // For "1.5m" the whole part gives 1000000 and the digit 5 * 1000000 / 10 = 500000.
        // Multiplying before dividing keeps the tenths exact. Both steps are checked, so a huge
        // number is refused instead of wrapping to a small one.
        if (__builtin_mul_overflow(*whole, multiplier, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(digit - '0') * multiplier / 10, &value))
            return std::nullopt;
    } else {
        const std::optional<uint64_t> number = text::parse_u64(rest, text::LeadingPlus::allowed);
        if (!number || __builtin_mul_overflow(*number, multiplier, &value))
            return std::nullopt;
    }
    // Catches "0", "0k" and "0.0m" alike.
    if (value == 0)
        return std::nullopt;
    return value;
}

// Sets the share of the window at which the history folds by itself. Zero is stored for "off"
// alone: a typed "0" is out of range and gets the usage reply, as do "101" and a bare "%".
KeyOutcome context_compact_command(app::AppState& state, std::string_view value)
{
    std::optional<uint8_t> share;
    if (value == "off") {
        share = 0;
    } else if (const std::string_view digits = without_trailing_percents(value); !digits.empty()) {
        share = share_parse(digits);
        if (share && (*share < 1 || *share > 100))
            share.reset();
    }
    if (!share)
        return slash_reply(state, "`/context compact` takes a share from 1 to 100, or `off`");
    // Nothing is written before this point, so a refused value leaves the old setting in force.
    state.settings.compact_at = *share;
    app::app_apply_model_limits(state);
    settings_edited(state);
    const std::optional<uint64_t> ceiling = state.settings.context_max;
    // The share and the ceiling are separate triggers, hence four replies. An unset ceiling counts
    // as present and is shown as the built-in number; only an explicit 0 removes it.
    const bool no_ceiling = ceiling && *ceiling == 0;
    const std::string cm = compact_count(ceiling.value_or(CONTEXT_MAX_UNSET));
    const std::string percent = std::to_string(*share);
    if (*share > 0 && !no_ceiling)
        return slash_reply(state, app::notice_text("the history is folded into a summary before a message once the "
                                                   "context is {}% full, or past {} tokens (context_max) where that "
                                                   "comes first",
                                                   {percent, cm}));
    if (*share > 0)
        return slash_reply(state, app::notice_text("the history is folded into a summary before a message once the "
                                                   "context is {}% full",
                                                   {percent}));
    // "off" stops only the share; with a ceiling the reply must say that folding still happens.
    if (!no_ceiling)
        return slash_reply(state, app::notice_text("the share of the window folds the history no more: the ceiling "
                                                   "of {} tokens still does (context_max)",
                                                   {cm}));
    return slash_reply(state, "the history is not folded by itself any more: `/compact` folds it");
}

// Sets the window for the model in use, or hands the choice back with "auto", then reports the
// window that results.
KeyOutcome context_window_command(app::AppState& state, std::string_view value)
{
    const bool automatic = value == "auto";
    // nullopt stands both for "auto" and for a count that could not be read; the `automatic` flag
    // tells them apart in the test below.
    const std::optional<uint64_t> tokens = automatic ? std::nullopt : token_count_parse(value);
    if (!automatic && !tokens)
        return slash_reply(
            state, "`/context window` takes a number of tokens \xE2\x80\x94 `131072`, `200k`, `1m` \xE2\x80\x94 or `auto`");
    // The setting is kept under the model part of the reference alone, so an empty part leaves
    // nothing to store it under.
    const std::string model(app::model_ref_split(state.current_model).model);
    if (model.empty())
        return slash_reply(state, "`/context window` names the window of the model in use, and there is none yet");
    state::settings_set_model_window(state.settings, model, tokens);
    settings_edited(state);
    // Must come before the reply is built: the lines below read the window from the state, not
    // from the typed value.
    app::app_apply_model_limits(state);
    std::string line = "the window of " + model + ": ";
    if (!state.context_window_known) {
        line += "not known \xE2\x80\x94 the catalog does not name it";
    } else {
        line += compact_count(state.context_window);
        // The source is named only for "auto"; a typed window came from the person.
        if (automatic)
            line += app::app_model_window_from_catalog(state) ? ", as the catalog names it"
                                                               : ", as the provider's documentation names it";
    }
    return slash_reply(state, line);
}

KeyOutcome context_clear_command(app::AppState& state, std::string_view value)
{
    // "off" goes around token_count_parse, which refuses zero. A typed "0" therefore gets the
    // usage reply.
    const std::optional<uint64_t> tokens = value == "off" ? std::optional<uint64_t>(0) : token_count_parse(value);
    if (!tokens)
        return slash_reply(state,
                           "`/context clear` takes a number of tokens \xE2\x80\x94 `100k`, `150000` \xE2\x80\x94 or `off`");
    state.settings.clear_tools = *tokens;
    settings_edited(state);
    if (*tokens == 0)
        return slash_reply(state, "the server does not clear old tool results any more");
    return slash_reply(state, "Anthropic's server clears old tool results once a request is past " +
                                  compact_count(*tokens) +
                                  " tokens, from the next message: the newest three and the subagents' reports stay");
}

KeyOutcome context_keep_command(app::AppState& state, std::string_view value)
{
    // The percents go before the comparison with "off". Here "0", "0%" and "off" all store 0,
    // unlike `/context compact`, which refuses a zero.
    const std::string_view word = without_trailing_percents(value);
    std::optional<uint8_t> share = word == "off" ? std::optional<uint8_t>(0) : share_parse(word);
    // Only the upper end needs a test: the share is unsigned and zero is allowed. 50 passes, 51 is
    // refused.
    if (share && *share > 50)
        share.reset();
    if (!share)
        return slash_reply(state, "`/context keep` takes a share from 0 to 50, or `off`");
    state.settings.compact_keep = *share;
    settings_edited(state);
    if (*share == 0)
        return slash_reply(state, "a fold keeps the summary alone, from the next message");
    return slash_reply(state, app::notice_text("a fold keeps the newest {}% of the history word for word after the "
                                               "summary, 160 KiB at most, from the next message",
                                               {std::to_string(*share)}));
}

} // namespace quarnel::keys
