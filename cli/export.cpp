#include "cli/export.h"

#include "cli/messages.h"
#include "core/env_source.h"
#include "core/fs/dirs.h"
#include "core/journal/session_dir.h"
#include "core/lang/lang.h"
#include "core/sessions/lookup.h"
#include "lean/audit_select.h"
#include "tui/current_dir.h"

#include <cstdio>

namespace quarnel::cli {

namespace {

constexpr uint8_t EXPORT_FAILED = 1;

uint8_t fail_with_path(const std::filesystem::path& journal, std::string_view what)
{
    std::string line = journal.string();
    line += ": ";
    line += what;
    print_error_line(line);
    return EXPORT_FAILED;
}

// The journal to export; none after the failure has been reported.
std::optional<std::filesystem::path> pick_journal(const Invocation& invocation, const std::filesystem::path& session_dir)
{
    if (invocation.export_) {
        std::optional<std::filesystem::path> journal = lean::lean_audit_select_sessions(session_dir, *invocation.export_);
        if (!journal)
            print_error_line_as_is(core::session_resume_error(core::ui_language(), *invocation.export_));
        return journal;
    }
    const Result<std::optional<std::filesystem::path>> first = core::session_catalog_list(session_dir);
    if (!first) {
        print_error_line(first.error().message());
        return std::nullopt;
    }
    if (!*first)
        print_error_line("there are no sessions in this directory yet");
    return *first;
}

} // namespace

uint8_t export_session(const Invocation& invocation)
{
    const std::filesystem::path cwd = tui::current_dir_or_dot();
    const std::optional<std::filesystem::path> data = core::data_dir_from_env(core::ProcessEnv());
    if (!data) {
        print_error_line("the session directory was not found: nowhere to look");
        return EXPORT_FAILED;
    }
    const std::filesystem::path session_dir = core::session_dir_for_project(*data, cwd);
    const std::optional<std::filesystem::path> journal = pick_journal(invocation, session_dir);
    if (!journal)
        return EXPORT_FAILED;
    const Result<std::vector<core::SessionTreeEntry>> index = core::session_tree_index_open(*journal);
    if (!index)
        return fail_with_path(*journal, index.error().message());
    if (index->empty())
        return fail_with_path(*journal, "the session is empty");
    const auto format = invocation.export_format == ExportFormat::Html ? core::SessionExportFormat::Html
                                                                       : core::SessionExportFormat::Markdown;
    const Result<std::string> text = core::session_export_render(*index, index->back().id, format);
    if (!text)
        return fail_with_path(*journal, text.error().message());
    (void)std::fwrite(text->data(), 1, text->size(), stdout);
    (void)std::fflush(stdout);
    return 0;
}

} // namespace quarnel::cli
