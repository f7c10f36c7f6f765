// keys/commands/context_settings.cpp: `/context keep|clear|window|compact VALUE`.
#include "keys/commands/context_settings.h"

#include <string>

#include "app/notices.h"
#include "keys/slash_dispatch.h"
#include "state/settings/sections.h"
#include "state/settings/value_forms.h"

namespace quarnel::keys {

namespace {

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
    const std::optional<uint64_t> tokens = value == "auto" ? std::optional<uint64_t>(0) : state::setting_parse_token_count(value);
    if (!tokens || (*tokens == 0 && value != "auto"))
        return slash_reply(state,
                           "`/context window` takes a number of tokens \xE2\x80\x94 `131072`, `200k`, `1m` \xE2\x80\x94 or `auto`");
    if (state.current_model.empty())
        return slash_reply(state, "`/context window` names the window of the model in use, and there is none yet");
    state::settings_set_model_window(state.settings, state.current_model,
                                     *tokens == 0 ? std::nullopt : std::optional<uint64_t>(*tokens));
    if (*tokens == 0)
        return slash_reply(state, app::notice_text("the window of {} is the one it reports, in this session",
                                                   {state.current_model}));
    return slash_reply(state, app::notice_text("the window of {} is {} tokens, in this session",
                                               {state.current_model, std::to_string(*tokens)}));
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
