#include "session/run/setup/run_session.h"

#include "agent/agent_account.h"
#include "agent/effort_ladder.h"
#include "agent/side/side_settings.h"
#include "agent/tool_families.h"
#include "agent/tool_filter.h"

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/run_session.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/pools.h"
#include "agent/agent_session.h"
#include "agent/env_block.h"
#include "state/settings/shell_setting.h"
#include "turn/extension_set.h"
#include "turn/run_install.h"
#include "turn/tool_batch.h"
#include "mcp/hub/extension.h"
#include "mcp/hub/hub.h"
#include "session/run/setup/mcp_extension_host.h"
#include "turn/tool_filter_services.h"
#include "platform/file.h"
#include "platform/file_watch.h"
#include "session/current_dir.h"
#include "session/run/account/usable_accounts.h"
#include "session/run/host/web_backends.h"
#include "session/run/host/web_tools_setup.h"
#include "tools/web/web_tools.h"
#include "session/run/run_environment.h"
#include "session/run/setup/agent_tool_services.h"
#include "session/run/setup/process_settings.h"
#include "session/run/setup/session_search_service.h"
#include "session/worker/person_shell.h"
#include "session/run/target/composite_target.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/load.h"
#include "state/walk/project_walker.h"
#include "text/white_space.h"
#include "tools/linear/client.h"
#include "tools/linear/session_auth.h"
#include "tools/linear/tool_service.h"
#include "tools/books/book_tools.h"
#include "tools/dispatch/code_index_sync.h"
#include "tools/shell/discovery.h"

#include <algorithm>
#include <chrono>

namespace quarnel::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TEXT_RESUMED_ELSEWHERE =
    "the session ran on {}, but account {} has no key now — resuming on {};          sign in with `quarnel login {}` "
    "or pick another: /model";
constexpr std::string_view TEXT_DEFAULT_STEPPED_OVER =
    "the default role \"{}\" from settings.toml was stepped over: account {} has no key — starting on {}; sign in "
    "with `quarnel login {}` or clear the role: /model, Ctrl+O";
constexpr std::string_view TEXT_SAVED_ACCOUNT_PAYS = "{}: the saved account pays; {} is set — {} takes it";
constexpr std::string_view TEXT_ACCOUNT_MAIN = "account {} has become the main one: the session goes on with it as {}";

// Where the fallback reference handed to the run target resolution came from.
enum class SetupFallbackFrom : uint8_t { None, HandedOver, Settings };

struct SetupFallback {
    state::ModelRef ref;
    SetupFallbackFrom from = SetupFallbackFrom::None;
    std::string written; // the reference as written
};

bool setup_blank(const std::optional<std::string>& text)
{
    return !text || text::trim_unicode_white_space(*text).empty();
}

bool target_is_antigravity(const state::AccountAddress& account)
{
    return account.provider == "antigravity";
}

// An antigravity reference carries its effort as a suffix of the model name; the bare name is
// what the account knows.
std::optional<ai::EffortLevel> antigravity_model_split(state::ModelRef& ref)
{
    if (!ref.account || !target_is_antigravity(*ref.account) || !ref.model)
        return std::nullopt;
    const ai::ModelEffortSplit split = ai::model_split_effort_suffix(*ref.model);
    if (!split.level)
        return std::nullopt;
    ref.model = std::string(split.base);
    return split.level;
}

std::string target_display(const RunTarget& target)
{
    const std::string account = state::provider_ref_display(target.account);
    return target.model ? *target.model + "@" + account : account;
}

// Same provider, alias and model; on antigravity the model is compared without its effort suffix.
bool model_ref_equals_target(const state::ModelRef& ref, const RunTarget& target)
{
    if (!ref.account || *ref.account != target.account)
        return false;
    if (!ref.model || !target.model)
        return ref.model == target.model;
    if (target_is_antigravity(target.account))
        return ai::model_split_effort_suffix(*ref.model).base == ai::model_split_effort_suffix(*target.model).base;
    return *ref.model == *target.model;
}

bool label_names_composite(const std::optional<fs::path>& config_dir, std::string_view label)
{
    if (!config_dir)
        return false;
    return accounts::account_find_by_label(accounts::pools_load(*config_dir).composites, label) != nullptr;
}

SetupFallback fallback_choose(const Invocation& invocation, RunEnvironment& env, const state::Settings& settings,
                         const std::optional<HandedOverModel>& handed_over, std::optional<ai::EffortLevel>& handed_level,
                         std::optional<std::string>& first_notice)
{
    SetupFallback fallback;
    if (invocation.agent)
        return fallback;
    if (handed_over)
        if (Result<state::ModelRef> ref = state::model_ref_parse(handed_over->reference)) {
            fallback = {std::move(*ref), SetupFallbackFrom::HandedOver, handed_over->reference};
            if (const std::optional<ai::EffortLevel> split = antigravity_model_split(fallback.ref))
                if (handed_level == ai::EffortLevel::Off)
                    handed_level = split;
            return fallback;
        }
    bool composite_asked = false;
    if (!invocation.model && !invocation.provider && setup_blank(env.get("QUARNEL_MODEL"))) {
        composite_asked = true;
        state::ModelRef ref;
        if (Result<void> resolved = composite_target_resolve(ref, env); !resolved) {
            first_notice = resolved.error().message();
            return fallback;
        }
        if (ref.model && ref.account) {
            fallback.written = *ref.model + "@" + state::provider_ref_display(*ref.account);
            fallback.ref = std::move(ref);
            fallback.from = SetupFallbackFrom::Settings;
        }
    }
    if (fallback.from == SetupFallbackFrom::None && settings.default_model)
        if (Result<state::ModelRef> ref = state::model_ref_parse(*settings.default_model)) {
            // A model without an account may name a composite account.
            if (ref->model && !ref->account && composite_asked)
                if (Result<void> resolved = composite_target_resolve(*ref, env); !resolved)
                    first_notice = resolved.error().message();
            fallback = {std::move(*ref), SetupFallbackFrom::Settings, *settings.default_model};
        }
    (void)antigravity_model_split(fallback.ref);
    return fallback;
}

// The saved main account pays even though the provider's key variable is set: say so.
std::optional<std::string> saved_account_pays_notice(const RunTarget& target, RunEnvironment& env)
{
    if (target.account.alias || !target.provider)
        return std::nullopt;
    for (const std::string_view variable : target.provider->key_vars) {
        if (variable.empty() || setup_blank(env.get(variable)))
            continue;
        const std::shared_ptr<const accounts::AuthStore> store = env.auth_store();
        if (!store || !accounts::auth_entry_of(*store, state::AccountAddress{target.account.provider, std::nullopt}))
            return std::nullopt;
        return state::translate_filled(TEXT_SAVED_ACCOUNT_PAYS,
                                       {target_display(target), variable, target.account.provider + "/env"});
    }
    return std::nullopt;
}

struct SetupTargetNotices {
    std::optional<std::string> first;
    std::optional<std::string> second;
};

void target_notices(SetupTargetNotices& notices, const Invocation& invocation, const SetupFallback& fallback,
                    const std::optional<HandedOverModel>& handed_over, const RunTarget& target, RunEnvironment& env,
                    const std::optional<fs::path>& config_dir)
{
    const bool account_differs = fallback.ref.account && *fallback.ref.account != target.account;
    if (fallback.from == SetupFallbackFrom::Settings && account_differs && !target.explicit_)
        accounts::active_account_label_set(std::nullopt);

    if (!notices.first) {
        if (!target.explicit_ && account_differs && fallback.from != SetupFallbackFrom::None) {
            const std::string account = state::provider_ref_display(*fallback.ref.account);
            notices.first = state::translate_filled(
                fallback.from == SetupFallbackFrom::HandedOver ? TEXT_RESUMED_ELSEWHERE : TEXT_DEFAULT_STEPPED_OVER,
                {fallback.written, account, target_display(target), account});
        } else if (!invocation.agent) {
            notices.first = saved_account_pays_notice(target, env);
        }
    }

    if (fallback.from == SetupFallbackFrom::HandedOver && handed_over->account_label &&
        model_ref_equals_target(fallback.ref, target)) {
        const std::string& label = *handed_over->account_label;
        if (!accounts::active_account_label() && label_names_composite(config_dir, label)) {
            accounts::active_account_label_set(label);
        } else {
            notices.second = state::translate_filled(
                TEXT_ACCOUNT_MAIN, {label, target.model.value_or("") + "@" + state::provider_ref_display(target.account)});
        }
    }
}

// Text normalisation of a path: "." and ".." resolved, "/" and "\" both separators. The root
// counts as one component.
struct SetupPathParts {
    bool rooted = false;
    std::vector<std::string> names;
    size_t count() const { return names.size() + (rooted ? 1 : 0); }
    bool at_or_below(const SetupPathParts& outer) const
    {
        if (rooted != outer.rooted || names.size() < outer.names.size())
            return false;
        return std::equal(outer.names.begin(), outer.names.end(), names.begin());
    }
    fs::path path() const
    {
        std::string text = rooted ? "/" : "";
        for (size_t i = 0; i < names.size(); ++i) {
            if (i != 0)
                text += '/';
            text += names[i];
        }
        return text.empty() ? fs::path(".") : fs::path(text);
    }
};

SetupPathParts setup_path_parts(const fs::path& path)
{
    const std::string text = path.string();
    SetupPathParts parts;
    parts.rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string name = text.substr(start, end - start);
        if (name == "..") {
            if (!parts.names.empty() && parts.names.back() != "..")
                parts.names.pop_back();
            else if (!parts.rooted)
                parts.names.push_back(name);
        } else if (!name.empty() && name != ".") {
            parts.names.push_back(name);
        }
        start = end + 1;
    }
    return parts;
}

bool setup_outside_of(const SetupPathParts& dir, const std::optional<fs::path>& other)
{
    return !other || !setup_path_parts(*other).at_or_below(dir);
}

std::optional<fs::path> setup_home_dir(const state::EnvSource& env)
{
    if (std::optional<std::string> home = state::env_non_empty(env, "HOME"))
        return fs::path(*home);
    if (std::optional<std::string> home = state::env_non_empty(env, "USERPROFILE"))
        return fs::path(*home);
    return std::nullopt;
}

// The account a plain agy-cli run names: --provider, else the part of --model behind its last "@".
bool names_agy_cli(const Invocation& invocation)
{
    std::optional<std::string_view> account;
    if (invocation.provider)
        account = *invocation.provider;
    else if (invocation.model)
        if (const size_t at = invocation.model->rfind('@'); at != std::string::npos)
            account = std::string_view(*invocation.model).substr(at + 1);
    return account && (*account == "agy-cli" || account->starts_with("agy-cli/"));
}

std::optional<ai::EffortSet> settings_levels_for(const state::Settings& settings, std::string_view model)
{
    for (const auto& entry : settings.model_levels)
        if (entry.key == model)
            return entry.value;
    return std::nullopt;
}

std::optional<std::string> run_api_url(const Invocation& invocation, const RunTarget& target, RunEnvironment& env)
{
    if (!target.url_allowed)
        return std::nullopt;
    if (invocation.url)
        return invocation.url;
    return env.get("QUARNEL_BASE_URL");
}

// Records the effort level a run's antigravity model reference carries, unless the settings
// already name one for the model.
void antigravity_target_effort(state::Settings& settings, const Invocation& invocation,
                               const std::optional<RunAgentModel>& agent_model, const state::ModelRef& settings_default,
                               const RunTarget& target, std::string_view model_name, RunEnvironment& env)
{
    Result<RunModelRefs> refs = run_model_refs_collect(invocation, agent_model, settings_default, env);
    if (!refs)
        return;
    for (const state::ModelRef* ref : {&refs->options, &refs->agent, &refs->environment, &refs->settings_default}) {
        if (!ref->account || *ref->account != target.account || !ref->model)
            continue;
        const ai::ModelEffortSplit split = ai::model_split_effort_suffix(*ref->model);
        if (split.level && split.base == model_name && !settings_has_model_effort(settings, model_name))
            settings_set_ref_effort(settings, model_name, *split.level);
        return;
    }
}

// Every tool is allowed until an agent type's list says otherwise (its filter then drops the
// wish), so the Linear rows join once the conversation turns to Linear, when the session's
// client has a key by then.
void linear_rows_wish(agent::AgentState& agent, const std::shared_ptr<tools::linear::LinearClient>& client)
{
    agent::AgentToolState& tools = agent::agent_turn_scratch(agent).assembly.tools;
    agent::HistoryToolFamilyGrowers* growers = agent::history_growers_of(tools, &agent.history.messages());
    if (!growers)
        return;
    growers->linear_wanted = true;
    growers->linear_client_ready = [client]() -> Result<bool> {
        const std::optional<tools::linear::LinearAuth> auth = tools::linear::linear_client_auth(*client);
        return auth && !text::trim_unicode_white_space(auth->token).empty();
    };
}

} // namespace

std::optional<std::string> notice_join(std::optional<std::string> first, std::optional<std::string> second)
{
    if (!first)
        return second;
    if (!second)
        return first;
    return *first + "\n" + *second;
}

std::optional<fs::path> run_project_dir(const fs::path& current, const std::optional<fs::path>& home,
                                        const std::optional<fs::path>& config_dir)
{
    const SetupPathParts dir = setup_path_parts(current);
    if (dir.count() < 2 || !setup_outside_of(dir, home) || !setup_outside_of(dir, config_dir))
        return std::nullopt;
    return dir.path();
}

std::optional<fs::path> run_parent_dir(const fs::path& cwd, const std::optional<fs::path>& home,
                                       const std::optional<fs::path>& config_dir)
{
    SetupPathParts dir = setup_path_parts(cwd);
    if (dir.names.empty())
        return std::nullopt;
    dir.names.pop_back();
    if (!setup_outside_of(dir, home) || !setup_outside_of(dir, config_dir))
        return std::nullopt;
    return dir.path();
}

Result<RunSession> setup_session_run(const Invocation& invocation, RunEnvironment& env, const fs::path& cwd,
                                     const std::optional<HandedOverModel>& handed_over)
{
    const state::EnvSource& source = env.source();
    const std::optional<fs::path> config_dir = state::config_dir_from_env(source);
    RunSession session;

    // The run's own agent type.
    std::optional<RunAgentModel> agent_model;
    if (invocation.agent) {
        const std::shared_ptr<AgentTypeCatalog> catalog = agent_type_catalog();
        session.own_type = QUARNEL_TRY(run_agent_type_find(*invocation.agent, *catalog, accounts::agents_dirs(source, cwd)));
        agent_model = RunAgentModel{*invocation.agent, session.own_type->model};
    }

    // Settings, their antigravity role references, and the process-wide records they feed.
    if (config_dir)
        session.settings_stamp = platform::watch_snapshot({config_dir->string(), "settings.toml", 0});
    session.settings = state::settings_load(config_dir);
    state::Settings& settings = session.settings;
    antigravity_roles_normalise(settings);
    {
        const std::shared_ptr<ProcessSettingsSink> sink = process_settings_sink();
        // The bridge's record is read where the bridge starts; its sink answers "not available
        // yet" and the run goes on.
        (void)sink->claude_code_settings_set(settings);
        (void)sink->child_env_passthrough_set(settings.env_passthrough);
        (void)sink->shell_settings_set(settings.bash_path, settings.bash_env);
        const std::optional<std::string> lang = env.get("QUARNEL_LANG");
        state::set_ui_language(state::lang_resolve_value(lang ? std::optional<std::string_view>(*lang) : std::nullopt,
                                                         settings.language.value_or(state::UiLanguage::English)));
    }

    // The run target.
    SetupTargetNotices notices;
    std::optional<ai::EffortLevel> handed_level = handed_over ? handed_over->effort : std::nullopt;
    const SetupFallback fallback = fallback_choose(invocation, env, settings, handed_over, handed_level, notices.first);
    session.target =
        std::make_shared<const RunTarget>(QUARNEL_TRY(run_target_resolve(invocation, agent_model, fallback.ref, env)));
    const RunTarget& target = *session.target;
    if (target.url_allowed)
        session.role_base_url = invocation.url ? invocation.url : env.source().var("QUARNEL_BASE_URL");
    target_notices(notices, invocation, fallback, handed_over, target, env, config_dir);
    const bool same_target = fallback.from == SetupFallbackFrom::HandedOver && model_ref_equals_target(fallback.ref, target);
    // A claude-code session's side requests start from settings of their own.
    if (target.account.provider == "claude-code")
        agent::claude_code_default_model(session.side_defaults.emplace());

    // The model and its effort ladder.
    std::string model_name = target.model.value_or("");
    if (target_is_antigravity(target.account)) {
        state::ModelRef settings_default;
        if (settings.default_model)
            if (Result<state::ModelRef> parsed = state::model_ref_parse(*settings.default_model))
                settings_default = std::move(*parsed);
        antigravity_target_effort(settings, invocation, agent_model, settings_default, target, model_name, env);
    }
    const std::string account_text = state::provider_ref_display(target.account);
    const agent::EffortLadder ladder =
        agent::resolve_model_effort_ladder(account_text, model_name, settings_levels_for(settings, model_name));

    // Permission mode and the records shared with the permission code.
    session.permission_mode = QUARNEL_TRY(permission_mode_for_run(invocation, source, settings));
    session.permission = std::make_shared<state::PermissionModeCell>(permission_cell_byte(session.permission_mode));
    const std::optional<fs::path> home = setup_home_dir(source);
    const uint32_t task_depth = task_depth_from_env(source);
    RunTurnContext& context = session.turn_context;
    context.permission = session.permission;
    context.project_dir = run_project_dir(current_dir_or_dot(), home, config_dir);
    context.parent_dir = run_parent_dir(cwd, home, config_dir);
    context.agy_plain_run = invocation.kind == InvocationKind::Print && !invocation.json && names_agy_cli(invocation) &&
                            !session.permission_mode.pinned() && !settings.permission;
    context.subagent = task_depth != 0;
    context.mode = session.permission_mode.mode;

    // MCP servers, the data directory's services.
    McpSetup mcp = mcp_hub_setup(config_dir, cwd);
    session.mcp_hub = mcp.hub;
    if (session.mcp_hub)
        session.mcp = std::make_shared<mcp::McpExtension>(session.mcp_hub);
    // The session's extensions as one host (MCP is the one source of them today); it goes to the
    // session even with no member, so every call a built-in tool does not take can reach it.
    {
        std::vector<std::shared_ptr<turn::ExtensionHost>> members;
        if (session.mcp)
            members.push_back(mcp_extension_host_new(session.mcp));
        session.extension_host = std::make_shared<turn::ExtensionSet>(std::move(members));
    }
    SessionServices& services = session.services;
    services.config_dir = config_dir;
    services.data_dir = state::data_dir_from_env(source);
    library_and_skills_setup(services, cwd);
    const std::string mcp_text = mcp_servers_prompt_text(session.mcp_hub.get());
    std::vector<ProviderRows> providers;
    // Each server's name and its description from mcp.toml: `/mcp` adds the live status itself.
    if (session.mcp_hub)
        session.mcp_servers = mcp::mcp_server_summaries(*session.mcp_hub);
    providers.push_back({session.extension_host->tool_rows()});

    // Subagent types and the task runner.
    std::optional<std::string> agent_type_notes;
    {
        const std::shared_ptr<AgentTypeCatalog> catalog = agent_type_catalog();
        Result<std::vector<AgentType>> types = catalog->types(accounts::agents_dirs(source, cwd));
        for (std::string& note : catalog->notes())
            agent_type_notes = notice_join(std::move(agent_type_notes), std::move(note));
        TaskRunnerInputs inputs;
        inputs.cwd = cwd;
        inputs.api_url = run_api_url(invocation, target, env);
        inputs.account = account_text;
        inputs.replay = invocation.replay;
        inputs.permission = session.permission;
        inputs.model = model_name;
        inputs.task_depth = task_depth;
        inputs.program = platform::read_symlink("/proc/self/exe");
        SubagentSetup subagents = subagent_setup(types ? std::move(*types) : std::vector<AgentType>{}, settings, inputs);
        session.agent_types = std::move(subagents.types);
        session.agent_type_pairs = std::move(subagents.type_pairs);
        session.council = std::move(subagents.council);
        if (subagents.runner)
            if (Result<std::string> schema = catalog->task_tool_schema()) {
                providers.push_back({{{"task", subagents.runner->description, std::move(*schema)}}});
                session.advisor_reachable = subagents.advisor;
            }
        session.task_runner = std::move(subagents.runner);
    }
    session.extra_tools = extra_tools_merge(providers);

    // Step limit, effort and the agent configuration.
    EffortInputs effort_inputs;
    effort_inputs.model_name = model_name;
    effort_inputs.target_provider = account_text;
    if (session.own_type && !session.own_type->model.empty())
        effort_inputs.type_model = session.own_type->model;
    // The journal records a session at the default effort as "off". agy-cli establishes no "off",
    // so a level recorded there can only have been the default, and asking for it would fail.
    if (handed_level == ai::EffortLevel::Off && target.account.provider == "agy-cli")
        handed_level.reset();
    if (same_target)
        effort_inputs.handed_over = handed_level;
    const std::optional<std::string> effort_word =
        invocation.effort.kind == EffortChoice::Kind::NotGiven ? std::nullopt : std::optional(invocation.effort.word);
    effort_inputs.composite =
        composite_effort_for_run(std::nullopt, effort_word, accounts::active_account_label(), target.account, model_name, env);
    effort_inputs.ladder = ladder.set;
    effort_inputs.model_default = model_default_effort(settings, account_text, model_name, ladder.set);
    const RunEffort effort = run_effort_resolve(invocation, effort_inputs);
    session.model_name = effort.model_name;
    const int64_t steps = run_step_limit(invocation, session.own_type ? session.own_type->steps : 0, settings);
    session.config = run_agent_config(invocation, settings, effort, ladder.set, steps);

    // The `shell` setting chooses the shell the command tools run.
    state::shell_setting_publish(settings.shell);

    // The agent state with its base tools and effort.
    agent::AgentState& agent = session.agent;
    agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
    std::vector<ai::OfferedToolRow>& offered = scratch.assembly.tools.offered_tools;
    // The bash tool describes the shell its commands really run in.
    offered = base_tool_rows(tools::shell_kind());
    // The code index's tools go with every tool set that does not leave `symbol` out (an agent
    // type's list decides below).
    scratch.assembly.tools.index_tools_allowed = true;
    // So is `git`, offered by the first request when the working directory is in a repository.
    scratch.assembly.tools.git_tool_wanted = true;
    scratch.assembly.tools.working_dir = cwd;
    for (const ExtraTool& tool : session.extra_tools)
        scratch.assembly.extra_tools.push_back(tool.row);
    // The hub follows mcp.toml: while it describes no server, the model is not offered the tools
    // that reach servers.
    if (session.mcp_hub)
        scratch.assembly.extra_tool_offered = [hub = session.mcp_hub,
                                               own = mcp::mcp_tool_rows()](const ai::OfferedToolRow& row) {
            const bool is_mcp = std::ranges::any_of(own, [&row](const ai::OfferedToolRow& mcp) { return mcp.name == row.name; });
            return !is_mcp || mcp::mcp_hub_describes_any(*hub);
        };
    const EffortText effort_text = run_effort_text(invocation, settings, session.model_name, effort.level,
                                                   same_target ? handed_level : std::nullopt, effort_inputs.composite);
    session.config.effort = effort_text.level;
    agent_apply_run_config(agent, session.config, effort_text);
    services.memory = memory_state_new(settings, config_dir, cwd, invocation);
    session.web_backends = web_backends_resolve(WebSettings{settings.search, settings.fetch_fallback}, env);
    {
        std::shared_ptr<tools::ToolContext> tool_context = turn::run_tool_context(
            cwd, session.config.tool_output_bytes, session.config.bash_timeout_s);
        // The memory tools' store: the project's file under the data directory, the global one
        // beside the settings.
        if (services.memory) {
            tool_context->memory = memory_service_new(*services.memory, services.data_dir);
            // A subagent says what it learnt in its answer; only its parent writes the memory.
            if (task_depth != 0 && !services.memory->dream)
                tool_context->memory->mode = tools::MemoryWriteMode::Refused;
        }
        // The tools' view of the session's code index (made below under the same condition): with
        // it `inject`, `outline` and `symbol` are served; what the index cannot answer yet says so.
        services.code_index = session_code_index_new(services.data_dir, cwd, settings, invocation.kind, task_depth);
        tool_context->code_index = services.code_index;
        // The table asks the session about its books, its code index and its swarm.
        agent::AgentToolState& table = scratch.assembly.tools;
        if (!table.services)
            table.services = std::make_shared<SessionAgentToolServices>(services.books, services.code_index);
        // The web tools share one state per session: its cache, the addresses met and the
        // services, whose configuration is made on the first call.
        {
            std::shared_ptr<tools::web::WebState> web = web_state_new(session.web_backends);
            tool_context->web = tools::web::web_service_new(web);
            if (auto* own = dynamic_cast<SessionAgentToolServices*>(table.services.get())) {
                own->web_set(std::move(web));
                // Offered with every tool set that does not leave them out (an agent type's list
                // decides below).
                table.web_fetch_allowed = true;
                table.web_search_allowed = true;
            }
        }
        // The image tool's providers are gathered on its first question; with `image` off the
        // tool is never offered.
        if (std::optional<agent::ImageProvidersPreparer> preparer = agent::image_providers_preparer_make(
                settings, std::make_shared<agent::CredentialsCell>(), env.source_shared())) {
            auto image = std::make_shared<SessionImageService>(std::move(*preparer));
            tool_context->image = image;
            table.image_generate_allowed = true;
            if (auto* answers = dynamic_cast<SessionAgentToolServices*>(table.services.get()))
                answers->image_service_set(std::move(image));
        }
        // The book tools read the books this project has on.
        if (services.books) {
            tool_context->books = tools::books::books_service_new(services.books);
            // The first request offers book_search and book_read when this project has books on.
            table.book_tools_pending = true;
        }
        if (services.data_dir) {
            // `session_search` over this project's past sessions, the credentials kept out of it.
            std::optional<fs::path> auth_json;
            if (config_dir)
                auth_json = *config_dir / "auth.json";
            tool_context->session_search =
                session_search_service_new(SessionSearchPlaces{*services.data_dir, auth_json, cwd});
        }
        // `inject` answers within the setting's ceiling, or its own 12000 tokens when unset.
        tool_context->inject_token_limit = settings.inject_tokens.value_or(0);
        // The Linear tools' client: LINEAR_API_KEY or a stored sign-in, resolved on first use.
        const tools::linear::LinearSessionSettings linear_settings{settings.linear == state::SettingToggle::Off,
                                                                   settings.linear_team};
        const std::shared_ptr<tools::linear::LinearClient> linear_client =
            tools::linear::linear_client_new(tools::linear::linear_session_auth(source, linear_settings),
                                             tools::linear::linear_session_refresh(source, linear_settings));
        tool_context->linear = std::make_shared<tools::linear::LinearToolService>(linear_client);
        linear_rows_wish(agent, linear_client);
        // One todo list for the todo tool, the turn's end checks and the journal.
        scratch.run.services->todo = tool_context->todo;
        if (services.code_index)
            scratch.run.services->code_index_turn = session_code_index_turn_hook(services.code_index);
        // The MCP listings and answers get the run's budget for a tool's output; a budget of 0 (no
        // cap for the tools) would cut every MCP answer to one byte, so they keep their own then.
        if (session.config.tool_output_bytes != 0)
            session.extension_host->set_byte_limit(session.config.tool_output_bytes);
        turn::tool_batch_install(agent, std::move(tool_context), session.permission, {config_dir, home},
                                 session.extension_host);
    }

    // The environment block names the shell the `bash` tool really runs.
    {
        const Result<tools::Shell> shell = tools::choose_shell();
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        agent::agent_set_env_block(agent, agent::env_block_text(cwd, state::find_repository_root(cwd), now,
                                                                shell ? std::string_view(shell->path) : std::string_view()));
        // A rebuilt system prompt makes its block afresh, for the directory and day it is rebuilt in.
        scratch.assembly.env_builder = [shell = shell ? shell->path : std::string()](const fs::path& dir,
                                                                                     int64_t unix_seconds) {
            return agent::env_block_text(dir, state::find_repository_root(dir), unix_seconds, shell);
        };
    }

    // Services wired into the agent.
    session.web_tools = {settings.search, settings.fetch_fallback, settings.image, settings.image_model};
    session.linear = std::make_shared<LinearIntegration>(
        LinearIntegration{settings.linear == state::SettingToggle::On, settings.linear_team});
    agent::agent_use_model_spec(agent, settings, session.model_name + "@" + account_text);
    // The speed tier the settings ask for this model (`model_tiers`, else `service_tier`).
    agent::agent_set_service_tier(agent, settings, session.model_name + "@" + account_text);
    session.verify_edits = settings.verify_edits == state::VerifyEdits::Nudge;
    // The ```lean blocks of answers: checked and reported (unset, warn), also sent back for fixing
    // (retry), or not checked (off).
    scratch.run.lean_check = settings.lean_verify == state::LeanVerify::Unset ? 0 : uint8_t(settings.lean_verify);
    session.adaptive_effort = settings.adaptive_effort != state::SettingToggle::Off;
    scratch.stall_effort.raise_allowed = session.adaptive_effort;
    // Where models.toml lives: a window a provider states and the models a key sees are read there.
    agent.catalog_dir = config_dir;
    session.verbosity = settings.verbosity;
    session.verbosity_table = settings.model_verbosity;
    scratch.assembly.verbosity = settings.verbosity;
    scratch.assembly.model_verbosity = settings.model_verbosity;
    scratch.assembly.overlay.execution_overlay = settings.execution_overlay != state::SettingToggle::Off;
    scratch.assembly.overlay.overlay_entries = settings.model_overlays;
    const std::shared_ptr<SessionToolRows> tool_rows = session_tool_rows();
    if (services.data_dir) {
        std::optional<fs::path> auth_json;
        if (config_dir)
            auth_json = *config_dir / "auth.json";
        services.session_search = SessionSearchPlaces{*services.data_dir, auth_json, cwd};
        if (Result<std::vector<ai::OfferedToolRow>> rows = tool_rows->session_search_rows())
            rows_add_missing(offered, std::move(*rows));
    }
    if (services.memory)
        if (Result<std::vector<ai::OfferedToolRow>> rows = tool_rows->memory_rows())
            rows_add_missing(offered, std::move(*rows));

    // The job tools with the session's one job table (an agent type without `job_output` drops
    // both below).
    if (const std::shared_ptr<tools::ToolContext> context = turn::agent_tool_context(agent))
        job_tool_definitions(agent, *context, context->jobs, true);

    // The agent type's tools, the ssh tools, and the names the prompt's guidance follows.
    std::optional<std::vector<std::string>> type_tools;
    if (session.own_type) {
        // A type's list names the tools it allows; an empty list allows them all. The filter also
        // drops the services behind the tools that went.
        if (!session.own_type->tools.empty()) {
            type_tools = session.own_type->tools;
            turn::session_tool_filter_apply(agent, *type_tools);
        }
        if (session.own_type->name == "investigator")
            session.folded_calls_note = false;
    }
    if (env.get("QUARNEL_TASK_SSH"))
        ssh_rows_add(offered, *tool_rows);
    std::vector<std::string> other_names;
    for (const ai::OfferedToolRow& row : scratch.assembly.extra_tools)
        other_names.push_back(row.name);
    const LateToolFacts facts{invocation.kind, invocation.questions, services.data_dir.has_value(), &settings, type_tools};
    session.offered_names = offered_tool_names(offered, other_names, facts);
    session.guidance_text = tool_guidance_text(session.offered_names);
    session.expected_prompt_length = expected_prompt_length(session.guidance_text);
    if (!session.guidance_text.empty()) {
        session.code_index_guidance = std::string(CODE_INDEX_GUIDANCE);
        // The index's tools and their guidance line, at the end of the tools section, join the
        // first request when the session's index can serve them then.
        if (services.code_index)
            scratch.assembly.tools.pending_index_note = agent::PendingIndexNote{
                std::string(CODE_INDEX_GUIDANCE), system_prompt_instructions_offset({}, session.guidance_text)};
    }

    // The system prompt.
    std::optional<std::string> type_prompt;
    if (session.own_type)
        type_prompt = session.own_type->prompt;
    if (config_dir)
        session.skill_folders.push_back(*config_dir / "skills");
    session.skill_folders.push_back(cwd / ".quarnel" / "skills");
    // The first request reads the instruction files, the skills and appends the environment block.
    system_prompt_reload_queue(agent, config_dir, cwd, session.skill_folders,
                               system_prompt_instructions_offset(mcp_text, session.guidance_text));
    SystemPrompt prompt = system_prompt_deferred({mcp_text, session.guidance_text, type_prompt});
    agent.model_record.system_prompt = std::move(prompt.text);
    agent.model_record.prompt_sections = std::move(prompt.sections);

    if (!invocation.replay && settings.compactor)
        session.compactor = RunCompactor{*settings.compactor, run_api_url(invocation, target, env),
                                         target.account.provider, target.account.alias};

    session.notice = notice_join(notice_join(std::move(notices.first), std::move(notices.second)), std::move(mcp.notice));
    if (task_depth == 0)
        session.notice = notice_join(std::move(session.notice), std::move(agent_type_notes));
    return session;
}

} // namespace quarnel::session
