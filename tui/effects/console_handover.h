// tui/effects/console_handover.h: the console lent to an outside program and taken back: the
// input text edited in the person's editor (VISUAL, else EDITOR) through a file made for it, and
// the sign-ins that may talk to the person on the plain console; the reader paused and the view
// left meanwhile. UI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "console/input_reader.h"
#include "platform/error.h"
#include "session/host_services.h"
#include "state/env_source.h"
#include "tui/terminal_detect.h"
#include "tui/ui_switching.h"

namespace quarnel::tui {

// The program and its first arguments: VISUAL when it is set (even empty), else EDITOR, split at
// white space; `vi` when no word is left. The file path goes last.
struct EditorCommand {
    std::string program;
    std::vector<std::string> args;
    bool operator==(const EditorCommand&) const = default;
};
EditorCommand editor_command(const state::EnvSource& env, const std::filesystem::path& file);

// Where the editor's file goes: "quarnel-PID-input.md" in XDG_RUNTIME_DIR when that names a
// directory; else in a fresh directory of this process alone (0700, a random name) made in the
// system's temporary directory, so that no other user can foresee, take or watch the name.
// `own_dir` is that directory, to be removed with the file.
struct EditorFilePlace {
    std::filesystem::path file;
    std::optional<std::filesystem::path> own_dir;
};
Result<EditorFilePlace> editor_file_place(const state::EnvSource& env, uint32_t pid);

// The edited text as the input takes it: one trailing line feed, then one trailing carriage
// return, removed.
std::string editor_text_taken(std::string text);

// The round trip with `text` as the file's content: the input line takes the edited text, or a
// notice says why it stays as it was. An error only when the console could not be written or
// taken back: the main loop then ends with it.
Result<void> editor_round_trip(UiContext& ui, console::ReaderControl& reader, int output_fd, std::string_view text);

// One account of a sign-in queue and how its sign-in went.
struct SignInRun {
    std::string text;  // PROVIDER or PROVIDER/ALIAS as asked
    bool signed_in = false;
    std::string label; // the account the sign-in names, when it signed in
    std::string message; // the sign-in's own message, when it has one
    session::AccountCommandOutcome outcome; // what the sign-in changed, for the UI and the worker
};

// The report of a queue of at least two accounts: "signed in: A, B" (each label once) or
// "signed in: none", then "; still signed out: …" with the rest, then " · Ctrl+C stopped the
// queue" when it was stopped. Empty for a single account.
std::string signin_queue_summary_text(const std::vector<std::string>& texts, const std::vector<SignInRun>& runs,
                                      bool stopped);

// What a finished queue leaves in the UI once the console is back: the accounts read again, the
// queue's report (and, on the full screen, a single sign-in's own message), the signed-in
// accounts' limits and sign-out marks cleared, then each sign-in's outcome applied as an account
// command's (`account_outcome_apply`): the current account, the worker's credentials, the turn
// that waited for the sign-in.
void sign_in_runs_apply(app::AppCtx& ctx, SwitchView& view, session::HostServices& host,
                        const std::vector<std::string>& texts, std::vector<SignInRun> runs, bool stopped,
                        bool fullscreen, const WorkerSend& send);

// The accounts signed in one after another through the host's import sign-in, in the plain
// console (Ctrl+C then stops the queue instead of the program), each shown "[i/n] account" when
// there are several; then the console is taken back and the runs are applied
// (`sign_in_runs_apply`, the worker's messages through `send`). An error only when the console
// could not be taken back.
Result<void> sign_in_foreground(UiContext& ui, console::ReaderControl& reader, int output_fd,
                                session::HostServices& host, const std::vector<std::string>& texts,
                                const WorkerSend& send);

} // namespace quarnel::tui
