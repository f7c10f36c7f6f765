/*
 * Writes one stored session of the current directory's project to standard output, as HTML or as
 * text. export_session finds the project's session directory, has pick_journal choose the journal,
 * opens its tree index and renders the branch that ends at the last entry. Each step that fails
 * prints its own error line and ends with 1, before any output is written.
 */
#include "cli/export.h"

#include "session/messages.h"
#include "state/env_source.h"
#include "state/fs/dirs.h"
#include "state/fs/session_dir.h"
#include "state/lang/lang.h"
#include "agent/sessions/catalog.h"
#include "agent/sessions/resume_messages.h"
#include "agent/journal/session_export.h"
#include "agent/journal/tree_index.h"
#include "lean/audit_select.h"
#include "session/current_dir.h"
#include "platform/console.h"
#include "text/terminal_safe.h"

#include <cstdio>

namespace quarnel::cli {

namespace {

constexpr uint8_t EXPORT_FAILED = 1;

// Prints `<journal>: <what>` and returns the exit code, so that a caller can report and leave in
// one return statement.
uint8_t fail_with_path(const std::filesystem::path& journal, std::string_view what)
{
    std::string line = journal.string();
    line += ": ";
    line += what;
    session::print_error_line(line);
    return EXPORT_FAILED;
}

// The journal to export; none after the failure has been reported.
std::optional<std::filesystem::path> pick_journal(const session::Invocation& invocation, const std::filesystem::path& session_dir)
{
    // A session named on the command line is never replaced by the newest one: if it isn't found,
    // the export fails.
    if (invocation.export_) {
        std::optional<std::filesystem::path> journal = lean::lean_audit_select_sessions(session_dir, *invocation.export_);
        if (!journal)
            session::print_error_line_as_is(agent::session_resume_error(state::lang_translates_now(), *invocation.export_));
        return journal;
    }
    const std::optional<std::filesystem::path> first = agent::session_catalog_latest(session_dir);
    if (!first)
        session::print_error_line("there are no sessions in this directory yet");
    return first;
}

} // namespace

uint8_t export_session(const session::Invocation& invocation)
{
    const std::filesystem::path cwd = session::current_dir_or_dot();
    const std::optional<std::filesystem::path> data = state::data_dir_from_env(state::ProcessEnv());
    if (!data) {
        session::print_error_line("the session directory was not found: nowhere to look");
        return EXPORT_FAILED;
    }
    // The directory depends on the working directory, so the same command run elsewhere looks
    // among another project's sessions.
    const std::filesystem::path session_dir = state::session_dir_for_project(*data, cwd);
    const std::optional<std::filesystem::path> journal = pick_journal(invocation, session_dir);
    // pick_journal has already printed the reason; a second line here would report it twice.
    if (!journal)
        return EXPORT_FAILED;
    const Result<agent::TreeIndex> index = agent::session_tree_index_open(*journal);
    if (!index)
        return fail_with_path(*journal, index.error().message());
    // Must come before the export call: back() on an empty vector is undefined.
    if (index->entries.empty())
        return fail_with_path(*journal, state::translate_ui_text("the session is empty"));
    const bool html = invocation.export_format == session::ExportFormat::Html;
    // The last entry's id selects the branch, so entries on other branches of the tree are left
    // out.
    const Result<std::string> text = agent::session_export(*journal, index->entries.back().id, html);
    if (!text)
        return fail_with_path(*journal, text.error().message());
    // A terminal would obey the escape sequences a read file or an answer holds (a title, a
    // cleared screen); a file or a pipe gets the text as it is.
    std::string shown;
    // A view of either the rendered text or `shown`. It is pointed at `shown` only after that
    // string is filled, since appending could move its buffer.
    std::string_view out = *text;
    if (platform::stdout_is_console()) {
        text::push_sanitized_lines(*text, shown);
        out = shown;
    }
    (void)std::fwrite(out.data(), 1, out.size(), stdout);
    (void)std::fflush(stdout);
    return 0;
}

} // namespace quarnel::cli
