/*
 * Builds the arguments of one `gh api graphql` call and decodes the reply into a pull request, a
 * failure text or the finding that there is none. Decoding is a single forward pass: nested
 * callbacks share one reader, and a callback must read or skip the value of its key before it
 * returns. What depends on several keys is held in locals or in AnswerState and worked out once
 * the object has ended, so the order of keys does not matter. The queries and the key names
 * compared in the readers belong together: a field added to one has no effect without the other.
 */
#include "text/char_class.h"
#include "tools/git/pr_status.h"
#include "platform/error.h"

#include "json/reader.h"
#include "text/dates.h"
#include "text/number.h"
#include "text/utf8.h"
#include "json/text.h"

#include <algorithm>

namespace quarnel::tools::git {

namespace {

using json::JsonError;
using json::JsonReader;
using json::JsonResult;

// The merge settings of the repository are asked beside the pull request, so one request also
// feeds merge_methods. Where a branch has several open pull requests, `first:1` with this order
// picks the one updated last. `...P` needs the fragment that gh_pr_query_args appends.
constexpr std::string_view HEAD_BRANCH =
    "query($owner:String!,$repo:String!,$branch:String!){repository(owner:$owner,name:$repo){mergeCommitAllowed "
    "squashMergeAllowed rebaseMergeAllowed viewerDefaultMergeMethod pullRequests(headRefName:$branch,states:[OPEN],"
    "first:1,orderBy:{field:UPDATED_AT,direction:DESC}){nodes{...P}}}}";
// There is no filter on the state here, so a number can also bring back a closed or merged pull
// request. The answer holds a single object under `pullRequest`, not a `nodes` list.
constexpr std::string_view HEAD_NUMBER =
    "query($owner:String!,$repo:String!,$number:Int!){repository(owner:$owner,name:$repo){mergeCommitAllowed "
    "squashMergeAllowed rebaseMergeAllowed viewerDefaultMergeMethod pullRequest(number:$number){...P}}}";
// The limits bound what the decoder can see: the checks of the last commit, 100 of them, 100
// threads and 10 comments per thread. CheckRun and StatusContext name their fields differently;
// check_read brings the two together.
constexpr std::string_view FRAGMENT =
    "fragment P on PullRequest{number title state isDraft url headRefName headRefOid baseRefName additions deletions "
    "changedFiles mergeable reviewDecision author{login} body commits(last:1){nodes{commit{statusCheckRollup{contexts("
    "first:100){nodes{__typename ... on CheckRun{name status conclusion detailsUrl databaseId startedAt completedAt "
    "checkSuite{workflowRun{databaseId workflow{name}}}} ... on StatusContext{context state targetUrl}}}}}}} "
    "reviewThreads(first:100){totalCount nodes{id isResolved path line originalLine comments(first:10){totalCount "
    "nodes{author{login} body diffHunk}}}}}";

// In JSON no value but null begins with an n, so one character decides.
bool is_null_next(JsonReader& reader) { return reader.peek() == 'n'; }

// A string value (null reads as empty), invalid UTF-8 replaced.
JsonResult<std::string> text_value(JsonReader& reader)
{
    if (is_null_next(reader)) {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::string();
    }
    return json::json_read_owned_string(reader);
}

// An integer clamped to 0..max (null and negatives 0, beyond the range max).
JsonResult<uint64_t> clamped_value(JsonReader& reader, uint64_t max)
{
    // Kept so that an error points at the start of the number instead of behind it.
    const size_t start = reader.position();
    if (is_null_next(reader)) {
        QUARNEL_TRY(json::json_read_null(reader));
        return 0;
    }
    // Taken as raw text so that a number too large for 64 bits can be clamped instead of failing
    // the whole answer.
    const std::string_view raw = QUARNEL_TRY(json::json_read_raw_value(reader));
    std::string_view digits = raw;
    const bool negative = digits.starts_with('-');
    if (negative)
        digits.remove_prefix(1);
    // Rejects whatever is not a plain integer: 1.5, 1e3 and a quoted "7" all end the decode with
    // InvalidNumber.
    if (digits.empty() || !std::ranges::all_of(digits, text::is_ascii_digit))
        return std::unexpected(JsonError{json::JsonErrorKind::InvalidNumber, start});
    if (negative)
        return 0;
    // With digits alone left, no value is taken to mean overflow and becomes UINT64_MAX before the
    // clamp. For a `max` of UINT32_MAX, 5000000000 yields 4294967295.
    const std::optional<uint64_t> value = text::parse_u64(digits);
    return std::min(value.value_or(UINT64_MAX), max);
}

// The clamp to UINT32_MAX comes first, so the narrowing cast loses nothing.
JsonResult<uint32_t> u32_value(JsonReader& reader) { return uint32_t(QUARNEL_TRY(clamped_value(reader, UINT32_MAX))); }

// Null reads as false, so a flag that GitHub leaves unanswered counts as not set.
JsonResult<bool> bool_value(JsonReader& reader)
{
    if (is_null_next(reader)) {
        QUARNEL_TRY(json::json_read_null(reader));
        return false;
    }
    return json::json_read_bool(reader);
}

// `visit` over an object's members, or nothing for null.
template <class Visit>
JsonResult<void> object_or_null(JsonReader& reader, Visit&& visit)
{
    // GraphQL answers null where an object does not exist, such as the check rollup of a commit
    // without checks. The caller's defaults then stay as they are.
    if (is_null_next(reader))
        return json::json_read_null(reader);
    return json::json_each_member(reader, std::forward<Visit>(visit));
}

// `each` over an array's elements, or nothing for null.
template <class Each>
JsonResult<void> array_or_null(JsonReader& reader, Each&& each)
{
    if (is_null_next(reader))
        return json::json_read_null(reader);
    QUARNEL_TRY(json::json_begin_array(reader));
    // `each` gets no argument: it must read exactly one element from the shared reader, null
    // elements included. An error in it ends the loop and goes up to the caller.
    while (QUARNEL_TRY(json::json_array_has_next(reader)))
        QUARNEL_TRY(each());
    return {};
}

// {"nodes": [...]} with `each` per element.
template <class Each>
JsonResult<void> nodes_of(JsonReader& reader, Each&& each)
{
    // Other members of the connection, such as `totalCount`, are skipped.
    return object_or_null(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "nodes"))
            return array_or_null(reader, each);
        return json::json_skip_value(reader);
    });
}

// Folds two vocabularies into one state: a CheckRun has a status and a conclusion, a StatusContext
// has a single state, which check_read passes as the conclusion with an empty status. Success and
// skip are decided first, whatever the status says.
CheckState check_state(std::string_view conclusion, std::string_view status)
{
    if (conclusion == "SUCCESS" || conclusion == "NEUTRAL")
        return CheckState::Passed;
    if (conclusion == "SKIPPED" || conclusion == "STALE")
        return CheckState::Skipped;
    // An empty conclusion is a run that has not finished, since null was read as empty. PENDING
    // and EXPECTED are the waiting states of a StatusContext.
    if (conclusion.empty() || conclusion == "PENDING" || conclusion == "EXPECTED")
        return CheckState::Pending;
    // What is left, such as FAILURE, TIMED_OUT or a value not listed here, fails the check if the
    // run is complete or has no status. FAILURE with COMPLETED is Failed; with IN_PROGRESS it is
    // still Pending.
    return status.empty() || status == "COMPLETED" ? CheckState::Failed : CheckState::Pending;
}

// Reads a CheckRun or a StatusContext into the same record by treating `context` as the name,
// `state` as the conclusion and `targetUrl` as the URL. A null node gives an unnamed pending check
// instead of an error.
JsonResult<PullRequestCheck> check_read(JsonReader& reader)
{
    PullRequestCheck check;
    std::string conclusion, status, started, completed;
    if (is_null_next(reader)) {
        QUARNEL_TRY(json::json_read_null(reader));
    } else {
        QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
            auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
            if (is("name") || is("context"))
                check.name = QUARNEL_TRY(text_value(reader));
            else if (is("status"))
                status = QUARNEL_TRY(text_value(reader));
            else if (is("conclusion") || is("state"))
                conclusion = QUARNEL_TRY(text_value(reader));
            else if (is("startedAt"))
                started = QUARNEL_TRY(text_value(reader));
            else if (is("completedAt"))
                completed = QUARNEL_TRY(text_value(reader));
            else if (is("detailsUrl") || is("targetUrl"))
                check.url = QUARNEL_TRY(text_value(reader));
            else if (is("databaseId"))
                check.check_id = QUARNEL_TRY(clamped_value(reader, UINT64_MAX));
            else if (is("checkSuite"))
                return object_or_null(reader, [&](const json::JsonRawStr& suite_key) -> JsonResult<void> {
                    // `databaseId` occurs at two depths: on the check itself it fills check_id,
                    // inside `workflowRun` it fills run_id. The nested callbacks keep them apart.
                    // A StatusContext has neither, so both stay 0.
                    if (!json::json_key_equals(suite_key, "workflowRun"))
                        return json::json_skip_value(reader);
                    return object_or_null(reader, [&](const json::JsonRawStr& run_key) -> JsonResult<void> {
                        if (json::json_key_equals(run_key, "databaseId")) {
                            check.run_id = QUARNEL_TRY(clamped_value(reader, UINT64_MAX));
                            return {};
                        }
                        if (!json::json_key_equals(run_key, "workflow"))
                            return json::json_skip_value(reader);
                        return object_or_null(reader, [&](const json::JsonRawStr& wf_key) -> JsonResult<void> {
                            if (!json::json_key_equals(wf_key, "name"))
                                return json::json_skip_value(reader);
                            check.workflow = QUARNEL_TRY(text_value(reader));
                            return {};
                        });
                    });
                });
            else
                return json::json_skip_value(reader);
            return {};
        }));
    }
    // Must wait until the object has ended, because the status may come before or after the
    // conclusion.
    check.state = check_state(conclusion, status);
    const std::optional<uint64_t> from = text::timestamp_parse_iso(started);
    const std::optional<uint64_t> to = text::timestamp_parse_iso(completed);
    // A missing time gives 0, as for a check still running. An end before the start also gives 0,
    // since the unsigned difference would wrap to a huge number. From 10:00:05 to 10:02:20 gives
    // 135.
    check.duration = from && to && *to >= *from ? *to - *from : 0;
    return check;
}

// GitHub answers a null author when the account is gone; the login is then empty.
JsonResult<std::string> login_of(JsonReader& reader)
{
    std::string login;
    QUARNEL_TRY(object_or_null(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (!json::json_key_equals(key, "login"))
            return json::json_skip_value(reader);
        login = QUARNEL_TRY(text_value(reader));
        return {};
    }));
    return login;
}

// Reads one review thread with the comments that the query returned for it. A null thread gives a
// record of defaults.
JsonResult<ReviewThread> thread_read(JsonReader& reader)
{
    ReviewThread thread;
    uint32_t line = 0, original = 0;
    QUARNEL_TRY(object_or_null(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("id"))
            thread.id = QUARNEL_TRY(text_value(reader));
        else if (is("path"))
            thread.path = QUARNEL_TRY(text_value(reader));
        else if (is("line"))
            line = QUARNEL_TRY(u32_value(reader));
        else if (is("originalLine"))
            original = QUARNEL_TRY(u32_value(reader));
        else if (is("isResolved"))
            thread.resolved = QUARNEL_TRY(bool_value(reader));
        else if (is("comments"))
            return object_or_null(reader, [&](const json::JsonRawStr& ckey) -> JsonResult<void> {
                if (json::json_key_equals(ckey, "totalCount")) {
                    // The full count on GitHub, which can exceed comments.size(): a thread of 14
                    // comments yields 14 here and 10 stored comments.
                    thread.comment_count = QUARNEL_TRY(u32_value(reader));
                    return {};
                }
                if (!json::json_key_equals(ckey, "nodes"))
                    return json::json_skip_value(reader);
                return array_or_null(reader, [&]() -> JsonResult<void> {
                    ReviewComment comment;
                    std::string hunk;
                    QUARNEL_TRY(object_or_null(reader, [&](const json::JsonRawStr& k) -> JsonResult<void> {
                        if (json::json_key_equals(k, "author"))
                            comment.author = QUARNEL_TRY(login_of(reader));
                        else if (json::json_key_equals(k, "body"))
                            comment.body = QUARNEL_TRY(text_value(reader));
                        else if (json::json_key_equals(k, "diffHunk"))
                            hunk = QUARNEL_TRY(text_value(reader));
                        else
                            return json::json_skip_value(reader);
                        return {};
                    }));
                    // The diff hunk is kept once per thread, from the first comment that has one;
                    // the hunks of later comments are dropped.
                    if (thread.hunk.empty())
                        thread.hunk = hunk;
                    thread.comments.push_back(std::move(comment));
                    return {};
                });
            });
        else
            return json::json_skip_value(reader);
        return {};
    }));
    // GitHub gives no current line once the commented code has changed, and null was read as 0.
    // With `line` null and `originalLine` 42 the thread shows 42; with both null it stays 0.
    thread.line = line != 0 ? line : original;
    return thread;
}

// Expects an object; pr_or_null handles null beforehand. The merge_methods stay empty here because
// they depend on repository fields outside this object, and pr_answer_decode fills them in.
JsonResult<PullRequestStatus> pull_request_read(JsonReader& reader)
{
    PullRequestStatus pr;
    std::string state, decision;
    bool draft = false;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        // The two helpers assign a field after a successful read and otherwise return the error,
        // which ends the decode.
        auto text_into = [&](std::string& field) -> JsonResult<void> {
            field = QUARNEL_TRY(text_value(reader));
            return {};
        };
        auto u32_into = [&](uint32_t& field) -> JsonResult<void> {
            field = QUARNEL_TRY(u32_value(reader));
            return {};
        };
        if (is("title"))
            return text_into(pr.title);
        if (is("url"))
            return text_into(pr.url);
        if (is("headRefName"))
            return text_into(pr.head_branch);
        if (is("headRefOid"))
            return text_into(pr.head_commit);
        if (is("baseRefName"))
            return text_into(pr.base_branch);
        if (is("mergeable"))
            return text_into(pr.mergeable);
        if (is("body"))
            return text_into(pr.body);
        if (is("state"))
            return text_into(state);
        if (is("reviewDecision"))
            return text_into(decision);
        if (is("number"))
            return u32_into(pr.number);
        if (is("additions"))
            return u32_into(pr.additions);
        if (is("deletions"))
            return u32_into(pr.deletions);
        if (is("changedFiles"))
            return u32_into(pr.changed_files);
        if (is("isDraft")) {
            draft = QUARNEL_TRY(bool_value(reader));
            return {};
        }
        if (is("author")) {
            pr.author = QUARNEL_TRY(login_of(reader));
            return {};
        }
        // Checks are appended for every commit node, so the query's `last:1` is what keeps those
        // of older commits out. A null at any level down to `contexts` leaves the list empty.
        if (is("commits"))
            return nodes_of(reader, [&]() -> JsonResult<void> {
                return object_or_null(reader, [&](const json::JsonRawStr& k1) -> JsonResult<void> {
                    if (!json::json_key_equals(k1, "commit"))
                        return json::json_skip_value(reader);
                    return object_or_null(reader, [&](const json::JsonRawStr& k2) -> JsonResult<void> {
                        if (!json::json_key_equals(k2, "statusCheckRollup"))
                            return json::json_skip_value(reader);
                        return object_or_null(reader, [&](const json::JsonRawStr& k3) -> JsonResult<void> {
                            if (!json::json_key_equals(k3, "contexts"))
                                return json::json_skip_value(reader);
                            return nodes_of(reader, [&]() -> JsonResult<void> {
                                pr.checks.push_back(QUARNEL_TRY(check_read(reader)));
                                return {};
                            });
                        });
                    });
                });
            });
        if (is("reviewThreads"))
            return nodes_of(reader, [&]() -> JsonResult<void> {
                pr.review_threads.push_back(QUARNEL_TRY(thread_read(reader)));
                return {};
            });
        return json::json_skip_value(reader);
    }));
    // Merged and closed go before draft, so a draft that was closed shows as Closed. An unknown or
    // missing state falls through to Draft or Open.
    pr.state = state == "MERGED"   ? PullRequestState::Merged
               : state == "CLOSED" ? PullRequestState::Closed
               : draft             ? PullRequestState::Draft
                                   : PullRequestState::Open;
    // Null, the answer when no review is needed or given, ends up as None, and so does an unknown
    // word.
    pr.review_decision = decision == "APPROVED"            ? ReviewDecision::Approved
                         : decision == "CHANGES_REQUESTED" ? ReviewDecision::ChangesRequested
                         : decision == "REVIEW_REQUIRED"   ? ReviewDecision::ReviewRequired
                                                           : ReviewDecision::None;
    // Sorts by the numeric value of CheckState, so reordering that enum reorders the list. Being
    // stable, it keeps GitHub's order within a state: Passed A, Failed B, Passed C become B, A, C.
    std::ranges::stable_sort(pr.checks, {}, [](const PullRequestCheck& c) { return uint8_t(c.state); });
    // False sorts before true, which puts the unresolved threads first.
    std::ranges::stable_sort(pr.review_threads, {}, [](const ReviewThread& t) { return t.resolved; });
    return pr;
}

// Gathers what the callbacks find at different depths. The merge flags may arrive before or after
// the pull request, so they are joined with it after the pass.
struct AnswerState {
    std::optional<PullRequestStatus> pr;
    std::vector<std::string> errors;
    bool squash = false, merge = false, rebase = false;
    std::string default_method;
};

JsonResult<void> pr_or_null(JsonReader& reader, AnswerState& state, bool keep)
{
    if (is_null_next(reader))
        return json::json_read_null(reader);
    // An error inside the object returns here, before `state.pr` is set, so a half-read pull
    // request is never kept.
    PullRequestStatus pr = QUARNEL_TRY(pull_request_read(reader));
    // With `keep` false the object has still been read in full, which the reader needs to reach
    // the next element.
    if (keep && !state.pr)
        state.pr = std::move(pr);
    return {};
}

// Collects errors and data alike, because a GraphQL answer can carry both; pr_answer_decode weighs
// them against each other.
JsonResult<void> answer_read(JsonReader& reader, AnswerState& state)
{
    if (is_null_next(reader))
        return json::json_read_null(reader);
    return json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (json::json_key_equals(key, "errors"))
            return array_or_null(reader, [&]() -> JsonResult<void> {
                std::string message;
                QUARNEL_TRY(object_or_null(reader, [&](const json::JsonRawStr& k) -> JsonResult<void> {
                    if (!json::json_key_equals(k, "message"))
                        return json::json_skip_value(reader);
                    message = QUARNEL_TRY(text_value(reader));
                    return {};
                }));
                // An error without a message is stored as an empty text, so that it still counts
                // as an error.
                state.errors.push_back(std::move(message));
                return {};
            });
        if (!json::json_key_equals(key, "data"))
            return json::json_skip_value(reader);
        return object_or_null(reader, [&](const json::JsonRawStr& dkey) -> JsonResult<void> {
            if (!json::json_key_equals(dkey, "repository"))
                return json::json_skip_value(reader);
            return object_or_null(reader, [&](const json::JsonRawStr& rkey) -> JsonResult<void> {
                auto is = [&](std::string_view name) { return json::json_key_equals(rkey, name); };
                if (is("pullRequest"))
                    return pr_or_null(reader, state, true);
                if (is("pullRequests")) {
                    bool first = true;
                    return nodes_of(reader, [&]() -> JsonResult<void> {
                        // Just the first node is kept. A null first node also clears `first`, so
                        // the node after it is not taken in its place.
                        QUARNEL_TRY(pr_or_null(reader, state, first));
                        first = false;
                        return {};
                    });
                }
                if (is("mergeCommitAllowed"))
                    state.merge = QUARNEL_TRY(bool_value(reader));
                else if (is("squashMergeAllowed"))
                    state.squash = QUARNEL_TRY(bool_value(reader));
                else if (is("rebaseMergeAllowed"))
                    state.rebase = QUARNEL_TRY(bool_value(reader));
                else if (is("viewerDefaultMergeMethod"))
                    state.default_method = QUARNEL_TRY(text_value(reader));
                else
                    return json::json_skip_value(reader);
                return {};
            });
        });
    });
}

// Lists the methods that the repository allows, in the order squash, merge, rebase, with the
// viewer's default moved to the front. The list is empty when none is allowed.
std::vector<MergeMethod> merge_methods(const AnswerState& state)
{
    std::vector<MergeMethod> methods;
    if (state.squash)
        methods.push_back(MergeMethod::Squash);
    if (state.merge)
        methods.push_back(MergeMethod::Merge);
    if (state.rebase)
        methods.push_back(MergeMethod::Rebase);
    std::optional<MergeMethod> preferred;
    if (state.default_method == "MERGE")
        preferred = MergeMethod::Merge;
    else if (state.default_method == "SQUASH")
        preferred = MergeMethod::Squash;
    else if (state.default_method == "REBASE")
        preferred = MergeMethod::Rebase;
    // A default that the repository does not allow is not found and changes nothing. Otherwise the
    // rotation moves that one entry and keeps the order of the rest: with REBASE, squash, merge,
    // rebase become rebase, squash, merge.
    if (preferred)
        if (auto it = std::ranges::find(methods, *preferred); it != methods.end())
            std::rotate(methods.begin(), it, it + 1);
    return methods;
}

} // namespace

std::vector<std::string> gh_pr_query_args(const PullRequestSelector& selector)
{
    // gh itself replaces `{owner}` and `{repo}`, by default from the repository of the directory
    // it runs in, so the command belongs in the checkout.
    std::vector<std::string> args = {"api", "graphql", "-F", "owner={owner}", "-F", "repo={repo}"};
    std::string query;
    if (const PrByNumber* number = std::get_if<PrByNumber>(&selector)) {
        // `-F` converts digits to a JSON number, which the query's `Int!` demands; `-f` would send
        // a string.
        args.insert(args.end(), {"-F", "number=" + std::to_string(number->number)});
        query = HEAD_NUMBER;
    } else {
        const PrByBranch* branch = std::get_if<PrByBranch>(&selector);
        // `-f` sends the text unchanged. With `-F` a branch named 123 or true would turn into a
        // number or a boolean and no longer match `String!`.
        args.insert(args.end(), {"-f", "branch=" + (branch ? branch->branch : std::string())});
        query = HEAD_BRANCH;
    }
    // Both heads spread P, and GraphQL needs its definition in the same document.
    query += FRAGMENT;
    args.insert(args.end(), {"-f", "query=" + query});
    return args;
}

// Decides by precedence: a pull request that was read, then GitHub's own errors, then a failure of
// the decoder, and last the finding that there is none.
PrAnswer pr_answer_decode(std::string_view answer)
{
    JsonReader reader(answer);
    AnswerState state;
    // The result is kept instead of returned at once, because `state` may already hold a usable
    // pull request or error messages when the reader fails.
    const JsonResult<void> read = answer_read(reader, state);
    // A pull request wins even if errors came with it or the text broke off behind it. Merge
    // settings that had not been read by then count as not allowed.
    if (state.pr) {
        state.pr->merge_methods = merge_methods(state);
        return std::move(*state.pr);
    }
    // These explain more than a decode error would, so they go first. Two messages A and B give
    // "A; B".
    if (!state.errors.empty()) {
        std::string joined = state.errors.front();
        for (size_t i = 1; i < state.errors.size(); ++i)
            joined += "; " + state.errors[i];
        return PrAnswerFailure{joined};
    }
    // Also reached when a value has an unexpected type, for instance 1.5 for `additions`; the
    // offset is then where that number starts.
    if (!read)
        return PrAnswerFailure{"GitHub's answer is not JSON at byte " + std::to_string(read.error().offset)};
    // The answer was read to its end without errors and held no pull request, as with an empty
    // `nodes` list.
    return NoPullRequest{};
}

} // namespace quarnel::tools::git
