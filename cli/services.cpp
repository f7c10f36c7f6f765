// cli/services.cpp: every process-wide hook of the tree, each installed here or left, with the
// reason, on its default.
#include "cli/services.h"

#include "session/oneshot/handover.h"
#include "session/task/task_relay.h"

#include "accounts/capability/validate.h"
#include "agent/capability_wiring.h"
#include "agent/catalog_learning.h"
#include "agent/roles/role_presets.h"
#include "keys/menu_filters.h"
#include "agent/memory/recall/recall_hooks.h"
#include "agent/permissions/checker_exchange.h"
#include "agent/permissions/discard_guard.h"
#include "agent/permissions/safe_calls.h"
#include "agent/permissions/ssh_local_ban.h"
#include "agent/tool_call_summary.h"
#include "tools/web/web_guard.h"
#include "agent/permissions/shell/rule_command_list.h"
#include "agent/context/inject_update.h"
#include "agent/context/project_inject.h"
#include "accounts/catalog/refresh/catalog_publish.h"
#include "accounts/catalog/refresh/catalog_sign_in.h"
#include "accounts/agy/accounts.h"
#include "accounts/agy/token_file.h"
#include "accounts/agy/registry.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/claude/claude_models.h"
#include "accounts/codex/config.h"
#include "accounts/credentials/sources.h"
#include "accounts/codex/store.h"
#include "cli/codex/codex_auth.h"
#include "session/run/host/codex_rows.h"
#include "session/run/account/outside_homes.h"
#include "cli/commands/auth_models.h"
#include "cli/lean_tool.h"
#include "cli/login/linear_sign_in.h"
#include "cli/login/sign_in_flows.h"
#include "cli/oauth/browser_rows.h"
#include "cli/oauth/refresh.h"
#include "cli/oauth/requests.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/runset_antigravity_project.h"
#include "accounts/catalog/fetch/antigravity_models.h"
#include "state/peers/relay_route_settings.h"
#include "text/white_space.h"
#include "accounts/credentials/known_models.h"
#include "accounts/catalog/catalog_marks.h"
#include "accounts/catalog/builtin/local_catalogs.h"
#include "accounts/catalog/builtin/muse_catalog.h"
#include "session/run/target/model_memory.h"
#include "agent/exchange/antigravity_recheck.h"
#include "agent/goals/failure_class.h"
#include "session/goal/session_goal.h"
#include "session/worker/context_job.h"
#include "agent/exchange_helpers.h"
#include "session/run/account/signin_services.h"
#include "session/run/connect/capability_naming.h"
#include "session/run/target/model_resolver.h"
#include "session/run/checkout/journal_reader.h"
#include "session/run/connect/claude_bridge_service.h"
#include "session/run/host/account_command.h"
#include "session/run/host/background_reads.h"
#include "session/run/checkout/side_labels.h"
#include "session/side_accounts.h"
#include "session/run/interactive.h"
#include "session/task/builtin_types.h"
#include "session/task/task_driver.h"
#include "cli/args.h"
#include "cli/commands/dream_pass.h"
#include "tui/peer_beat.h"
#include "tui/terminal_run.h"
#include "rpc/serve/serve.h"
#include "cli/host/cli_host.h"
#include "session/oneshot/prompt/attach_files.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/wall_clock.h"
#include "tools/index/grep.h"
#include "tools/index/outline.h"
#include "agent/context/inject_sources.h"
#include "tools/index/symbol_finder.h"
#include "tools/index/symbol_service.h"
#include "tools/jobs/job_handoff.h"
#include "tools/ssh/remote_jobs.h"
#include "tools/ssh/ssh_client.h"
#include "tools/spill_file.h"
#include "tools/files/read_attachment.h"
#include "tools/fronts/git_tool.h"
#include "tools/fronts/job_tools.h"
#include "tools/linear/session_auth.h"
#include "session/side_closures.h"
#include "agent/planning/todo_form.h"
#include "json/tool_args.h"
#include "tools/shell/discovery.h"
#include "turn/opening_sources.h"
#include "turn/tool_batch.h"
#include "tools/fsutil/file_names.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::cli {
namespace {

// The tokens a run's credential look-up and its connections use: renewed under auth.json's lock
// when due; none when the renewal failed.
std::optional<accounts::OAuthCredential> run_sign_in_refresh(const accounts::ProviderSpec& row,
                                                             const state::AccountAddress& account,
                                                             const state::EnvSource& env,
                                                             std::optional<std::string_view> current_access,
                                                             const accounts::OAuthCredential* current)
{
    const uint64_t now_ms = platform::unix_time_millis();
    RefreshResult renewed =
        oauth_refresh_account(row.sign_in, renewal_client_of(row), account, env, current_access, current, now_ms);
    if (!renewed)
        return std::nullopt;
    return std::move(renewed->entry);
}

// The person's own agy sign-in as the antigravity account's tokens; the Google host override
// moves the binding as it moves a sign-in's, so a test stays on its stand-in.
Result<session::AntigravityStoreAnswer> antigravity_file_token_load(const state::EnvSource& env)
{
    std::string base;
    if (const std::optional<std::string> host = env_override(env, GOOGLE_BROWSER_ROW.host_variable))
        base = oauth_url_with_host_override(accounts::ANTIGRAVITY_PRODUCTION_BASE, *host);
    session::AntigravityStoreAnswer answer;
    std::optional<std::expected<accounts::OAuthCredential, std::string>> bound =
        accounts::antigravity_file_token_bind(env, std::move(base));
    if (bound && *bound)
        answer.tokens = std::move(**bound);
    else if (bound)
        answer.failure = std::move(bound->error());
    return answer;
}

std::string device_default_base_of(std::string_view provider)
{
    const OAuthClientRow* row = device_client_row(provider);
    return row ? std::string(row->default_base_url) : std::string();
}

// `read` of an image or a PDF: recognised by its first bytes, prepared under the message limits.
Result<std::optional<tools::ToolAttachment>> read_attachment_of(const std::filesystem::path& path, std::string_view label)
{
    auto file = platform::open_read_only(path);
    if (!file)
        return std::optional<tools::ToolAttachment>();
    auto size = platform::open_file_size(*file);
    auto head = tools::read_file_head(path, size.value_or(0));
    if (!size || !head)
        return std::optional<tools::ToolAttachment>();
    if (session::attach_sniff_type(*head).kind == ai::AttachmentKind::Other)
        return std::optional<tools::ToolAttachment>();
    auto block = session::attach_prepare_file({std::string(label), path, *size}, session::ATTACHMENT_LIMITS);
    if (!block)
        return std::unexpected(block.error());
    if (auto* image = std::get_if<ai::ImageBlock>(&*block))
        return std::optional<tools::ToolAttachment>(std::move(*image));
    if (auto* document = std::get_if<ai::DocumentBlock>(&*block))
        return std::optional<tools::ToolAttachment>(std::move(*document));
    return std::optional<tools::ToolAttachment>();
}

// The `inject` tool's snapshot and update block; the outline stays on its default until the code
// index exists. The tool passes its own ceiling and no window, so the 80000-token cap applies.
class SnapshotHostServices final : public tools::HostToolServices {
public:
    Result<tools::InjectUpdate> inject_update(std::string_view snapshot, std::string_view text) override
    {
        agent::InjectUpdate update = agent::project_inject_update_block(snapshot, text);
        tools::InjectUpdate answer;
        answer.kind = update.kind == agent::InjectUpdate::Kind::Unchanged ? tools::InjectUpdate::Kind::Same
                      : update.kind == agent::InjectUpdate::Kind::Block   ? tools::InjectUpdate::Kind::Update
                                                                          : tools::InjectUpdate::Kind::Whole;
        answer.block = std::move(update.block);
        return answer;
    }
    Result<tools::InjectAnswer> inject_build(const std::filesystem::path& dir, std::optional<std::string_view> path,
                                             uint64_t token_budget, std::optional<uint64_t> window) override
    {
        Result<agent::InjectSnapshot> built = agent::project_inject_build(dir, path, nullptr, token_budget, window);
        if (!built)
            return std::unexpected(built.error());
        return tools::InjectAnswer{built->scope, std::move(built->text)};
    }
    Result<std::string> outline(const std::filesystem::path& path, uint64_t budget) override
    {
        return tools::outline(path, budget);
    }
};

// The `todo` call's entries as the steps its summary counts: what the call sends, read as the
// tool reads it; an entry without a state is a step still to do.
std::optional<std::vector<agent::TodoStep>> todo_summary_steps(std::string_view arguments)
{
    std::expected<std::vector<agent::TodoItem>, std::string> items = agent::todo_list_from_json(arguments);
    if (!items)
        return std::nullopt;
    std::vector<agent::TodoStep> steps;
    steps.reserve(items->size());
    for (agent::TodoItem& item : *items) {
        agent::TodoStep step;
        step.text = std::move(item.text);
        step.id = item.id.value_or(0);
        step.state = item.state.value_or(agent::TodoState::Todo);
        steps.push_back(std::move(step));
    }
    return steps;
}

// Whether the job-output tool would take these arguments (it refuses a bad `until` or `wait_ms`).
bool job_output_wait_accepted(std::string_view arguments)
{
    std::expected<json::ToolArgs, std::string> args = json::tool_args_parse_text(arguments);
    return args && std::holds_alternative<tools::JobWaitSpec>(tools::job_output_parse_wait(*args));
}

} // namespace

void install_services()
{
    // Installed with the implementation this program has:
    // The custom relay's key: the first "peer-relay" entry of auth.json, when it is a plain key
    // that is not blank (sign-in tokens never count).
    state::relay_key_reader_install([](const std::filesystem::path& dir) -> std::optional<std::string> {
        Result<accounts::AuthStore> store = accounts::auth_load(dir.string());
        if (!store)
            return std::nullopt;
        for (const accounts::AuthEntry& entry : store->entries) {
            if (entry.key != "peer-relay")
                continue;
            const accounts::ApiKeyCredential* key = entry.api_key();
            if (!key || text::trim_unicode_white_space(key->key).empty())
                return std::nullopt;
            return key->key;
        }
        return std::nullopt;
    });
    accounts::catalog_sign_in_renewal_install(catalog_sign_in_renew);
    // A refresh publishes under the scope the run's own connection to each model names.
    accounts::catalog_connection_hooks_install(session::run_connection_catalog_hooks());
    accounts::capability_documents_merge_install(nullptr); // null: the catalog declaration merge
    // The memory's readers of recall blocks and tool results (whether a fact is pinned and the
    // recall for a new history need a session's store, and stay "not available yet").
    agent::memory_recall_hooks_install(agent::memory_recall_readers_new());
    // The dream pass: its folder and one pass over the `dream` subagent.
    session::dream_pass_body_install(dream_pass_body());
    linear_sign_in_flows_install(LinearSignInFlows{linear_browser_sign_in, linear_viewer_describe});
    // A refresh renews the stored Linear sign-ins due for it and writes them back; the token it
    // finds is for the callers that build a client, not for this one.
    session::linear_refresh_signins_install(
        [](const state::EnvSource& env, const accounts::AuthStore& store) -> Result<void> {
            (void)tools::linear::linear_refresh_signins(env, store);
            return {};
        });
    // The bare antigravity account without a stored sign-in takes the person's own agy token,
    // bound to its project at every run set-up; the Codex home's sign-in is read from its auth.json.
    session::SignInServices sign_ins;
    sign_ins.refresh = run_sign_in_refresh;
    sign_ins.device_default_base = device_default_base_of;
    sign_ins.antigravity_token_load = antigravity_file_token_load;
    sign_ins.antigravity_auth_reason = [](const state::EnvSource& env) { return accounts::agy_file_token_problem(env); };
    sign_ins.codex_home_authorization = codex_home_authorization;
    session::signin_services_install(std::move(sign_ins));
    // The usable Codex accounts: the own home, drovik's profiles and codex-auth's registry; the
    // usable agy accounts: the person's own agy and the registry's slots.
    session::OutsideHomeReaders outside_homes;
    outside_homes.codex = [](const state::EnvSource& env) -> Result<session::CodexHomeListing> {
        session::CodexHomeListing listing;
        if (const std::optional<std::filesystem::path> home = accounts::codex_home_resolve(env))
            listing.active_profile_loads = accounts::codex_auth_has_signin(*home / "auth.json");
        const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
        for (const accounts::CodexProfile& profile : accounts::codex_profiles_list(env))
            listing.profiles.push_back(
                {profile.alias, profile.number,
                 root && accounts::codex_auth_has_signin(accounts::codex_profile_home(*root, profile.number) / "auth.json"),
                 profile.disabled});
        for (const accounts::CodexRegistryAccount& account : accounts::codex_registry_read(env))
            listing.registry.push_back({account.alias, account.position, false});
        return listing;
    };
    outside_homes.agy = [](const state::EnvSource& env) -> Result<session::AgyListing> {
        session::AgyListing listing;
        const std::optional<std::filesystem::path> home = accounts::agy_own_home(env);
        listing.default_usable = home && accounts::agy_token_usable(accounts::agy_token_status_read(*home));
        const accounts::AgyAccounts registry = QUARNEL_TRY(accounts::agy_accounts_load_selected(env));
        for (const accounts::AgySlot& slot : accounts::agy_slots_from_accounts(registry.entries, env))
            listing.slots.push_back({slot.alias, !session::agy_slot_needs_sign_in(slot).value_or(true)});
        return listing;
    };
    session::outside_home_readers_install(std::move(outside_homes));
    // The Codex sign-ins outside auth.json join the credential sources where codex stands.
    accounts::codex_source_rows_install([](const state::EnvSource& env, const std::optional<state::AccountAddress>& selected,
                                           std::vector<accounts::CredentialSource>& rows) {
        (void)session::codex_accounts_list(env, selected, rows, codex_sign_in_readers());
    });
    // Whether a claude-code account offers a model: the list its model cache file keeps, read into
    // the one model-list table; an account without a readable list offers every model.
    accounts::claude_home_models_install(accounts::claude_models_file_read);
    // The Codex home's config.toml limits, read through the home variables the resolver kept.
    session::codex_config_read_install(
        [](const session::CodexHomeVars& vars, std::string_view account) -> Result<session::CodexConfigLimits> {
            state::InjectedEnv::Vars given;
            for (const auto& [name, value] : {std::pair{"HOME", &vars.home}, std::pair{"USERPROFILE", &vars.userprofile},
                                              std::pair{"CODEX_HOME", &vars.codex_home}})
                if (*value)
                    given.emplace(name, **value);
            return accounts::codex_config_read(state::InjectedEnv(std::move(given)), account);
        });
    // Claude Code's lists as the host's background reads keep them, a Codex home's model cache,
    // and Muse's local catalog files (its built-in rows when there are none).
    accounts::KnownModelReaders readers;
    readers.claude_models = [](const std::filesystem::path& config_dir,
                               std::string_view account) -> Result<accounts::ClaudeModelsLookup> {
        return session::claude_models_lookup(config_dir, account);
    };
    readers.codex_profile_home = [](const state::EnvSource& env,
                                    std::string_view alias) -> Result<std::optional<std::filesystem::path>> {
        const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
        const std::optional<accounts::CodexProfile> profile =
            accounts::codex_profile_find(env, state::AccountAddress{"codex", std::string(alias)});
        if (!root || !profile)
            return std::optional<std::filesystem::path>();
        return std::optional<std::filesystem::path>(accounts::codex_profile_home(*root, profile->number));
    };
    readers.codex_model_cache_list =
        [](const std::filesystem::path& home) -> Result<std::optional<std::vector<accounts::CodexCachedModel>>> {
        return accounts::codex_models_cache_models(home);
    };
    readers.muse_models_list = [](const state::EnvSource& env) -> Result<std::vector<std::string>> {
        std::vector<std::string> names;
        for (accounts::ProviderModelEntry& entry : accounts::muse_model_entries(env))
            names.push_back(std::move(entry.name));
        return names;
    };
    accounts::known_model_readers_install(std::move(readers));
    tools::read_attachment_maker_install(read_attachment_of);
    // grep answers from the code index when one is loaded.
    tools::code_index_grep_install();
    tools::code_index_symbols_install();
    tools::code_index_definition_reader_install();
    // `read` with a `symbol` shows the definitions' bodies, from the index or a walk.
    tools::code_index_symbol_finder_install();
    // The project snapshot's signatures are the files' outlines, as the `outline` tool reads them.
    agent::snapshot_code_index_install(
        {[](const std::filesystem::path& path) { return tools::outline(path, 0); }});
    agent::failure_classifier_install(agent::failure_class_code);
    // The auto mode's checker exchange, the gate's guard against discarding uncommitted work and
    // its check of ssh_get's local target.
    agent::checker_judge_install();
    agent::discard_guard_install();
    agent::ssh_get_local_ban_install();
    // The web tools' credential guard, so that the gate refuses such a call before anyone is asked
    // and no summary of it shows the key; the todo tool's reader and the job-output wait reader.
    static constexpr agent::ToolSummaryServices SUMMARY_SERVICES{&tools::web_refuse_leaking_query, &todo_summary_steps,
                                                                 &job_output_wait_accepted};
    agent::tool_summary_services_install(SUMMARY_SERVICES);
    // The ssh tools run through the system's OpenSSH client.
    tools::ssh_client_install(tools::ssh_client_standard());
    // Stopping a job started over ssh stops its processes on the host too.
    tools::remote_job_kill_install(tools::ssh_remote_job_kill);
    // The gate reads commands as PowerShell when the automatic shell is PowerShell.
    agent::AUTOMATIC_SHELL_IS_POWERSHELL.set([] { return tools::shell_is_powershell(); });
    // The gate lets reads of the process's own spill files through.
    agent::SPILL_DIR_TEST.set({tools::path_in_spill_dir});
    session::run_journal_reader_install(session::run_journal_reader_standard());
    session::task_stdin_reader_install(session::task_answer_read_start);
    // The model's `lean_check` calls and the ```lean blocks of its answers run the proof checker.
    lean_tool_checker_install();
    tools::host_tool_services_install(std::make_shared<SnapshotHostServices>());
    // A batch's last result carries the note on jobs that ended, as a request's opening does.
    turn::JOB_FINISH_NOTES.set([](tools::JobTable& jobs, const ai::CallCancelRegistry*) -> Result<std::optional<std::string>> {
        return turn::background_results_note(&jobs, nullptr);
    });
    // The fixed part of a request (instructions, tools) counted for `/context` and the turn's
    // summary, ahead of the history's rows.
    agent::context_items_collector_install(
        [](const agent::AgentState& agent) -> Result<std::vector<agent::CompositionRow>> {
            return session::context_rows_fixed(agent);
        });
    // What an exchange learns of a model goes into models.toml.
    agent::catalog_fact_recorder_install(&agent::catalog_fact_learn);
    // A documented provider's connection knows its model's effort words, window and output limit
    // from the built-in tables before any catalog was read. Its other two members stay empty: no
    // built-in table row carries the Gemini Interactions column, and no OpenAI model keeps its
    // prompt cache for a day.
    agent::capability_catalog_hooks_install(agent::capability_catalog_hooks_standard());
    // A Codex account whose server cannot be asked lists the models of its home's model cache.
    accounts::codex_home_services_install(
        {&accounts::codex_account_models_cache_path, &accounts::codex_models_cache_client_version});
    // A run on a model its account's section does not list pins it there, so it is offered again.
    session::catalog_note_model_install(
        [](const std::filesystem::path& config_dir, std::string_view account, std::string_view model) -> Result<void> {
            Result<bool> pinned = accounts::catalog_model_pin(config_dir, account, model);
            if (!pinned)
                return std::unexpected(std::move(pinned).error());
            return {};
        });
    session::interactive_ui_install(tui::tui_run);
    // The subagent types the `task` tool offers (the built-in ones) and its schema.
    session::agent_type_catalog_install(session::builtin_agent_type_catalog());
    // A subagent run inside this process (QUARNEL_TASK_INLINE=1) reads its command line as a
    // child would.
    session::task_args_parse_install(cli_parse_args_for_task);
    // `--rpc` hands its session to the JSON-RPC server.
    rpc::rpc_serve_hook_install();
    // `--goal resume` takes up the goal the session's journal recorded.
    session::session_goal_read_install(session::session_goal_from_record);
    // The role windows and the role job offer the built-in presets.
    keys::role_presets_source_install([]() -> Result<std::vector<keys::BuiltinRolePreset>> {
        std::vector<keys::BuiltinRolePreset> presets;
        for (const agent::RolePreset& preset : agent::role_presets())
            presets.push_back({preset.slug, preset.text_en, preset.text_ru});
        return presets;
    });
    // The model catalog starts a claude of its own to ask a claude-code account for its models.
    session::claude_catalog_bridge_install();
    session::claude_rest_update_install();
    // The terminal UI's peer beat registers the session and reads its mailbox.
    tui::peer_beat_body_install(tui::peer_beat_run);
    // The terminal UI's errands reach the command-line side through this host.
    tui::tui_host_services_install([](session::RunSession& run,
                                      const session::Invocation& invocation) -> std::unique_ptr<session::HostServices> {
        static const state::ProcessEnv env;
        std::optional<state::AccountAddress> account;
        std::optional<session::Invocation> held;
        if (run.target) {
            account = run.target->account;
            held = session::invocation_with_account(invocation, *account, run.model_name);
        }
        return std::make_unique<CliHost>(env, std::move(account), run.model_name, std::move(held));
    });

    // Left on their default because the program reaches what they stand for another way:
    // turn::TODO_REMINDER                           the list keeps no forced or pending reminder; the person's
    //                                                 changes reach the model at each request's opening
    //
    // Not process-wide, so not installed here but where their owner is made: turn::PEER_REGISTRY and
    // turn::PEER_TOOL_RUN (the terminal UI's peers, tui/terminal_run.cpp; one-shot runs have none), turn::TASK_TOOL_HOST
    // (the one-shot run's subagents and council, session/task/task_host.cpp), turn::SWARM_TOOL_HOST (the
    // swarm hub of a session that leads one, session/swarm/member_runner.cpp), agent::permit_install_asker
    // (a session's asker slot), agent::agent_tool_runner_install (one agent's tool runner),
    // ai::credential_install (one request's credential), and the per-connection or per-session
    // AgyDelegate, ClaudeBridge, ConnectionHost and ToolFamilyGrowers, which answer "not available
    // yet" where none is set.
}

} // namespace quarnel::cli
