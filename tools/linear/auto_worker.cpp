// tools/linear/auto_worker.cpp: Linear auto's sink, worker thread, safety rules and write-back.
#include "tools/linear/auto_worker.h"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

#include "json/writer.h"
#include "platform/thread_start.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"
#include "text/white_space.h"
#include "tools/linear/auto_guards.h"
#include "tools/linear/queries.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

namespace fs = std::filesystem;

// The queue between a sink and its worker, and the worker's own state (named here, not in the
// file's unnamed namespace, since the sink holds the one and its thread the other).
namespace auto_worker_parts {

// Held by shared_ptr from both the sink and the worker thread, so it outlives whichever ends
// first. `lock` guards the other fields. `senders` falls to 0 when the sink is destroyed; `open`
// turns false when the worker leaves, after which nothing may be queued.
struct AutoQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<LinearAutoIntent> intents;
    size_t senders = 1;
    bool open = true;
};

// Moved into the worker thread, which alone touches it, so the sets need no lock. `seen` holds
// event keys with their kind, `handled` the keys of events that did not end in Done, and `started`
// the keys whose start was confirmed; a completion needs its key there.
struct WorkerState {
    fs::path directory;
    std::shared_ptr<LinearClient> client;
    LinearAutoReporter reporter;
    std::shared_ptr<AutoQueue> queue;
    std::set<std::string> seen, handled, started;
};

} // namespace auto_worker_parts

using auto_worker_parts::AutoQueue;
using auto_worker_parts::WorkerState;

namespace {

constexpr size_t AUTO_THREAD_STACK = 8 * 1024 * 1024;
constexpr std::string_view INTENTS_FOLDER = "linear-auto-intents";

// pageInfo is asked for so that writeback can tell a full list of states from a first page.
constexpr std::string_view AUTO_STATES_QUERY =
    "query($team: String!) { team(id: $team) { states { nodes { id name type } pageInfo { hasNextPage } } } }";
constexpr std::string_view AUTO_UPDATE_MUTATION =
    "mutation($id: String!, $input: IssueUpdateInput!) { issueUpdate(id: $id, input: $input) { success issue { id "
    "identifier title url priority updatedAt state { name type } assignee { name } } } }";
constexpr std::string_view AUTO_COMMENT_MUTATION =
    "mutation($input: CommentCreateInput!) { commentCreate(input: $input) { success comment { id url } } }";

std::string unavailable_text() { return state::translate_filled("Linear auto worker is unavailable.", {}); }

// --- the write-back ---

enum class Phase : uint8_t { NotStarted, InFlight, Done };

// How far one write-back has come. A phase turns InFlight just before its request goes out, then
// Done on a confirmed answer or back to NotStarted on a refusal. Any other answer leaves it
// InFlight, which means that the outcome is unknown. `move` can be Done without `moved`, when the
// issue was already in the wanted state.
struct WriteJob {
    std::optional<std::chrono::system_clock::time_point> retry;
    bool retry_unusable = false;
    Phase move = Phase::NotStarted, comment = Phase::NotStarted;
    bool moved = false; // this run's state update was confirmed
};

// Linear confirmed the mutation; `result` is a copy of its result object, which writeback still
// checks for the right issue or comment.
struct SentDone {
    std::string result;
};
// The write is known not to have taken effect, so its phase may go back to NotStarted.
struct Refused {
    std::string message;
};
// The request may or may not have been applied; callers must not treat this as a failure that can
// be tried again.
struct Uncertain {};
using WriteAnswer = std::variant<SentDone, Refused, Uncertain>;

WriteOutcome outcome(WriteOutcome::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

// The comment could not follow a state update this run wrote: the update did reach Linear, so
// nothing may say that nothing was sent.
WriteOutcome written_uncommented(std::string_view why)
{
    return outcome(WriteOutcome::Kind::Failed,
                   "linear: the state update was written; the comment was not posted: " + std::string(why));
}

// Reads Retry-After only in its form of whole seconds: " 30 " and "+30" give 30. The header's date
// form, "12.5" and an empty value give nothing, which the caller records as an unusable header.
std::optional<uint64_t> retry_seconds(std::string_view text)
{
    text = text::trim_unicode_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        // The bound is tested before multiplying, so the value cannot wrap. With
        // 1844674407370955161 read so far, a next digit 5 just fits into 64 bits and a 6 is
        // refused.
        if (c < '0' || c > '9' || value > (UINT64_MAX - uint64_t(c - '0')) / 10)
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// One write, never resent: only a refusal or a confirmed success is known.
WriteAnswer write_request(LinearClient& client, std::string_view mutation, const std::vector<GraphqlVariable>& variables,
                          std::string_view result_key, const std::shared_ptr<std::atomic<bool>>& revoke, WriteJob& job)
{
    // The last point at which a revoke still stops this write; from here on the flag is not looked
    // at.
    if (revoke && revoke->load())
        return Refused{"linear: write cancelled before sending"};
    const std::optional<LinearAuth> auth = linear_client_auth(client);
    if (!auth || text::trim_unicode_white_space(auth->token).empty())
        return Uncertain{};
    // Once sent, a write runs to its answer: a revoke cutting it off would leave its outcome
    // unknown, which blocks the issue for good. The revoke drops only what is not sent yet.
    auto answer = linear_graphql_send(client, *auth, linear_graphql_body(mutation, variables), nullptr);
    // A transport error does not tell whether the request arrived before the connection broke.
    if (!answer)
        return Uncertain{};
    const uint16_t status = answer->status;
    if (status >= 200 && status < 300) {
        // GraphQL can report errors under a 2xx status, even beside partial data, so such an
        // answer proves neither success nor refusal.
        if (!linear_graphql_errors(answer->body).empty())
            return Uncertain{};
        const auto data = linear_json_field(answer->body, "data");
        const auto result = data ? linear_json_field(*data, result_key) : std::nullopt;
        const auto success = result ? linear_json_field(*result, "success") : std::nullopt;
        if (success && *success == "true")
            return SentDone{std::string(*result)};
        if (success && *success == "false")
            return Refused{"linear: mutation refused"};
        return Uncertain{};
    }
    if (status == 401 || status == 403)
        return Refused{"linear: HTTP " + std::to_string(status)};
    if (status == 429) {
        // Header names are compared without case and the first Retry-After decides. With no such
        // header the job keeps no moment, and linear_writeback_run then records no limit.
        for (const auto& [name, value] : answer->headers) {
            if (!text::ascii_equal_nocase(name, "retry-after"))
                continue;
            if (const std::optional<uint64_t> seconds = retry_seconds(value)) {
                // A wait past what the clock holds is the latest moment it holds, never a wrap.
                using Clock = std::chrono::system_clock;
                const Clock::time_point now = Clock::now();
                // The whole seconds left until the clock's end. Comparing with it first means that
                // the addition runs only when its sum fits.
                const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
                job.retry = *seconds >= uint64_t(room.count()) ? Clock::time_point::max()
                                                               : now + std::chrono::seconds(*seconds);
                job.retry_unusable = false;
            } else {
                // A header that is there but unreadable gives no moment to wait for, so the flag
                // makes linear_writeback_run record "blocked" instead.
                job.retry.reset();
                job.retry_unusable = true;
            }
            break;
        }
        return Refused{"linear: HTTP 429"};
    }
    // Other statuses, a 500 for example, can come after the change was applied, so they count as
    // unknown.
    return Uncertain{};
}

// Expects the type in lower case. "completed" is not in the list, so an issue that is already
// completed ends as NotMovable, also for a completion.
bool movable(std::string_view type)
{
    return type == "triage" || type == "backlog" || type == "unstarted" || type == "started";
}

// Moves the issue, then comments on it. The order is: read the issue, choose the one matching team
// state, read again to see that nothing changed, send the update, read a third time, send the
// comment. An early return before the update leaves Linear untouched; after it, the results must
// admit that the state was written.
WriteOutcome writeback(LinearClient& client, WriteJob& job, LinearAutoKind kind, std::string_view reference,
                       std::string_view issue_id, const std::shared_ptr<std::atomic<bool>>& revoke)
{
    const std::string_view target = kind == LinearAutoKind::Start ? "started" : "completed";
    const std::string_view body =
        kind == LinearAutoKind::Start ? "Work started in quarnel." : "Goal confirmed as achieved in quarnel.";
    // These checks let a job be handed in again without repeating a write: a phase still InFlight
    // is reported as unknown, a finished comment as Done, and a running rate limit as a refusal. A
    // fresh job passes them all.
    if (job.move == Phase::InFlight)
        return outcome(WriteOutcome::Kind::Uncertain, "state update");
    if (job.comment == Phase::Done)
        return outcome(WriteOutcome::Kind::Done);
    if (job.comment == Phase::InFlight)
        return outcome(WriteOutcome::Kind::Uncertain, "comment");
    if (job.retry_unusable)
        return outcome(WriteOutcome::Kind::Refused, "linear: unsupported or invalid Retry-After; retry blocked");
    if (job.retry) {
        if (std::chrono::system_clock::now() < *job.retry)
            return outcome(WriteOutcome::Kind::Refused, "linear: rate limit retry is not due");
        job.retry.reset();
    }
    bool moved_now = false;
    if (job.move == Phase::NotStarted) {
        auto first = linear_issue_read(client, reference, revoke);
        if (!first)
            return outcome(WriteOutcome::Kind::Failed, first.error().message());
        if (first->id.empty() || first->team_id.empty() || first->issue.state_type.empty())
            return outcome(WriteOutcome::Kind::Failed, "linear: issue has no id, team, or state type");
        // The markers and the uncertain set are keyed by `issue_id`. If the reference now leads to
        // another issue, writing to that one would bypass its guards.
        if (first->id != issue_id)
            return outcome(WriteOutcome::Kind::Changed, "state update");
        const std::string type = text::ascii_lower(first->issue.state_type);
        if (!movable(type))
            return outcome(WriteOutcome::Kind::NotMovable, type);
        // Reached only by a start on an issue that is already started: no update is sent and only
        // the comment follows.
        if (type == target) {
            job.move = Phase::Done;
        } else {
            auto states = linear_graphql(client, AUTO_STATES_QUERY, {GraphqlVariable::text("team", first->team_id)}, revoke, true);
            if (!states)
                return outcome(WriteOutcome::Kind::Failed, states.error().message());
            const auto data = linear_json_field(*states, "data");
            if (!data)
                return outcome(WriteOutcome::Kind::Failed, "linear: the answer held no data");
            const auto team = linear_json_field(*data, "team");
            const auto list = team ? linear_json_field(*team, "states") : std::nullopt;
            if (!list)
                return outcome(WriteOutcome::Kind::Failed, "linear: missing team states");
            const auto page = linear_json_field(*list, "pageInfo");
            const auto more = page ? linear_json_field(*page, "hasNextPage") : std::nullopt;
            const auto nodes = linear_json_field(*list, "nodes");
            // A missing pageInfo is accepted, but one that is present must say that no page
            // follows. A later page could hold a second matching state, and the choice below would
            // then rest on half the list.
            if ((page && (!more || *more != "false")) || !nodes)
                return outcome(WriteOutcome::Kind::Failed, "linear: incomplete team states");
            std::vector<std::string> ids;
            // A matching state without an id is still added, as an empty text, so it counts as a
            // match: two matches give SeveralStates even if one has no id, and a single one
            // without an id fails below.
            for (std::string_view node : linear_json_items(*nodes))
                if (text::ascii_equal_nocase(linear_json_string(node, "type").value_or(""), target))
                    ids.push_back(linear_json_trimmed(node, "id").value_or(""));
            if (ids.empty())
                return outcome(WriteOutcome::Kind::NoMatchingState, std::string(target));
            if (ids.size() > 1)
                return outcome(WriteOutcome::Kind::SeveralStates, std::string(target));
            if (ids.front().empty())
                return outcome(WriteOutcome::Kind::Failed, "linear: state has no id");
            // The states request took time, in which someone may have edited the issue. This
            // second read keeps the update from overwriting a change made since the first; a
            // different update time alone is enough to stop.
            auto second = linear_issue_read(client, reference, revoke);
            if (!second)
                return outcome(WriteOutcome::Kind::Failed, second.error().message());
            if (second->id != first->id || second->team_id != first->team_id
                || second->issue.state_name != first->issue.state_name
                || second->issue.state_type != first->issue.state_type
                || second->issue.updated_at != first->issue.updated_at)
                return outcome(WriteOutcome::Kind::Changed, "state update");
            json::JsonWriter input;
            json::jsonw_begin_object(input);
            json::jsonw_key(input, "stateId");
            json::jsonw_string(input, ids.front());
            json::jsonw_end_object(input);
            // Set before the send, so every way out without a clear answer leaves the phase at
            // InFlight.
            job.move = Phase::InFlight;
            WriteAnswer moved = write_request(client, AUTO_UPDATE_MUTATION,
                                              {GraphqlVariable::text("id", std::string(issue_id)),
                                               GraphqlVariable::json("input", input.buffer)},
                                              "issueUpdate", revoke, job);
            // A refusal is known to have changed nothing, so the phase returns to NotStarted.
            if (const auto* refused = std::get_if<Refused>(&moved)) {
                job.move = Phase::NotStarted;
                return outcome(WriteOutcome::Kind::Refused, refused->message);
            }
            const auto* done = std::get_if<SentDone>(&moved);
            const auto issue = done ? linear_json_field(done->result, "issue") : std::nullopt;
            // A success flag alone is not enough: the returned issue must be this one and must now
            // be in the target type. Otherwise the phase stays InFlight and the outcome is
            // unknown.
            if (!issue || issue == "null" || linear_json_string(*issue, "id").value_or("") != issue_id
                || !text::ascii_equal_nocase(linear_issue_parse(*issue).state_type, target))
                return outcome(WriteOutcome::Kind::Uncertain, "state update");
            job.move = Phase::Done;
            // `moved_now` picks the wording of failures further down; `job.moved` carries the same
            // fact out to the report's `written`.
            moved_now = true;
            job.moved = true;
        }
    }
    // The comment states that work started or the goal was reached, so it is posted only while the
    // issue is still in the target state. This read also serves the path on which no update was
    // needed.
    auto third = linear_issue_read(client, reference, revoke);
    if (!third)
        return moved_now ? written_uncommented(third.error().message())
                         : outcome(WriteOutcome::Kind::Failed, third.error().message());
    if (third->id.empty())
        return moved_now ? written_uncommented("linear: issue has no id")
                         : outcome(WriteOutcome::Kind::Failed, "linear: issue has no id");
    if (third->id != issue_id || !text::ascii_equal_nocase(third->issue.state_type, target))
        return moved_now ? written_uncommented("the issue changed before it")
                         : outcome(WriteOutcome::Kind::Changed, "comment");
    json::JsonWriter input;
    json::jsonw_begin_object(input);
    json::jsonw_key(input, "issueId");
    json::jsonw_string(input, issue_id);
    json::jsonw_key(input, "body");
    json::jsonw_string(input, body);
    json::jsonw_end_object(input);
    // The same rule as for the update: InFlight before the send, so an unclear answer cannot lead
    // to a second comment.
    job.comment = Phase::InFlight;
    WriteAnswer posted =
        write_request(client, AUTO_COMMENT_MUTATION, {GraphqlVariable::json("input", input.buffer)}, "commentCreate", revoke, job);
    // A refused comment does not undo the state update; `job.moved` still tells the caller that
    // the update was written.
    if (const auto* refused = std::get_if<Refused>(&posted)) {
        job.comment = Phase::NotStarted;
        return outcome(WriteOutcome::Kind::Refused, refused->message);
    }
    const auto* done = std::get_if<SentDone>(&posted);
    const auto comment = done ? linear_json_field(done->result, "comment") : std::nullopt;
    // The new comment's id is the proof that it exists; without it the outcome stays unknown.
    if (!comment || !linear_json_trimmed(*comment, "id"))
        return outcome(WriteOutcome::Kind::Uncertain, "comment");
    job.comment = Phase::Done;
    return outcome(WriteOutcome::Kind::Done);
}

// --- the worker ---

// The identifier of a reference, kept only with a number that does not begin with 0.
std::optional<std::string> auto_identifier(std::string_view reference)
{
    std::optional<std::string> parsed = linear_parse_issue_ref(reference);
    if (!parsed)
        return std::nullopt;
    const size_t dash = parsed->find('-');
    // "ABC-12" is kept, while "ABC-012" and "ABC-0" are dropped, so one issue cannot appear under
    // two spellings of its number.
    if (dash == std::string::npos || (dash + 1 < parsed->size() && (*parsed)[dash + 1] == '0'))
        return std::nullopt;
    return parsed;
}

// Accepts 36 characters in groups of 8-4-4-4-12 hex digits, with hyphens at indexes 8, 13, 18 and
// 23. Both letter cases pass; the caller lowers them afterwards.
bool uuid_form(std::string_view id)
{
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

LinearAutoReport refused(std::string message)
{
    LinearAutoReport report;
    report.result = LinearAutoResult::Refused;
    report.message = std::move(message);
    return report;
}

// Steps under the worker lock: the rate limit, the issue, the markers, the write.
LinearAutoReport locked_write(WorkerState& worker, const LinearAutoIntent& intent, const std::string& identifier)
{
    std::error_code error;
    // An early look that saves a network read while a limit runs. On first use the folder is not
    // there yet and holds no limit; linear_marker_create makes it later.
    const fs::file_status status = fs::symlink_status(worker.directory, error);
    if (!error && fs::is_directory(status))
        if (auto due = linear_retry_after_check(worker.directory); !due)
            return refused(due.error().message());
    auto issue = linear_issue_read(*worker.client, identifier, intent.cancel);
    if (!issue) {
        LinearAutoReport report;
        report.result = LinearAutoResult::Failed;
        report.message = issue.error().message();
        return report;
    }
    // The answer must carry the very identifier that was consented to. If Linear returns the issue
    // under another one, the default report goes back before any marker is made.
    if (issue->issue.identifier != identifier)
        return LinearAutoReport{};
    if (text::trim_unicode_white_space(issue->id).empty()) {
        LinearAutoReport report;
        report.result = LinearAutoResult::Failed;
        report.message = "linear: issue has no id";
        return report;
    }
    // The id becomes a file name in the guard folder, so only this fixed form is let through; it
    // cannot contain a path separator or "..".
    if (!uuid_form(issue->id))
        return refused(std::string(LINEAR_PROTECTION_UNAVAILABLE));
    const std::string key = text::ascii_lower(issue->id);
    // Lower case makes the key equal whatever case Linear answers in. The set is read under the
    // worker lock, which worker_event holds.
    if (linear_uncertain_set().contains(key))
        return refused("linear: issue has an uncertain write");
    // Since markers are made new-only, ".global" lets one write at a time use this folder, across
    // processes too, where the worker lock does not reach. It is taken before the issue's own
    // marker and given back whenever a later step refuses.
    auto global = linear_marker_create(worker.directory, ".global");
    if (!global)
        return refused(global.error().message());
    // Another process may have met a rate limit between the first check and the taking of
    // ".global", so the limit is checked again now that no other write can run.
    if (auto due = linear_retry_after_check(worker.directory); !due) {
        if (!linear_marker_remove(*global))
            return refused(std::string(LINEAR_PROTECTION_UNAVAILABLE));
        return refused(due.error().message());
    }
    auto marker = linear_marker_create(worker.directory, key);
    if (!marker) {
        // Nothing was sent yet, so ".global" must go. If it cannot be removed, the lost protection
        // is reported instead of the marker's own error, because the file left behind blocks later
        // writes.
        if (!linear_marker_remove(*global))
            return refused(std::string(LINEAR_PROTECTION_UNAVAILABLE));
        return refused(marker.error().message());
    }
    bool protection_lost = false;
    const WriteOutcome written = linear_writeback_run(*worker.client, intent.kind, identifier, issue->id, intent.cancel,
                                                      worker.directory, protection_lost);
    // With an unknown outcome or an unrecorded rate limit both markers stay on disk. The issue's
    // marker and the set block this issue, and the remaining ".global" holds up every further
    // write in this folder, even after a restart, until the files are removed.
    if (written.kind == WriteOutcome::Kind::Uncertain || protection_lost) {
        linear_uncertain_set().insert(key);
    } else {
        (void)linear_marker_remove(*marker);
        (void)linear_marker_remove(*global);
    }
    LinearAutoReport report;
    using K = WriteOutcome::Kind;
    // What `text` holds depends on the kind: a message for Failed and Refused, the issue's state
    // type for NotMovable, the wanted type for NoMatchingState and SeveralStates. Changed becomes
    // NotSent, since writeback gives that kind only when this run moved nothing.
    switch (written.kind) {
    case K::Done: report.result = LinearAutoResult::Done; break;
    case K::Uncertain: report.result = LinearAutoResult::Unknown; break;
    case K::Changed: report.result = LinearAutoResult::NotSent; break;
    case K::Failed:
        report.result = LinearAutoResult::Failed;
        report.message = written.text;
        break;
    case K::Refused: report = refused(written.text); break;
    case K::NotMovable: report = refused("linear: the issue is " + written.text + "; Linear auto does not move it"); break;
    case K::NoMatchingState: report = refused("linear: the issue's team has no " + written.text + " state"); break;
    case K::SeveralStates:
        report = refused("linear: the issue's team has several " + written.text + " states; Linear auto does not choose");
        break;
    }
    // Set after the switch because refused() builds a new report and would wipe an earlier value.
    report.written = written.moved;
    return report;
}

LinearAutoReport worker_event(WorkerState& worker, const LinearAutoIntent& intent)
{
    const std::optional<std::string> consented = auto_identifier(intent.consented_issue);
    const std::optional<std::string> named = auto_identifier(intent.issue);
    // Start and completion of one goal share this key, so a completion can find its start in
    // `started`. Only the `seen` entry adds the kind, so each of the two is taken once.
    const std::string key = intent.consented_session + "\n" + consented.value_or("") + "\n" + std::to_string(intent.serial);
    const bool duplicate =
        !worker.seen.insert(key + (intent.kind == LinearAutoKind::Start ? "\nstart" : "\ncompletion")).second;
    // The issue named by the event must be the one consented to, compared as parsed identifiers.
    // The event is already in `seen` here, so sending it again later counts as a duplicate.
    if (!consented || !named || *consented != *named)
        return LinearAutoReport{};
    // A start must come from the consented session itself; an intent with `completion` set may
    // come from another one, but the consented session must still be named.
    if (text::trim_unicode_white_space(intent.consented_session).empty()
        || (!intent.completion && intent.session != intent.consented_session))
        return LinearAutoReport{};
    LinearAutoReport report;
    // A completion goes on only if its start was confirmed and no earlier event with this key
    // failed. After a start that was refused, the key is in `handled`, and the completion is
    // turned away without a request.
    if (duplicate || worker.handled.contains(key)
        || (intent.kind == LinearAutoKind::Completion && !worker.started.contains(key))) {
        report = refused("linear: event already handled, start missing, or previous event failed");
    } else if (intent.cancel && intent.cancel->load()) {
        report = refused("linear: cancelled before sending");
    } else {
        // Held through all the network calls of the write, so automatic writes of this process run
        // one after another. It also covers the use of linear_uncertain_set().
        std::lock_guard lock(linear_worker_lock());
        report = locked_write(worker, intent, *consented);
        // A revoke cuts off only the reads before a write: what failed then was never sent.
        if (report.result == LinearAutoResult::Failed && !report.written && intent.cancel && intent.cancel->load())
            report = refused("linear: cancelled before sending");
    }
    // A repeated event must not spoil its key. If a confirmed start arrives a second time, the
    // repeat is refused but not put in `handled`, so the completion that follows can still run.
    if (!duplicate || report.message != "linear: event already handled, start missing, or previous event failed") {
        // A confirmed completion enters neither set; its entry in `seen` is enough to stop a
        // repeat.
        if (report.result == LinearAutoResult::Done && intent.kind == LinearAutoKind::Start)
            worker.started.insert(key);
        else if (report.result != LinearAutoResult::Done)
            worker.handled.insert(key);
    }
    return report;
}

void linear_worker(WorkerState worker)
{
    for (;;) {
        std::optional<LinearAutoIntent> intent;
        {
            std::unique_lock lock(worker.queue->lock);
            // The condition is tested again after each wake-up, so a spurious one does no harm.
            // The worker also wakes when the sink is gone, but it works through the queued intents
            // before it ends.
            worker.queue->wake.wait(lock, [&] { return !worker.queue->intents.empty() || worker.queue->senders == 0; });
            if (worker.queue->intents.empty()) {
                // Closed under the same lock that submit takes to push, so no intent can slip in
                // behind a worker that has left.
                worker.queue->open = false;
                return;
            }
            intent = std::move(worker.queue->intents.front());
            worker.queue->intents.pop_front();
        }
        // Runs without the queue lock, so submit does not wait for the network.
        LinearAutoReport report = worker_event(worker, *intent);
        // Filled in for every event here, since worker_event may return a default report that does
        // not say which intent it answers.
        report.consented_session = intent->consented_session;
        report.consented_issue = intent->consented_issue;
        report.serial = intent->serial;
        report.kind = intent->kind;
        if (worker.reporter)
            worker.reporter(std::move(report));
    }
}

} // namespace

class LinearAutoSink {
public:
    LinearAutoSink(std::optional<std::string> directory, std::shared_ptr<LinearClient> client, LinearAutoReporter reporter)
        : m_directory(std::move(directory)), m_client(std::move(client)), m_reporter(std::move(reporter))
    {
    }
    LinearAutoSink(const LinearAutoSink&) = delete;
    LinearAutoSink& operator=(const LinearAutoSink&) = delete;
    // Does not wait for the thread. It only announces that no more intents will come; the worker
    // finishes the queue and leaves, holding its own reference to it. Without a queue no thread
    // was started.
    ~LinearAutoSink()
    {
        if (!m_queue)
            return;
        std::lock_guard lock(m_queue->lock);
        m_queue->senders = 0;
        m_queue->wake.notify_all();
    }

    // The thread starts with the first intent, so an unused sink costs none. Success means queued,
    // not written; the outcome arrives through the reporter, called on the worker thread.
    Result<void> submit(LinearAutoIntent intent)
    {
        std::lock_guard lock(m_lock);
        if (!m_queue) {
            if (!m_directory || !fs::path(*m_directory).is_absolute() || !m_client)
                return std::unexpected(Error::invalid(unavailable_text()));
            auto queue = std::make_shared<AutoQueue>();
            WorkerState worker;
            worker.directory = fs::path(*m_directory) / std::string(INTENTS_FOLDER);
            worker.client = m_client;
            worker.reporter = m_reporter;
            worker.queue = queue;
            if (!platform::thread_start_detached("linear-auto", AUTO_THREAD_STACK,
                                                 [worker = std::move(worker)]() mutable { linear_worker(std::move(worker)); }))
                return std::unexpected(Error::invalid(unavailable_text()));
            // Kept only once the thread runs. After a failed start the member stays empty, so the
            // next submit tries again rather than filling a queue nobody reads.
            m_queue = std::move(queue);
        }
        // Taken after m_lock. The worker and the destructor take only the queue's lock, so the two
        // locks cannot block each other.
        std::lock_guard queue_lock(m_queue->lock);
        if (!m_queue->open)
            return std::unexpected(Error::invalid(unavailable_text()));
        m_queue->intents.push_back(std::move(intent));
        m_queue->wake.notify_all();
        return {};
    }

private:
    std::mutex m_lock;
    std::optional<std::string> m_directory;
    std::shared_ptr<LinearClient> m_client;
    LinearAutoReporter m_reporter;
    std::shared_ptr<AutoQueue> m_queue;
};

std::shared_ptr<LinearAutoSink> linear_auto_sink_new(std::optional<std::string> directory,
                                                     std::shared_ptr<LinearClient> client, LinearAutoReporter reporter)
{
    return std::make_shared<LinearAutoSink>(std::move(directory), std::move(client), std::move(reporter));
}

Result<void> linear_auto_submit(LinearAutoSink& sink, LinearAutoIntent intent) { return sink.submit(std::move(intent)); }

WriteOutcome linear_writeback_run(LinearClient& client, LinearAutoKind kind, std::string_view reference,
                                  std::string_view issue_id, const std::shared_ptr<std::atomic<bool>>& revoke,
                                  const fs::path& directory, bool& protection_lost)
{
    // Each run begins with a fresh job, so no phase or limit carries over in memory; what must
    // last is kept by the markers and the retry file.
    WriteJob job;
    WriteOutcome out = writeback(client, job, kind, reference, issue_id, revoke);
    out.moved = job.moved;
    // A limit met by either write is stored before the caller removes its markers, so the next
    // writer to get ".global" finds it.
    if (out.kind == WriteOutcome::Kind::Refused && (job.retry || job.retry_unusable)) {
        // If the limit cannot be stored, the flag tells locked_write to leave the markers in
        // place, and they hold back later writes in its stead.
        if (!linear_retry_moment_record(directory, job.retry, job.retry_unusable)) {
            protection_lost = true;
            return outcome(WriteOutcome::Kind::Refused, std::string(LINEAR_PROTECTION_UNAVAILABLE));
        }
    }
    return out;
}

// Gives the same flag to everyone who asks with the same serial and kind, so setting it reaches an
// intent that is already queued or running. Entries stay for the life of the process, and a flag
// once set also applies to a later intent with the same pair.
std::shared_ptr<std::atomic<bool>> linear_auto_cancel_flag(uint64_t serial, LinearAutoKind kind)
{
    static std::mutex lock;
    static std::map<std::pair<uint64_t, LinearAutoKind>, std::shared_ptr<std::atomic<bool>>> flags;
    std::lock_guard held(lock);
    std::shared_ptr<std::atomic<bool>>& flag = flags[{serial, kind}];
    if (!flag)
        flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

// Five lines in a fixed order, read back by linear_auto_intent_read. The serial and the cancel
// flag are not in the text. No field may contain a line break, since the extra line would make the
// reader reject the whole text.
std::string linear_auto_intent_text(const LinearAutoIntent& intent)
{
    return std::string(intent.kind == LinearAutoKind::Start ? "start" : "completion") + "\n" + intent.issue + "\n"
        + intent.session + "\n" + intent.consented_session + "\n" + intent.consented_issue;
}

std::optional<LinearAutoIntent> linear_auto_intent_read(std::string_view text, uint64_t serial)
{
    std::vector<std::string> lines;
    // Keeps empty lines, so an empty field holds its place. A line break at the very end adds a
    // sixth, empty line, and the text is then refused.
    for (size_t at = 0;;) {
        const size_t end = text.find('\n', at);
        lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    // Only the number of lines and the kind are judged here; empty or mismatched fields pass and
    // are sorted out by worker_event.
    if (lines.size() != 5 || (lines[0] != "start" && lines[0] != "completion"))
        return std::nullopt;
    LinearAutoIntent intent;
    intent.kind = lines[0] == "start" ? LinearAutoKind::Start : LinearAutoKind::Completion;
    intent.completion = intent.kind == LinearAutoKind::Completion;
    intent.issue = lines[1];
    intent.session = lines[2];
    intent.consented_session = lines[3];
    intent.consented_issue = lines[4];
    intent.serial = serial;
    // Looked up rather than newly made, so a cancel that was set before this text was read still
    // counts.
    intent.cancel = linear_auto_cancel_flag(serial, intent.kind);
    return intent;
}

// Done, Unknown and NotSent have fixed texts. Refused and Failed leave the switch and show the
// report's own message after the issue.
std::string linear_auto_report_text(const LinearAutoReport& report)
{
    const std::string what = report.kind == LinearAutoKind::Start ? "start" : "completion";
    switch (report.result) {
    case LinearAutoResult::Done:
        return state::ui_text(report.kind == LinearAutoKind::Start
                                                        ? "Linear auto: start confirmed."
                                                        : "Linear auto: goal completion confirmed.");
    case LinearAutoResult::Unknown:
        return state::translate_filled(
            "Linear auto: {}: the {} write may or may not have reached Linear; automatic writes to it stay blocked",
            {report.consented_issue, what});
    case LinearAutoResult::NotSent:
        return state::translate_filled("Linear auto: {}: the {} update does not apply; nothing was sent",
                                       {report.consented_issue, what});
    case LinearAutoResult::Refused:
    case LinearAutoResult::Failed: break;
    }
    return state::translate_filled("Linear auto: {}: {}", {report.consented_issue, report.message});
}

} // namespace quarnel::tools::linear
