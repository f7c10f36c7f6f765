// state/peers/peer_jobs.cpp: the person's peer jobs.
#include "state/peers/peer_jobs.h"

#include <algorithm>
#include <mutex>

#include "platform/wall_clock.h"
#include "state/fs/atomic_write.h"
#include "state/lang/lang.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "state/peers/peer_tools.h"
#include "state/peers/session_naming.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

// The mark the UI puts before a letter's outcome.
constexpr std::string_view LETTER_MARK = "\u22a0";

// Runs the person's peer jobs, each against the shared hub with its outcome handed to a report
// callback. A send trims and checks the text, then routes the letter under the hub's lock; a
// rename checks the name against the live peers, stores it and republishes the record. Both gather
// their result while locked and report only after letting go, so a slow front end does not hold up
// other users of the hub. Marking letters as read touches files alone and needs neither lock nor
// report.
void send_run(const PeerJobSend& job, PeerHub& hub, const PeerJobReports& report)
{
    const std::string_view message = text::trim_unicode_white_space(job.text);
    const auto refused = [&](std::string text) {
        (void)report({PeerJobReport::Kind::Notice, std::string(LETTER_MARK) + " " + text});
    };
    if (std::optional<std::string> refusal = letter_text_refusal(message))
        return refused(std::move(*refusal));
    // A movable lock, because the routing call receives it and may come back with it released;
    // hence the ownership test before unlocking below.
    std::unique_lock lock(hub.mutex);
    if (!hub.registered) {
        lock.unlock();
        return refused("not sent: peers are not ready yet in this session");
    }
    // A letter answering another is the model's words passed on; a fresh one is the person's.
    const bool by_person = job.reply_to.empty();
    LetterOutcome outcome =
        peer_letter_route(hub, lock, text::trim_unicode_white_space(job.to), message, job.reply_to, by_person);
    if (lock.owns_lock())
        lock.unlock();
    if (!outcome.sent)
        return refused(std::move(outcome.text));
    (void)report({PeerJobReport::Kind::Sent, std::string(LETTER_MARK) + " \u2192 " + outcome.text});
}

void rename_run(const PeerJobRename& job, PeerHub& hub, const PeerJobReports& report)
{
    std::string failure;
    std::string registered_name;
    {
        const std::lock_guard lock(hub.mutex);
        if (!session_name_valid(job.name)) {
            failure = translate_filled("\u00ab{}\u00bb is not a name: 1 to {} of a-z, 0-9, dot, dash, underscore",
                                       {job.name, std::to_string(PEER_NAME_MAX)});
        } else {
            const uint64_t now = platform::unix_time_millis();
            const std::vector<PeerPresence> live = peers_list(hub.peers_dir, hub.sid, hub.host, now);
            // The list leaves out the record filed under this session's own sid, so giving the
            // session the name it already has is no clash.
            if (std::any_of(live.begin(), live.end(), [&](const PeerPresence& p) { return p.name == job.name; })) {
                failure = "another running session is called \u00ab" + job.name + "\u00bb";
            } else {
                hub.own.name = job.name;
                hub.named = true;
                const std::filesystem::path mailbox = peer_mailbox_dir(hub.peers_dir, hub.sid);
                (void)write_file_atomic(mailbox / "name", job.name);
                named_marker_set(mailbox, NamedMarker::On);
                // Before registration nothing is published; the name waits in the hub's own
                // record, which every later publish copies.
                if (hub.registered)
                    if (Result<void> published = presence_publish_local(hub, now); !published)
                        failure = "the name was not written: " + published.error().message();
                // Copied under the lock, since the report below runs without it.
                registered_name = hub.own.name;
            }
        }
    }
    if (!failure.empty()) {
        (void)report({PeerJobReport::Kind::Notice, std::move(failure)});
        return;
    }
    // False means the front end has gone, so the closing notice would reach nobody.
    if (!report({PeerJobReport::Kind::Registered, registered_name}))
        return;
    (void)report({PeerJobReport::Kind::Notice, translate_filled("this session is \u00ab{}\u00bb to its peers", {job.name})});
}

} // namespace

// Takes the job by value, so the text views used while sending stay valid to the end. The last
// alternative is fetched without a test because the two others have been ruled out by then.
void peer_job_run(PeerJob job, PeerHub& hub, const PeerJobReports& report)
{
    if (const auto* send = std::get_if<PeerJobSend>(&job))
        return send_run(*send, hub, report);
    if (const auto* rename = std::get_if<PeerJobRename>(&job))
        return rename_run(*rename, hub, report);
    // Files only: no lock, nothing reported.
    for (const InboxLetter& letter : std::get<PeerJobMarkRead>(job).letters)
        letter_file_to_cur(letter);
}

} // namespace quarnel::state
