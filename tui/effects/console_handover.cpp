// tui/effects/console_handover.cpp: the external editor's round trip and the foreground sign-ins.
#include "tui/effects/console_handover.h"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include "accounts/credentials/providers.h"
#include "accounts/usage/limit_registry.h"
#include "app/input_box.h"
#include "app/models/model_switch.h"
#include "app/notices.h"
#include "app/setup_wizard_state.h"
#include "console/console_state.h"
#include "keys/accounts_actions.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/random.h"
#include "state/fs/text_file.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tui/effects/errand_results.h"
#include "tui/frame_step.h"
#include "app/errand_state.h"

namespace quarnel::tui {

namespace {

// The editor's file is the person's own words: a few megabytes is plenty for one prompt.
constexpr size_t EDITOR_FILE_MAX_BYTES = 16u << 20;

std::vector<std::string> unicode_words(std::string_view text)
{
    std::vector<std::string> words;
    size_t start = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (text::is_unicode_white_space(step.code_point)) {
            if (pos > start)
                words.emplace_back(text.substr(start, pos - start));
            start = pos + step.length;
        }
        pos += step.length;
    }
    if (start < text.size())
        words.emplace_back(text.substr(start));
    return words;
}

Result<void> file_write_new(const std::filesystem::path& path, std::string_view text)
{
    (void)platform::remove_file(path);
    platform::Fd file = QUARNEL_TRY(platform::create_new_file(path, 0600));
    return platform::write_all(file.get(), text);
}

std::string exit_words(const platform::ChildExit& exit)
{
    if (exit.signal)
        return "signal: " + std::to_string(*exit.signal);
    return "exit code: " + std::to_string(exit.code.value_or(-1));
}

// The console back from the outside program: raw mode, the bytes that turn the terminal's
// reports on again (and the alternate screen for the full-screen view), the reader going on.
Result<void> console_take_back(UiContext& ui, console::ReaderControl& reader, int output_fd)
{
    Result<void> entered = console::console_enter_vt();
    if (entered) {
        std::string bytes(console::START_SEQUENCE);
        if (ui.screen->fullscreen())
            bytes += console::FULLSCREEN_ENTER;
        entered = platform::write_all(output_fd, bytes);
        if (entered && ui.screen->fullscreen())
            console::console_state().fullscreen_active.store(true);
    }
    console::console_reader_resume(reader);
    // The screen was given away: the next frame draws it whole.
    ui.dirty = true;
    return entered;
}

} // namespace

EditorCommand editor_command(const state::EnvSource& env, const std::filesystem::path& file)
{
    std::optional<std::string> value = env.var("VISUAL");
    if (!value)
        value = env.var("EDITOR");
    EditorCommand command;
    std::vector<std::string> words = unicode_words(value.value_or(""));
    if (words.empty()) {
        command.program = "vi";
    } else {
        command.program = std::move(words.front());
        command.args.assign(std::make_move_iterator(words.begin() + 1), std::make_move_iterator(words.end()));
    }
    command.args.push_back(file.string());
    return command;
}

Result<EditorFilePlace> editor_file_place(const state::EnvSource& env, uint32_t pid)
{
    const std::string name = "quarnel-" + std::to_string(pid) + "-input.md";
    std::error_code error;
    if (const std::optional<std::string> runtime = env.var("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && std::filesystem::is_directory(*runtime, error))
        return EditorFilePlace{std::filesystem::path(*runtime) / name, std::nullopt};
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    // A new directory fails when anything stands at its name: a few tries at random names.
    std::optional<Error> last;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::array<uint8_t, 8> random{};
        QUARNEL_TRY(platform::random_fill(random));
        const std::filesystem::path dir = temp / ("quarnel-editor-" + text::hex_encode(std::span<const uint8_t>(random)));
        Result<void> made = platform::create_directory(dir, 0700);
        if (made)
            return EditorFilePlace{dir / name, dir};
        last = made.error();
    }
    return std::unexpected(*last);
}

std::string editor_text_taken(std::string text)
{
    if (text.ends_with('\n'))
        text.pop_back();
    if (text.ends_with('\r'))
        text.pop_back();
    return text;
}

Result<void> editor_round_trip(UiContext& ui, console::ReaderControl& reader, int output_fd, std::string_view text)
{
    app::AppState& state = *ui.app.state;
    const state::ProcessEnv env;
    Result<EditorFilePlace> place = editor_file_place(env, platform::process_id());
    if (!place) {
        app::app_push_error_notice(state, app::notice_text("the editor: no file for the input: {}",
                                                           {place.error().message()}));
        return {};
    }
    const std::filesystem::path file = place->file;
    // The file (removed on each way below) and the directory made for it go on every way out.
    struct OwnDirGone {
        std::optional<std::filesystem::path> dir;
        ~OwnDirGone()
        {
            if (dir)
                (void)platform::remove_file(*dir);
        }
    } own_dir_gone{place->own_dir};
    if (Result<void> written = file_write_new(file, text); !written) {
        (void)platform::remove_file(file);
        app::app_push_error_notice(state, app::notice_text("the editor: no file for the input: {}",
                                                           {written.error().message()}));
        return {};
    }
    console::console_reader_pause(reader);
    if (Result<void> flushed = tui_final_flush(ui, output_fd, false); !flushed) {
        (void)platform::remove_file(file);
        QUARNEL_TRY(console_take_back(ui, reader, output_fd));
        return flushed;
    }
    console::console_leave_vt(platform::PendingInput::Keep);

    const EditorCommand command = editor_command(env, file);
    std::optional<std::string> failure;
    const Result<platform::ChildExit> exit =
        platform::run_child_inheriting_streams(command.program, command.args, platform::process_environment());
    if (!exit)
        failure = "`" + command.program + "` did not start: " + exit.error().message();
    else if (exit->signal || exit->code != 0)
        failure = "`" + command.program + "` ended with " + exit_words(*exit);

    QUARNEL_TRY(console_take_back(ui, reader, output_fd));

    Result<std::string> edited = state::read_text_file(file.string(), EDITOR_FILE_MAX_BYTES);
    (void)platform::remove_file(file);
    if (failure) {
        app::app_push_error_notice(state, app::notice_text("the editor: {}; the input is as it was", {*failure}));
        return {};
    }
    if (!edited) {
        app::app_push_error_notice(state, app::notice_text("the editor's file: {}", {edited.error().message()}));
        return {};
    }
    app::input_replace_text(state, editor_text_taken(std::move(*edited)), false);
    return {};
}

namespace {

// The hand-over and interrupt flags of the console's stop-signal hook, set for one foreground run
// and cleared on every way out of it.
struct ForegroundFlags {
    ForegroundFlags()
    {
        console::console_state().ctrl_c_pressed.store(false);
        console::console_state().sign_in_in_foreground.store(true);
    }
    ~ForegroundFlags()
    {
        console::console_state().sign_in_in_foreground.store(false);
        console::console_state().ctrl_c_pressed.store(false);
    }
    ForegroundFlags(const ForegroundFlags&) = delete;
    ForegroundFlags& operator=(const ForegroundFlags&) = delete;
};

SignInRun sign_in_one(session::HostServices& host, int output_fd, const std::string& text)
{
    const size_t slash = text.find('/');
    const std::string provider = text.substr(0, slash);
    std::optional<std::string> alias;
    if (slash != std::string::npos)
        alias = text.substr(slash + 1);
    // What the sign-in shows goes to the console as it comes; a failed write only loses it.
    const session::SignInSink sink = [output_fd](std::string_view line) { (void)platform::write_all(output_fd, line); };
    SignInRun run;
    const std::optional<std::string_view> alias_view = alias ? std::optional<std::string_view>(*alias) : std::nullopt;
    // Only Cursor takes over another program's sign-in; every other provider signs in its own
    // way (a key provider asks for the key), as the login command allows.
    const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(provider);
    const bool imports = match && match->row->sign_in == accounts::SignInKind::CursorLogin;
    run.outcome = imports ? host.sign_in_import(provider, alias_view, sink) : host.sign_in_marked(provider, alias_view, sink);
    const session::AccountCommandOutcome& outcome = run.outcome;
    run.text = text;
    run.signed_in = !outcome.refused && outcome.exit_code == 0 && outcome.change.kind != session::RUN_CONTEXT_UNAVAILABLE;
    if (run.signed_in)
        run.label = outcome.target_account.value_or(outcome.new_main_account.value_or(text));
    run.message = outcome.change.message;
    return run;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

} // namespace

std::string signin_queue_summary_text(const std::vector<std::string>& texts, const std::vector<SignInRun>& runs,
                                      bool stopped)
{
    if (texts.size() < 2)
        return {};
    std::vector<std::string> labels;
    std::vector<std::string> still_out;
    for (size_t i = 0; i < texts.size(); ++i) {
        const SignInRun* run = i < runs.size() ? &runs[i] : nullptr;
        if (run && run->signed_in) {
            if (std::find(labels.begin(), labels.end(), run->label) == labels.end())
                labels.push_back(run->label);
        } else {
            still_out.push_back(texts[i]);
        }
    }
    std::string summary = labels.empty() ? app::ui_text("signed in: none") : app::ui_text("signed in: ") + joined(labels);
    if (!still_out.empty())
        summary += app::ui_text("; still signed out: ") + joined(still_out);
    if (stopped)
        summary += app::ui_text(" \xC2\xB7 Ctrl+C stopped the queue");
    return summary;
}

void sign_in_runs_apply(app::AppCtx& ctx, SwitchView& view, session::HostServices& host,
                        const std::vector<std::string>& texts, std::vector<SignInRun> runs, bool stopped,
                        bool fullscreen, const WorkerSend& send)
{
    app::AppState& state = *ctx.state;
    accounts_rebuild_from_host(state, &host);
    state.errands->pools.reload_request = true;
    const std::string summary = signin_queue_summary_text(texts, runs, stopped);
    if (!summary.empty())
        app::app_push_notice_plain(state, summary, 1);
    // A single sign-in's own message stays on the plain console inline; the full screen shows it.
    if (texts.size() == 1 && runs.size() == 1 && !runs[0].message.empty() && fullscreen)
        app::app_push_notice_plain(state, runs[0].message, 1);
    // A single sign-in that took with nothing else to say is told too: the full screen is drawn
    // over the console's own lines (an agy slot signs in under a name of its e-mail address).
    if (texts.size() == 1 && runs.size() == 1 && runs[0].signed_in && runs[0].message.empty() && fullscreen)
        app::app_push_notice_plain(state, app::ui_text("signed in: ") + runs[0].label, 1);
    // The full screen is drawn over what a single failed sign-in wrote: its reason is told once
    // more, unless the turn that waits for this account tells it itself.
    if (texts.size() == 1 && runs.size() == 1 && !runs[0].signed_in && fullscreen &&
        state.sign_in_wait_account != runs[0].text)
        app::app_push_error_notice(state, app::sign_in_failure_text(runs[0].outcome.output));
    for (const SignInRun& run : runs) {
        if (!run.signed_in)
            continue;
        accounts::limit_registry_reset_account(run.label);
        std::erase(state.errands->signed_out, run.label);
        std::erase(state.errands->signed_out, run.text);
    }
    // Without this the worker would go on with the credentials it held before the sign-in.
    for (SignInRun& run : runs)
        account_outcome_apply(ctx, view, std::move(run.outcome), run.text, send);
    // The set-up guide that opened the account form for this sign-in goes on: to the check of the
    // account signed in (started by the caller), or back to where it was.
    if (state.setup_wizard && state.setup_wizard->waiting_answer) {
        const auto signed_in = std::ranges::find_if(runs, [](const SignInRun& run) { return run.signed_in; });
        const std::string account =
            signed_in == runs.end() ? std::string() : signed_in->label.empty() ? signed_in->text : signed_in->label;
        (void)keys::accounts_leave_form(state, account);
    }
}

Result<void> sign_in_foreground(UiContext& ui, console::ReaderControl& reader, int output_fd,
                                session::HostServices& host, const std::vector<std::string>& texts,
                                const WorkerSend& send)
{
    if (texts.empty())
        return {};
    std::vector<SignInRun> runs;
    bool stopped = false;
    {
        ForegroundFlags flags;
        console::console_reader_pause(reader);
        // A view that cannot be left skips the sign-ins; the console is taken back all the same.
        if (tui_final_flush(ui, output_fd, false)) {
            console::console_leave_vt(platform::PendingInput::Keep);
            for (size_t i = 0; i < texts.size(); ++i) {
                if (console::console_state().ctrl_c_pressed.load()) {
                    stopped = true;
                    break;
                }
                if (texts.size() > 1)
                    (void)platform::write_all(output_fd, "[" + std::to_string(i + 1) + "/" +
                                                             std::to_string(texts.size()) + "] " + texts[i] + "\n");
                runs.push_back(sign_in_one(host, output_fd, texts[i]));
            }
            if (stopped)
                (void)platform::write_all(output_fd, "Ctrl+C: the queue stops\n");
        }
        QUARNEL_TRY(console_take_back(ui, reader, output_fd));
    }
    sign_in_runs_apply(ui.app, ui.switch_view, host, texts, std::move(runs), stopped, ui.screen->fullscreen(), send);
    return {};
}

} // namespace quarnel::tui
