// keys/commands/lean_command.cpp: the `/lean` sub-commands on the app state.
#include "keys/commands/lean_command.h"

#include "agent/turn_event.h"
#include "app/notices.h"
#include "keys/app_helpers.h"
#include "lean/audit.h"
#include "lean/audit_report.h"
#include "lean/answer_checks.h"
#include "lean/check_file.h"
#include "platform/thread_start.h"
#include "session/app_event_parts.h"
#include "session/app_event_sender.h"
#include "session/host_services.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "state/settings/verify_mode.h"
#include "text/number.h"
#include "text/white_space.h"
#include "transcript/letter_lines.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarnel::keys {

namespace {

// Splits what follows `/lean` into a first word and a rest, and routes them to one handler per
// sub-command, each answering with a KeyOutcome. Setting changes are written to the app state
// first, then announced by an OUTCOME_LEAN_SETTING outcome whose number tells the worker what to
// do with the tool. A file check or an audit becomes a closure run on a detached thread, which
// posts its text back as a notice event. When that thread cannot be started, the handler makes the
// same text itself and pushes it directly. The closures own copies of their paths and selection,
// so they never touch the app state.
constexpr std::string_view LEAN_USAGE =
    "usage: /lean [status|on|off|warn|retry|verify warn|retry|off|check FILE|audit [--last N|--all|ID]]";
constexpr std::string_view LEAN_AUDIT_USAGE = "usage: /lean audit [--last N | --all | <session-id|file.jsonl>]";
// The longest sub-command word ("status", "verify"); a longer first word is no sub-command.
constexpr size_t LEAN_WORD_MAX = 6;

KeyOutcome lean_notice(app::AppState& state, std::string_view text)
{
    app::app_push_notice_plain(state, text);
    return outcome(OUTCOME_REDRAW);
}

// The default case also covers Unset, so a session whose mode was never chosen is shown as "warn".
std::string_view lean_verify_word(state::LeanVerify mode)
{
    switch (mode) {
    case state::LeanVerify::Retry: return "retry";
    case state::LeanVerify::Off: return "off";
    default: return "warn";
    }
}

KeyOutcome lean_status(app::AppState& state)
{
    const std::string check(state::translate_ui_text(state.lean_check ? "enabled" : "auto (on /prove or Lean code)"));
    std::string text = state::translate_filled("Lean 4 engine (built into quarnel): lean_check={}, lean_verify={}",
                                               {check, lean_verify_word(state.settings.lean_verify)});
    text += '\n';
    text += state::translate_ui_text("  /lean on|off | /lean warn|retry | /lean check FILE | /lean audit [--last N|--all|ID]");
    app::app_push_notice(state, text, app::NoticeStyle{}, 0);
    return outcome(OUTCOME_REDRAW);
}

// The session's setting changes and the worker is told: the offer (0 auto, 1 on, 2 as it is).
KeyOutcome lean_setting(uint8_t offer)
{
    KeyOutcome out = outcome(OUTCOME_LEAN_SETTING);
    out.numbers.push_back(offer);
    return out;
}

// Turning the check off does not forbid the tool: the worker gets 0, which is auto mode, while on
// gives 1.
KeyOutcome lean_check_set(app::AppState& state, bool on)
{
    state.lean_check = on;
    app::app_push_notice_plain(state, on ? "Lean 4: `lean_check` tool enabled for this session."
                                         : "Lean 4: `lean_check` tool returned to auto mode.");
    return lean_setting(on ? 1 : 0);
}

KeyOutcome lean_verify_set(app::AppState& state, state::LeanVerify mode)
{
    state.settings.lean_verify = mode;
    app::app_push_notice(state, state::translate_filled("Lean 4: `lean_verify` set to `{}`.", {lean_verify_word(mode)}),
                         app::NoticeStyle{}, 0);
    // 2 leaves the tool's offer as it is, because only the verification mode changed here.
    return lean_setting(2);
}

constexpr std::string_view LEAN_JOB_THREAD = "quarnel-lean";
constexpr size_t LEAN_JOB_STACK = 2 * 1024 * 1024;

// A check or an audit reads files and may take long: it runs on a thread of its own, so the keys
// the person types still echo, and its text comes back as a notice. False when it could not go
// there (no UI event channel to carry the text back, or no thread): the caller runs it itself.
bool lean_job_start(std::move_only_function<std::string()> work)
{
    // Checked before `work` is given away. If the thread start fails later, `work` has already
    // been moved into the thread's closure, so callers must be able to produce the text again from
    // their own values, as both do.
    const std::optional<session::AppEventSender> events = session::host_event_sender();
    if (!events)
        return false;
    return platform::thread_start_detached(LEAN_JOB_THREAD, LEAN_JOB_STACK,
                                           [sender = events->clone(), work = std::move(work)]() mutable {
                                               (void)sender.post(session::AppEventNotice{work()});
                                           })
        .has_value();
}

// The verdict's notice text for the file; one that cannot be read gives the checker's own message.
std::string lean_file_check_text(const std::filesystem::path& path)
{
    // Marked as this command's check.
    const lean::LeanEvidence evidence = lean::lean_evidence_from_file(path, lean::EvidenceOrigin::Audit);
    // The verdict line comes first; the evidence's own summary follows on a new line only when
    // there is one, so the notice never ends in a bare line break.
    std::string summary = lean::lean_verdict_summary_line(evidence);
    if (!evidence.summary.empty())
        summary += "\n" + evidence.summary;
    return transcript::lean_verdict_notice_text(summary, lean::lean_evidence_passed(evidence));
}

KeyOutcome lean_file_check(app::AppState& state, std::string_view file)
{
    // The whole rest is one path, not split at blanks: `check my proof.lean` names the file "my
    // proof.lean". A relative path is joined to the session's directory here, on the calling
    // thread, because the job must not reach into the state.
    std::filesystem::path path{std::string(file)};
    if (path.is_relative())
        path = session_cwd(state) / path;
    if (!lean_job_start([path] { return lean_file_check_text(path); }))
        app::app_push_notice_plain(state, lean_file_check_text(path));
    return outcome(OUTCOME_REDRAW);
}

// The words are views into `text`, so its storage must outlive them. Runs of blanks give no empty
// words: "--last  5" becomes "--last" and "5". Ends are found by ASCII white space only, so a
// Unicode space inside a word stays part of it.
std::vector<std::string_view> lean_words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    while (true) {
        text = text::trim_unicode_white_space(text);
        if (text.empty())
            return words;
        size_t end = 0;
        while (end < text.size() && !text::is_ascii_white_space(text[end]))
            ++end;
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
}

// A decimal count with one optional leading "+".
std::optional<uint64_t> lean_last_count(std::string_view word)
{
    return text::parse_u64(word, text::LeadingPlus::allowed);
}

// The audit's report, or why it failed.
std::string lean_audit_text(const std::filesystem::path& sessions, const lean::AuditSelection& selection,
                            const std::filesystem::path& cwd)
{
    const auto audited = lean::lean_audit_run(sessions, selection, cwd);
    if (!audited)
        return state::translate_filled("Lean 4 audit failed: {}", {audited.error()});
    return lean::lean_audit_report_render(*audited);
}

KeyOutcome lean_audit_command(app::AppState& state, std::string_view rest)
{
    const std::filesystem::path cwd = session_cwd(state);
    const std::vector<std::string_view> words = lean_words_of(rest);
    // Stands when no argument is given: the last ten.
    lean::AuditSelection selection = lean::AuditLastN{10};
    // Must come before the general one-word case, which would otherwise take "--all" for a file
    // name or a session id.
    if (words.size() == 1 && words[0] == "--all") {
        selection = lean::AuditAll{};
    } else if (words.size() == 1) {
        std::filesystem::path path{std::string(words[0])};
        if (path.is_relative())
            path = cwd / path;
        std::error_code ignored;
        // A single word is a journal path only if a regular file is there; anything else, a
        // missing file included, is taken as a session id. That is why the error code is dropped.
        // symlink_status does not follow links, so a symbolic link also counts as an id.
        const std::filesystem::file_status status = std::filesystem::symlink_status(path, ignored);
        if (std::filesystem::is_regular_file(status))
            selection = lean::AuditJournalPath{path};
        else
            selection = lean::AuditSessionId{std::string(words[0])};
    } else if (words.size() == 2 && words[0] == "--last") {
        // Anything that does not parse as a count ends here with a notice, before any directory is
        // looked up or thread started.
        const std::optional<uint64_t> count = lean_last_count(words[1]);
        if (!count)
            return lean_notice(state, "invalid `--last N` number");
        selection = lean::AuditLastN{*count};
    } else if (!words.empty()) {
        return lean_notice(state, LEAN_AUDIT_USAGE);
    }
    const Result<std::filesystem::path> data = state::data_dir();
    if (!data)
        return lean_notice(state, "Lean 4 audit: cannot locate session directory.");
    // Sessions are kept per project, so the working directory selects which ones the audit can
    // see.
    const std::filesystem::path sessions = state::session_dir_for_project(*data, cwd);
    // Captured by copy: this function returns while the job may still be running. The fallback
    // uses the same values, but holds up the UI until the audit is done.
    if (!lean_job_start([sessions, selection, cwd] { return lean_audit_text(sessions, selection, cwd); }))
        app::app_push_notice(state, lean_audit_text(sessions, selection, cwd), app::NoticeStyle{}, 0);
    return outcome(OUTCOME_REDRAW);
}

} // namespace

std::filesystem::path session_cwd(app::AppState& state)
{
    // Read once and kept; "." when the process's directory cannot be read.
    return cached_working_dir(state);
}

// No words at all means status. Sub-commands match exactly and with case, and those that take no
// argument ignore whatever follows them. Whatever matches nothing gets the usage line.
KeyOutcome lean_command(app::AppState& state, std::string_view words)
{
    const std::string_view text = text::trim_unicode_white_space(words);
    if (text.empty())
        return lean_status(state);
    size_t end = 0;
    while (end < text.size() && !text::is_ascii_white_space(text[end]))
        ++end;
    const std::string_view word = text.substr(0, end);
    const std::string_view rest = text::trim_unicode_white_space(text.substr(end));
    // "verify" has 6 letters and passes; a 7-letter word is turned away before the comparisons.
    if (word.size() > LEAN_WORD_MAX)
        return lean_notice(state, LEAN_USAGE);
    if (word == "status")
        return lean_status(state);
    if (word == "on" || word == "off")
        return lean_check_set(state, word == "on");
    if (word == "warn")
        return lean_verify_set(state, state::LeanVerify::Warn);
    if (word == "retry")
        return lean_verify_set(state, state::LeanVerify::Retry);
    if (word == "verify") {
        // Unset is the parser's answer for a word it does not accept, so it is never stored from
        // here.
        const state::LeanVerify mode = state::lean_verify_mode_parse(rest);
        if (mode == state::LeanVerify::Unset)
            return lean_notice(state, "usage: /lean verify warn|retry|off");
        return lean_verify_set(state, mode);
    }
    if (word == "check") {
        if (rest.empty())
            return lean_notice(state, "usage: /lean check <file.lean>");
        return lean_file_check(state, rest);
    }
    if (word == "audit")
        return lean_audit_command(state, rest);
    return lean_notice(state, LEAN_USAGE);
}

} // namespace quarnel::keys
