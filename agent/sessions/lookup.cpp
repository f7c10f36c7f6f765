#include "agent/sessions/lookup.h"

#include "agent/journal/journal_reopen.h"

namespace quarnel::agent {

Result<std::optional<std::filesystem::path>> session_catalog_list(const std::filesystem::path& session_dir)
{
    // A project whose session directory was never made has no sessions, whatever the catalog's
    // form.
    std::error_code error;
    if (!std::filesystem::exists(session_dir, error) && !error)
        return std::optional<std::filesystem::path>();
    return std::unexpected(Error::not_available("session catalog"));
}

Result<std::vector<state::SessionTreeEntry>> session_tree_index_open(const std::filesystem::path& journal)
{
    // Read-only: a journal another process is writing, or one a newer version wrote, is not touched.
    const JournalScan scan = QUARNEL_TRY(journal_scan(journal));
    std::vector<state::SessionTreeEntry> entries;
    for (const JournalIndexEntry& entry : scan.entries)
        if (entry.id != 0)
            entries.push_back({std::to_string(entry.id), entry.parent == 0 ? std::string() : std::to_string(entry.parent)});
    return entries;
}

std::string session_resume_error(state::UiLanguage language, std::string_view name)
{
    // The Russian twin stands here: the name sits inside the sentence.
    std::string text = language == state::UiLanguage::Russian ? "для этого каталога нет сессии `" : "there is no session `";
    text += name;
    text += language == state::UiLanguage::Russian ? "`" : "` for this directory";
    return text;
}

} // namespace quarnel::agent
