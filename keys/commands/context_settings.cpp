// keys/commands/context_settings.cpp: `/context keep|clear|window|compact VALUE`.
#include "keys/commands/context_settings.h"

#include <string>

#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "state/settings/value_forms.h"

namespace quarnel::keys {

namespace {

// The file's reader drops a smaller window, so the command takes none either.
constexpr uint64_t SMALLEST_WINDOW = 50'000;

std::optional<uint64_t> tokens_or_off(std::string_view value)
{
    if (value == "off")
        return 0;
    return state::setting_parse_token_count(value);
}

KeyOutcome answered(app::AppState& state, std::string_view english, std::string_view number)
{
    return slash_reply(state, app::notice_text(english, {number}));
}

} // namespace

KeyOutcome context_keep_set(app::AppState& state, std::string_view value)
{
    std::string_view share = value;
    if (share.ends_with('%'))
        share.remove_suffix(1);
    const std::optional<uint8_t> percent = state::setting_parse_percent(share);
    if (!percent || *percent > 50 || (value == "off%"))
        return slash_reply(state, "`/context keep` takes a share from 0 to 50, or `off`");
    state.settings.compact_keep = *percent;
    if (*percent == 0)
        return slash_reply(state, "a fold keeps nothing of the history word for word, in this session");
    return answered(state, "a fold keeps {}% of the history word for word, in this session", std::to_string(*percent));
}

KeyOutcome context_clear_set(app::AppState& state, std::string_view value)
{
    const std::optional<uint64_t> tokens = tokens_or_off(value);
    if (!tokens)
        return slash_reply(state, "`/context clear` takes a number of tokens \xE2\x80\x94 `100k`, `150000` \xE2\x80\x94 or `off`");
    state.settings.clear_tools = *tokens;
    if (*tokens == 0)
        return slash_reply(state, "old tool results are never cleared, in this session");
    return answered(state, "old tool results are cleared past {} tokens, in this session", std::to_string(*tokens));
}

KeyOutcome context_window_set(app::AppState& state, std::string_view value)
{
    if (value == "auto") {
        state.settings.context_max.reset();
        return slash_reply(state, "the history folds by the model's own window, in this session");
    }
    const std::optional<uint64_t> tokens = state::setting_parse_token_count(value);
    if (!tokens || *tokens < SMALLEST_WINDOW)
        return slash_reply(state,
                           "`/context window` takes a number of tokens \xE2\x80\x94 `131072`, `200k`, `1m` \xE2\x80\x94 or `auto`");
    state.settings.context_max = *tokens;
    return answered(state, "the history folds as if the window held {} tokens, in this session", std::to_string(*tokens));
}

KeyOutcome context_compact_set(app::AppState& state, std::string_view value)
{
    const std::optional<uint8_t> percent = state::setting_parse_percent(value);
    // `setting_parse_percent` reads off as 0; a typed 0 is not a share the fold can use.
    if (!percent || (*percent == 0 && value != "off"))
        return slash_reply(state, "`/context compact` takes a share from 1 to 100, or `off`");
    state.settings.compact_at = *percent;
    if (*percent == 0)
        return slash_reply(state, "the history does not fold by itself, in this session");
    return answered(state, "the history folds when {}% of the window is used, in this session", std::to_string(*percent));
}

} // namespace quarnel::keys
