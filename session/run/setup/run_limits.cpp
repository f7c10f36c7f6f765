#include "session/run/setup/run_limits.h"

#include "accounts/credentials/endpoint_names.h"
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "ai/model_gates.h"
#include "state/lang/lang.h"
#include "state/settings/effort_for_model.h"
#include "state/settings/effort_ladder.h"
#include "state/settings/sections.h"
#include "text/white_space.h"

#include <limits>

namespace quarnel::session {

namespace {

constexpr std::string_view TEXT_PERMISSION_VARIABLE = "{} expects ask, auto or yolo, and what came was \"{}\"";
constexpr uint32_t RUN_DEFAULT_STEP_LIMIT = 200;

// The account part of a reference: the text after its last "@"; none without one.
std::optional<std::string_view> ref_account_part(std::string_view reference)
{
    const size_t at = reference.rfind('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    return reference.substr(at + 1);
}

std::string_view ref_model_part(std::string_view reference)
{
    const size_t at = reference.rfind('@');
    return at == std::string_view::npos ? reference : reference.substr(0, at);
}

bool is_antigravity_account(std::string_view account)
{
    return account == "antigravity" || account.starts_with("antigravity/");
}

bool ref_names_delegate_account(std::string_view reference)
{
    const std::optional<std::string_view> account = ref_account_part(reference);
    return account && accounts::account_is_outside_agent(*account);
}

} // namespace

Result<RunPermission> permission_mode_for_run(const Invocation& invocation, const state::EnvSource& env,
                                              const state::Settings& settings)
{
    std::optional<state::PermissionMode> from_env;
    if (const std::optional<std::string> value = env.var("QUARNEL_PERMISSION");
        value && !text::trim_unicode_white_space(*value).empty()) {
        from_env = state::permit_mode_parse(*value);
        if (!from_env)
            return std::unexpected(
                Error::invalid(state::translate_filled(TEXT_PERMISSION_VARIABLE, {"QUARNEL_PERMISSION", *value})));
    }
    if (invocation.permission)
        return RunPermission{*invocation.permission, PermissionSource::Invocation};
    if (from_env)
        return RunPermission{*from_env, PermissionSource::Environment};
    const bool terminal_ui = invocation.kind == InvocationKind::Interactive;
    if (terminal_ui && settings.permission)
        return RunPermission{*settings.permission, PermissionSource::Settings};
    // The terminal UI asks before acting unless yolo was chosen outright; the other runs have no
    // person at hand to ask and stay within auto.
    return RunPermission{terminal_ui ? state::PermissionMode::Ask : state::PermissionMode::Auto,
                         PermissionSource::Default};
}

uint8_t permission_cell_byte(const RunPermission& permission)
{
    uint8_t byte = uint8_t(permission.mode);
    if (permission.pinned())
        byte |= state::PERMISSION_MODE_EXPLICIT;
    return byte;
}

ai::EffortLevel effort_clamp(ai::EffortLevel wanted, const ai::EffortList& offered)
{
    if (offered.empty())
        return ai::EffortLevel::Off;
    if (offered.contains(wanted))
        return wanted;
    if (wanted == ai::EffortLevel::High && offered.contains(ai::EffortLevel::Xhigh))
        return ai::EffortLevel::Xhigh;
    std::optional<ai::EffortLevel> below;
    for (const ai::EffortLevel level : offered.levels())
        if (level <= wanted && (!below || level > *below))
            below = level;
    if (below)
        return *below;
    ai::EffortLevel lowest = offered[0];
    for (const ai::EffortLevel level : offered.levels())
        lowest = std::min(lowest, level);
    return lowest;
}

ai::EffortLevel model_default_effort(const state::Settings& settings, std::string_view account, std::string_view model,
                                     ai::EffortSet ladder)
{
    const ai::EffortLevel wanted = settings.effort.value_or(ai::model_special_case(account, model));
    return effort_clamp(wanted, state::effort_ladder_for_model(ladder, model));
}

std::optional<std::pair<std::string, ai::EffortLevel>> antigravity_ref_split_effort(std::string& reference)
{
    const std::optional<std::string_view> account = ref_account_part(reference);
    if (!account || !is_antigravity_account(*account))
        return std::nullopt;
    const ai::ModelEffortSplit split = ai::model_split_effort_suffix(ref_model_part(reference));
    if (!split.level)
        return std::nullopt;
    std::string model(split.base);
    reference = model + "@" + std::string(*account);
    return std::pair{std::move(model), *split.level};
}

void settings_set_ref_effort(state::Settings& settings, std::string_view reference, ai::EffortLevel level)
{
    (void)state::settings_set_model_effort(settings, ref_model_part(reference), ai::effort_word(level));
}

bool settings_has_model_effort(const state::Settings& settings, std::string_view model)
{
    for (const auto& entry : settings.model_efforts)
        if (entry.key == model)
            return true;
    for (const auto& entry : settings.model_effort_words)
        if (entry.key == model)
            return true;
    return false;
}

void antigravity_roles_normalise(state::Settings& settings)
{
    std::vector<std::pair<std::string, ai::EffortLevel>> found;
    const auto split = [&](std::optional<std::string>& role) {
        if (role)
            if (auto pair = antigravity_ref_split_effort(*role))
                found.push_back(std::move(*pair));
    };
    split(settings.default_model);
    split(settings.advisor);
    split(settings.checker);
    split(settings.suggestions);
    split(settings.compactor);
    for (std::string& entry : settings.rotation)
        if (auto pair = antigravity_ref_split_effort(entry))
            found.push_back(std::move(*pair));
    // An entry the person wrote wins over the level a role's name carried.
    for (const auto& [model, level] : found)
        if (!settings_has_model_effort(settings, model))
            settings_set_ref_effort(settings, model, level);
}

int64_t run_step_limit(const Invocation& invocation, uint32_t type_steps, const state::Settings& settings)
{
    // `--max-steps 0` is the person's "no ceiling", as the help says.
    if (invocation.max_steps)
        return *invocation.max_steps == 0 ? -1 : int64_t(*invocation.max_steps);
    if (type_steps != 0)
        return type_steps;
    if (settings.steps)
        return *settings.steps == 0 ? -1 : int64_t(*settings.steps);
    return RUN_DEFAULT_STEP_LIMIT;
}

RunEffort run_effort_resolve(const Invocation& invocation, const EffortInputs& inputs)
{
    RunEffort out;
    out.model_name = inputs.model_name;
    if (accounts::account_is_outside_agent(inputs.target_provider)) {
        out.model_name = std::string(ref_model_part(out.model_name));
    } else {
        const bool keep_whole = ref_names_delegate_account(inputs.model_name) ||
                                (invocation.model && ref_names_delegate_account(*invocation.model)) ||
                                (inputs.type_model && ref_names_delegate_account(*inputs.type_model)) ||
                                (invocation.provider && !is_antigravity_account(*invocation.provider)) ||
                                inputs.model_name.starts_with("qwen");
        if (!keep_whole) {
            const ai::ModelEffortSplit split = ai::model_split_effort_suffix(out.model_name);
            if (split.level) {
                out.suffix = split.level;
                out.model_name = std::string(split.base);
            }
        }
        // The level may sit on the name as it was written (--model, the type's model) while the
        // target carries the bare name.
        const auto written_level = [&](const std::string& written) -> std::optional<ai::EffortLevel> {
            const ai::ModelEffortSplit split = ai::model_split_effort_suffix(ref_model_part(written));
            if (split.level && split.base == out.model_name)
                return split.level;
            return std::nullopt;
        };
        if (!out.suffix && invocation.model)
            out.suffix = written_level(*invocation.model);
        if (!out.suffix && invocation.agent && inputs.type_model)
            out.suffix = written_level(*inputs.type_model);
    }

    std::optional<ai::EffortLevel> wanted;
    if (invocation.effort.kind == EffortChoice::Kind::Named)
        wanted = ai::effort_parse_word(invocation.effort.word);
    if (!wanted)
        wanted = inputs.handed_over;
    if (!wanted)
        wanted = inputs.composite;
    const ai::EffortList offered = state::effort_ladder_for_model(inputs.ladder, out.model_name);
    if (wanted)
        out.level = effort_clamp(*wanted, offered);
    else if (out.suffix)
        out.level = effort_clamp(*out.suffix, offered);
    else
        out.level = inputs.model_default;
    return out;
}

RunAgentConfig run_agent_config(const Invocation& invocation, const state::Settings& settings, const RunEffort& effort,
                                ai::EffortSet ladder, int64_t step_limit)
{
    RunAgentConfig config;
    config.model = effort.model_name;
    config.step_limit = step_limit;
    config.terminal_session = invocation.kind == InvocationKind::Interactive && !invocation.agent;
    config.effort = effort.level;
    config.offered_levels = ladder;
    config.clear_tools_tokens = settings.clear_tools.value_or(config.clear_tools_tokens);
    config.compact_keep_percent = settings.compact_keep.value_or(config.compact_keep_percent);
    config.retries = invocation.replay ? 0 : 5;
    config.goal_check_timeout_s = settings.goal_check_timeout.value_or(config.goal_check_timeout_s);
    config.bash_timeout_s = settings.bash_timeout.value_or(config.bash_timeout_s);
    config.tool_output_bytes = settings.tool_output_bytes.value_or(config.tool_output_bytes);
    config.inject_tokens = settings.inject_tokens.value_or(config.inject_tokens);
    return config;
}

EffortText run_effort_text(const Invocation& invocation, const state::Settings& settings, std::string_view model,
                           std::optional<ai::EffortLevel> level, std::optional<ai::EffortLevel> handed_over,
                           std::optional<ai::EffortLevel> composite)
{
    EffortText out;
    out.level = level;
    if (level)
        out.text = std::string(ai::effort_word(*level));
    const std::optional<std::string> saved = state::settings_effort_for_model(settings, model);
    const auto set_level = [&](ai::EffortLevel value) {
        out.level = value;
        out.explicit_level = value;
    };
    switch (invocation.effort.kind) {
    case EffortChoice::Kind::Default:
        set_level(ai::EffortLevel::Off);
        out.text.reset();
        return out;
    case EffortChoice::Kind::Named: {
        const std::string& word = invocation.effort.word;
        if (const std::optional<ai::EffortLevel> named = ai::effort_parse_word(word)) {
            if (saved == word) {
                set_level(*named);
                out.text = word;
                out.saved = true;
            }
        } else {
            out.text = word;
            out.saved = saved == word;
        }
        return out;
    }
    case EffortChoice::Kind::NotGiven:
        break;
    }
    if (handed_over) {
        set_level(*handed_over);
        out.text = std::string(ai::effort_word(*handed_over));
        out.saved = saved == out.text;
    } else if (composite) {
        set_level(*composite);
        out.text = std::string(ai::effort_word(*composite));
        out.saved = true;
    } else if (saved) {
        out.text = *saved;
        out.saved = true;
        if (const std::optional<ai::EffortLevel> named = ai::effort_parse_word(*saved))
            set_level(*named);
    }
    return out;
}

void agent_apply_run_config(agent::AgentState& agent, const RunAgentConfig& config, const EffortText& effort)
{
    agent::agent_set_model(agent, config.model);
    agent.model_record.name = config.model;
    agent.model_record.default_output_limit = config.output_limit;
    agent.model_record.steps =
        config.step_limit < 0 ? std::numeric_limits<uint32_t>::max() : uint32_t(config.step_limit);
    agent.model_record.max_retries = config.retries;
    agent.at_terminal = config.terminal_session;
    agent.model_record.effort_set = config.offered_levels;
    agent.model_record.effort = effort.level;
    agent.effort_slots[agent.second_effort_slot ? 1 : 0] = effort.explicit_level;
    agent.effort_text = effort.text.value_or(std::string());
    agent.effort_from_settings = effort.saved;
    // The `clear_tools` setting: where request assembly starts folding old tool results.
    agent::agent_turn_scratch(agent).assembly.fold_setting = config.clear_tools_tokens;
}

} // namespace quarnel::session
