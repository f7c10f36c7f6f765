#include "agent/journal/session_timeline.h"

#include "text/utf8.h"

namespace quarnel::agent {

std::vector<TimelineEntry> session_timeline(const LiveSession& session)
{
    // A merge of the lists by anchor; on equal anchors the list named first wins.
    std::vector<TimelineEntry> timeline;
    timeline.reserve(session.anchored_records.size() + session.commits.size());
    size_t r = 0, c = 0;
    while (r < session.anchored_records.size() || c < session.commits.size()) {
        const bool take_record = r < session.anchored_records.size() &&
                                 (c >= session.commits.size() ||
                                  session.anchored_records[r].anchor <= session.commits[c].anchor);
        if (take_record) {
            timeline.push_back({session.anchored_records[r].anchor, session.anchored_records[r].record});
            ++r;
        } else {
            timeline.push_back({session.commits[c].anchor, session.commits[c]});
            ++c;
        }
    }
    return timeline;
}

std::string session_display_label(const LiveSession& session)
{
    const std::filesystem::path journal = session_journal_path(session);
    std::string folder = journal.has_parent_path() ? journal.parent_path().filename().string() : std::string();
    if (!text::utf8_is_valid(folder))
        folder.clear();
    return "quarnel-" + folder + "-" + session_id_from_log_path(session);
}

Result<std::unique_ptr<LiveSession>> session_start_beside(const LiveSession& session)
{
    const std::filesystem::path current = session_journal_path(session);
    if (!current.has_parent_path())
        return std::unexpected(Error(ErrorKind::Invalid, current.string() + ": the log has no directory"));
    auto fresh = std::make_unique<LiveSession>(session_journal_name_pick(current.parent_path(), journal_now_ms()),
                                               session.cwd, session.model);
    QUARNEL_TRY(session_set_persona(*fresh, session.persona));
    return fresh;
}

void session_records_from_history(std::vector<SessionRecord>& records, const std::vector<ai::ChatMessage>& messages)
{
    for (const ai::ChatMessage& message : messages)
        records.push_back(session_record_message(message));
}

} // namespace quarnel::agent
