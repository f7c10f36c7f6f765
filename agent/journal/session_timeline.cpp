/*
 * Merges the side items a live session holds into one list, builds a display name for the session,
 * opens a second session next to it, and turns chat messages into records. The functions do not
 * call one another and share no state. Those that take a session take it as const and leave it
 * unchanged. Paths come from the session's journal path, so both the label and the new session
 * depend on where that journal lies.
 */
#include "agent/journal/session_timeline.h"

#include "text/utf8.h"

namespace quarnel::agent {

std::vector<TimelineEntry> session_timeline(const LiveSession& session)
{
    // A merge of the lists by anchor; on equal anchors the list named first wins. Each list keeps
    // its own order.
    std::vector<TimelineEntry> timeline;
    size_t next[4] = {0, 0, 0, 0};
    const size_t sizes[4] = {session.anchored_records.size(), session.commits.size(), session.lean_results.size(),
                             session.offers.size()};
    // Reads the front item of a list, so it may be asked only about a list with items left; the
    // bounds test in the loop below comes first for that reason.
    auto anchor_of = [&](size_t source) -> uint64_t {
        switch (source) {
        case 0:
            return session.anchored_records[next[0]].anchor;
        case 1:
            return session.commits[next[1]].anchor;
        case 2:
            return session.lean_results[next[2]].anchor;
        default:
            return session.offers[next[3]].anchor;
        }
    };
    timeline.reserve(sizes[0] + sizes[1] + sizes[2] + sizes[3]);
    while (true) {
        std::optional<size_t> pick;
        // The strict comparison gives ties to the lower list number. With records at 2 and 5 and
        // one commit at 2, the picks are record 2, commit 2, record 5.
        for (size_t source = 0; source < 4; ++source)
            if (next[source] < sizes[source] && (!pick || anchor_of(source) < anchor_of(*pick)))
                pick = source;
        if (!pick)
            break;
        const uint64_t anchor = anchor_of(*pick);
        if (*pick == 0)
            timeline.push_back({anchor, session.anchored_records[next[0]].record});
        else if (*pick == 1)
            timeline.push_back({anchor, session.commits[next[1]]});
        else if (*pick == 2)
            timeline.push_back({anchor, session.lean_results[next[2]].record});
        else
            timeline.push_back({anchor, session.offers[next[3]]});
        ++next[*pick];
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
    // On an error here the unique_ptr destroys the new session and the caller gets just the error.
    QUARNEL_TRY(session_set_persona(*fresh, session.persona));
    return fresh;
}

void session_records_from_history(std::vector<SessionRecord>& records, const std::vector<ai::ChatMessage>& messages)
{
    for (const ai::ChatMessage& message : messages)
        records.push_back(session_record_message(message));
}

} // namespace quarnel::agent
