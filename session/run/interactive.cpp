// session/run/interactive.cpp: plain `quarnel` and `quarnel setup`: set-up, hand-off, model and
// sign-in notice, and the hand-over to the terminal UI.
#include "session/run/interactive.h"

#include <cstdio>

#include "session/messages.h"
#include "session/run/account/credential.h"
#include "session/run/checkout/session_checkout.h"
#include "session/run/checkout/side_services.h"
#include "session/run/connect/replay.h"
#include "session/run/connect/run_connection.h"
#include "session/run/run_environment.h"
#include "session/run/setup/run_session.h"
#include "session/run/target/model_resolver.h"
#include "session/run/target/run_target.h"
#include "state/fs/text_file.h"
#include "state/fs/dirs.h"
#include "state/settings/effort_for_model.h"
#include "agent/journal/journal_writer.h"
#include "agent/journal/live_session.h"
#include "agent/update/build_stamp.h"
#include "agent/update/restart_guard.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "session/current_dir.h"

namespace quarnel::session {

namespace {

uint8_t launch_stop(std::string_view message)
{
    print_error_line(message);
    return 2;
}

uint64_t now_millis()
{
    return platform::unix_time_millis();
}

} // namespace

std::string launch_build_line()
{
    std::string line = agent::version_line(agent::own_build_stamp());
    if (line.starts_with("quarnel "))
        line.erase(0, 8);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string launch_build_stamp()
{
    const std::string_view image(agent::own_stamp_image(), agent::own_stamp_image_size());
    if (!image.starts_with(agent::STAMP_MARKER))
        return {};
    return std::string(image.substr(agent::STAMP_MARKER.size()));
}

Result<SessionPlace> session_place_resolve(const Invocation& invocation, const state::EnvSource& env,
                                           const std::filesystem::path& cwd, bool interactive)
{
    const JournalLoad load = interactive ? JournalLoad::Lazy : JournalLoad::Whole;
    RunSessionCheckout checkout = run_session_checkout(invocation, env, cwd, load);
    if (const auto* failed = std::get_if<CheckoutFailed>(&checkout))
        return std::unexpected(Error(ErrorKind::Invalid, failed->message));
    SessionPlace place;
    place.working_dir = cwd;
    if (const auto* fresh = std::get_if<CheckoutFresh>(&checkout))
        place.working_dir = fresh->dir;
    if (const auto* opened = std::get_if<CheckoutOpened>(&checkout)) {
        place.working_dir = opened->dir;
        place.own_place = true;
        place.opened_session = agent::session_id_from_path(opened->session.journal);
    }
    return place;
}

Result<void> session_launch_prepare(RunSession& session, const SessionPlace&, const accounts::RunSessionSlot& record,
                                    uint32_t)
{
    // The journal the session records into (none with --no-session); its first write creates it.
    if (record.session)
        session.journal_path = record.session->journal;
    // The Codex home, the model-list refresher, the goal auditor and the swarm hub are installed
    // by their own subsystems when those arrive; the session runs without them until then.
    return {};
}

Result<void> account_credential_check(RunSession& session)
{
    if (!session.target || !session.target->provider)
        return std::unexpected(Error(ErrorKind::Invalid, no_model_error()));
    const RunEnvironment env = RunEnvironment::process();
    const RunTarget& target = *session.target;
    if (load_account_auth(*target.provider, target.account, env))
        return {};
    return std::unexpected(
        Error(ErrorKind::Invalid, account_credential_or_error(*target.provider, target.account, env)));
}

Result<ServiceBlock> launch_services_open(const Invocation&, RunSession&, const std::optional<std::string>&)
{
    // The council, background and advisor hosts come with the session worker; without them the
    // UI answers their commands with "not available yet".
    return ServiceBlock{};
}

namespace {

InteractiveUi& interactive_ui()
{
    static InteractiveUi ui;
    return ui;
}

} // namespace

void interactive_ui_install(InteractiveUi ui)
{
    interactive_ui() = std::move(ui);
}

uint8_t interactive_run_with_restart(const Invocation& invocation, RunSession& session, const UiModelCheck& model,
                                     const LaunchRecord& record, const SessionPlace& place, ServiceBlock& services)
{
    const InteractiveUi& ui = interactive_ui();
    Result<InteractiveUiOutcome> outcome =
        ui ? ui(session, model, record, place, services) : std::unexpected(Error::not_available("the terminal UI"));
    if (!outcome) {
        print_error_line_as_is(std::string(state::translate_ui_text("the interactive mode is unavailable (")) +
                               std::string(state::translate_ui_text(outcome.error().message())) + ")" +
                               std::string(state::translate_ui_text("; use `quarnel -p \"prompt\"`")));
        return 2;
    }
    if (outcome->closing_message)
        print_error_line_as_is(*outcome->closing_message);
    if (outcome->refusal) {
        print_error_line(*outcome->refusal);
        return 1;
    }
    if (outcome->handoff) {
        const state::ProcessEnv env;
        // The answers given in this session count again after the restart; a failed write only
        // means they are asked anew.
        if (session.agent.permit)
            (void)restart_answers_write(*session.agent.permit, env);
        RestartInputs inputs;
        inputs.handoff = std::move(*outcome->handoff);
        inputs.ask = outcome->restart;
        inputs.journal = outcome->journal;
        inputs.inline_run = !record.full_screen;
        return restart_in_place(invocation, std::move(inputs), env, stderr);
    }
    // The session's worker names the session it closed; the person is told how to come back.
    if (!outcome->session_ref.empty()) {
        const std::string hint = resume_hint_text(outcome->session_ref);
        (void)std::fwrite(hint.data(), 1, hint.size(), stderr);
        (void)std::fflush(stderr);
    }
    return 0;
}

uint8_t interactive_launch(Invocation& invocation)
{
    const state::ProcessEnv env;
    const std::filesystem::path cwd = session::current_dir_or_dot();

    Result<SessionPlace> place = session_place_resolve(invocation, env, cwd, true);
    if (!place)
        return launch_stop(place.error().message());
    RunEnvironment run_env = RunEnvironment::process();
    Result<RunSession> setup = setup_session_run(invocation, run_env, place->working_dir, std::nullopt);
    if (!setup)
        return launch_stop(setup.error().message());
    RunSession& session = *setup;
    session.agent.model_limits = model_resolver_limits_hook(
        std::shared_ptr<const ModelResolver>(model_resolver_new(session.settings, env)));
    const std::string account_text = session.target ? state::account_address_text(session.target->account) : "";
    // A new session's name is held (by its journal's lock) from now on, so that a session started
    // beside this one in the same second takes the next name, not this one.
    const accounts::RunSessionSlot record = accounts::run_session_open(
        {invocation.no_session, invocation.swarm_journal}, env, place->working_dir, session.model_name, account_text,
        {}, [&session](const std::filesystem::path& dir) {
            session.journal_named = agent::session_journal_name_pick(dir, now_millis());
            return session.journal_named.path;
        });
    if (record.failure)
        return launch_stop(*record.failure);

    const state::Settings& settings = session.settings;
    const uint32_t output_limit = run_output_limit(settings, session.model_name);
    if (Result<void> prepared = session_launch_prepare(session, *place, record, output_limit); !prepared)
        return launch_stop(prepared.error().message());

    LaunchRecord launch;
    SessionEffort effort{session.config.effort, std::nullopt, true};

    // A hand-off that cannot be read, or that belongs to another session, is dropped.
    if (std::optional<std::filesystem::path> path = handoff_path_from_env(env)) {
        Result<HandoffState> handoff = handoff_read(*path);
        if (!handoff) {
            launch.handoff_refusal = handoff.error().message();
        } else {
            if (!handoff_accepted(*handoff, invocation.resume)) {
                launch.handoff_refusal = "the restart hand-off was not used: it belongs to another session";
                handoff_jobs_release(*handoff);
            } else {
                // The session was taken over: its restart tries are forgotten, unless the restart
                // fell back here from a build that failed.
                if (!handoff->session_id.empty() && !handoff->ui.failed_target)
                    if (std::optional<std::filesystem::path> data = state::data_dir_from_env(env))
                        agent::restart_guard_clear_tries(*data, handoff->session_id);
                // A hand-off never grants yolo: the default mode stays.
                if (handoff->permission_mode && *handoff->permission_mode != state::PermissionMode::Yolo &&
                    session.permission)
                    session.permission->choose(*handoff->permission_mode);
                // The answers given before the restart count again; they grant no mode.
                if (session.agent.permit)
                    restart_answers_restore(*session.agent.permit, env);
                effort = handoff_effort_apply(effort, *handoff,
                                              state::settings_effort_for_model(settings, session.model_name));
                launch.handoff = std::move(*handoff);
            }
        }
    }

    UiModelCheck resolution;
    const std::string provider = session.target ? session.target->account.provider : std::string();
    bool has_credential = false;
    if (!invocation.replay) {
        const Result<void> credential = account_credential_check(session);
        has_credential = credential.has_value();
        std::optional<std::string> error;
        if (!session.model_name.empty() && session.target) {
            if (Result<RunConnection> model = require_run_model(invocation, *session.target, run_env); !model)
                error = model.error().message();
        } else {
            error = has_credential ? no_model_error() : credential.error().message();
        }
        if (error) {
            const StartupNotice notice =
                startup_notice_for(*error, has_credential, !session.model_name.empty(), provider);
            launch.startup_notice = notice.notice;
            launch.sign_in_account = notice.sign_in_account;
            resolution.error = std::move(error);
        }
    }

    SetupGuideFacts facts;
    facts.setup_requested = invocation.setup;
    facts.replay = invocation.replay.has_value();
    facts.handoff_accepted = launch.handoff.has_value();
    facts.continue_last = invocation.continue_last;
    facts.resume = invocation.resume.has_value();
    facts.check_failed = resolution.error.has_value();
    facts.has_credential = has_credential;
    if (!facts.setup_requested && facts.check_failed && !has_credential) {
        std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
        facts.saved_account = store && auth_first_saved_account(*store);
        facts.keyed_environment = env_first_keyed_provider(env).has_value();
    }
    launch.open_setup_guide = setup_guide_opens(facts);
    launch.model_name = session.model_name;
    launch.endpoint_label = endpoint_label(provider, invocation.url, env);
    launch.build_line = launch_build_line();
    launch.build_stamp = launch_build_stamp();
    launch.effort = effort.level.value_or(ai::EffortLevel::High);
    launch.full_screen = !invocation.inline_;
    launch.session_not_written = invocation.no_session;
    if (invocation.resume && !invocation.resume->empty())
        launch.resume_id = invocation.resume;
    // `-c`: the UI opens the session the checkout found, as it opens a named one.
    if (!launch.resume_id && place->opened_session && !place->opened_session->empty())
        launch.resume_id = place->opened_session;
    launch.open_resume_picker = invocation.resume && invocation.resume->empty();

    std::optional<std::string> replay_text;
    if (invocation.replay) {
        Result<std::string> text = replay_file_read(*invocation.replay);
        if (!text)
            return launch_stop(text.error().message());
        replay_text = std::move(*text);
        if (session.target)
            launch.replay = read_replay_scenario(replay_row_for_target(*session.target, run_env),
                                                 session.target->explicit_, *replay_text);
    }
    launch.invocation = invocation;
    Result<ServiceBlock> services = launch_services_open(invocation, session, replay_text);
    if (!services)
        return launch_stop(services.error().message());
    return interactive_run_with_restart(invocation, session, resolution, launch, *place, *services);
}

} // namespace quarnel::session
