// tools/linear/request.cpp: the `/linear` request's refusals, its thread and its runner.
#include "tools/linear/request.h"

#include <vector>

#include "platform/thread_start.h"
#include "state/lang/lang.h"
#include "text/white_space.h"
#include "tools/linear/branches.h"
#include "tools/linear/command.h"
#include "tools/linear/queries.h"
#include "tools/linear/roadmap.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

namespace {

// Answers a `/linear` request of a session. linear_request_start refuses what cannot run, then
// moves the request onto a detached thread, where linear_slash_run picks the verb and its reply
// goes to the callback. Verbs are tried in a fixed order: roadmap, then use and start, then the
// autopilot verbs, then the plain command verbs, with a search for words that match nothing.
// Failures become replies with the error flag set and the message as text. Nothing is kept between
// requests.
constexpr size_t LINEAR_THREAD_STACK = 8 * 1024 * 1024;

// Words end at a space, tab or newline, but the trim between them takes off all Unicode white
// space, so a no-break space inside a word stays part of it. Trimming before each scan also means
// the scan takes at least one character, which ends the loop and keeps empty words out. Quotes do
// not group words.
std::vector<std::string> request_words(std::string_view words)
{
    std::vector<std::string> out;
    std::string_view rest = text::trim_unicode_white_space(words);
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n')
            ++end;
        out.emplace_back(rest.substr(0, end));
        rest = text::trim_unicode_white_space(rest.substr(end));
    }
    return out;
}

// A structured answer for the UI.
LinearReply structured(AutopilotReply reply)
{
    return {false, {}, std::make_shared<const AutopilotAnswer>(AutopilotAnswer{std::move(reply)}), true};
}

// The board view number tells the UI which list this is: 0 for mine, list and search, 1 for a
// team, 2 for a project, 3 for the roadmap.
LinearReply list_reply(Result<IssueListView> view, uint8_t board_view)
{
    if (!view)
        return {true, view.error().message()};
    return structured(LinearIssueList{std::move(*view), board_view});
}

// The issue an issue verb works on: the one named, else the session's, else the one the
// working copy's branch names.
Result<std::string> issue_reference(std::string_view verb, const std::vector<std::string>& args,
                                    const std::optional<std::string>& attached, const std::string& directory)
{
    if (!args.empty())
        return args.front();
    // An attached issue that is an empty string counts as none, so the branch still gets its turn.
    if (attached && !attached->empty())
        return *attached;
    if (std::optional<std::string> key = git_branch_issue_key(directory))
        return std::move(*key);
    return std::unexpected(Error::invalid(state::translate_filled(
        "{} takes an issue: /linear {} ENG-123 (none is the session's, the branch names none)", {verb, verb})));
}

} // namespace

LinearReply linear_roadmap_request(LinearClient& client, std::string_view text, const std::vector<std::string>& words)
{
    // `words` decides the action, `text` supplies the plan. Any first word other than apply or
    // preview is left in `words` for the roadmap list.
    if (words.empty() || (words.front() != "apply" && words.front() != "preview"))
        return list_reply(linear_group_view(client, "roadmap", words), 3);
    const std::string& action = words.front();
    // The plan is what follows the two words in the text as typed, so JSON keeps its spacing.
    auto after = [](std::string_view rest, std::string_view word) {
        rest = text::trim_unicode_white_space_start(rest);
        return rest.starts_with(word) ? text::trim_unicode_white_space_start(rest.substr(word.size())) : std::string_view();
    };
    // `text` still begins with "roadmap", so two words are stepped over: `roadmap apply
    // {"project": "A  B"}` leaves `{"project": "A  B"}` with both inner spaces, which joining the
    // split words would lose.
    const std::string_view argument = text::trim_unicode_white_space(after(after(text, "roadmap"), action));
    Result<RoadmapPlan> plan = roadmap_plan_from_arg(argument);
    if (!plan)
        return {true, plan.error().message()};
    if (action == "apply") {
        Result<RoadmapApplied> applied = roadmap_apply(client, *plan, nullptr);
        if (!applied)
            return {true, applied.error().message()};
        return {false, roadmap_applied_render(*applied)};
    }
    Result<std::string> preview = roadmap_preview(*plan);
    if (!preview)
        return {true, preview.error().message()};
    LinearRoadmapPreview out;
    out.title = plan->project.empty() ? state::translate_filled("roadmap preview", {})
                                      : state::translate_filled("roadmap \xC2\xB7 {}", {plan->project});
    out.preview = std::move(*preview);
    // The JSON is written from the parsed plan, not copied from the argument, so it holds the plan
    // itself even when the argument was a `--file` path.
    out.plan_json = roadmap_plan_to_json(*plan);
    return {false, {}, std::make_shared<const AutopilotAnswer>(AutopilotAnswer{std::move(out)}), true};
}

LinearReply linear_slash_run(LinearClient& client, std::string_view words, const std::string& directory, bool,
                             const std::optional<std::string>& attached)
{
    std::vector<std::string> rest = request_words(words);
    if (!rest.empty() && rest.front() == "roadmap") {
        rest.erase(rest.begin());
        return linear_roadmap_request(client, words, rest);
    }
    if (!rest.empty() && (rest.front() == "use" || rest.front() == "start")) {
        // `start` also switches to the issue's branch and moves it to a started state.
        const bool start = rest.front() == "start";
        // A copy, because the erase below shifts the words and a reference to the first would then
        // name another one.
        const std::string verb = rest.front();
        rest.erase(rest.begin());
        const Result<std::string> reference = issue_reference(verb, rest, attached, directory);
        if (!reference)
            return {true, reference.error().message()};
        auto issue = linear_issue_read(client, *reference, nullptr);
        if (!issue)
            return {true, issue.error().message()};
        const Result<bool> startable = linear_state_type_startable(issue->issue.state_type);
        LinearTake take;
        take.identifier = issue->issue.identifier;
        if (start) {
            const std::string& id = take.identifier;
            // Checked before the branch is touched, so a refused start leaves both the working
            // copy and the Linear state as they were.
            if (!startable)
                return {true, state::translate_filled(
                                  "{} is {}: start does not reopen it \xE2\x80\x94 quarnel linear state {} started does",
                                  {id, issue->issue.state_name, id})};
            std::string branch;
            if (issue->branch_name.empty()) {
                branch = state::translate_filled("Linear names no branch for {}, the branch is left as is", {id});
            } else {
                // The switch comes before the state change: if it fails, the reply is an error and
                // the issue has not been moved in Linear.
                Result<std::string> switched = git_switch_to_issue_branch(*issue, directory);
                if (!switched)
                    return {true, switched.error().message()};
                branch = std::move(*switched);
            }
            // From here the branch may already be switched, so a failed move is no error reply:
            // the message reports the branch and the failure together. An empty result means the
            // issue stays in its state, and the note then carries the state read earlier.
            Result<std::optional<LinearIssue>> moved = linear_issue_start(client, *issue);
            take.note = linear_take_note(*issue, moved && *moved ? std::string_view((*moved)->state_name)
                                                                 : std::string_view(issue->issue.state_name),
                                         issue->branch_name);
            take.message = !moved ? state::translate_filled("{}; the state did not move: {}", {branch, moved.error().message()})
                : *moved          ? state::translate_filled("{}; {} moved to {}", {branch, id, (*moved)->state_name})
                                  : state::translate_filled("{}; {} stays {}", {branch, id, issue->issue.state_name});
            return {false, {}, std::make_shared<const AutopilotAnswer>(AutopilotAnswer{std::move(take)}), true};
        }
        take.note = linear_take_note(*issue, issue->issue.state_name, {});
        // `startable` may hold a failure here, which `use` does not refuse; it only drops the hint
        // about `/linear start`.
        take.message = startable && *startable
            ? state::translate_filled("{} is the session's issue ({} \xE2\x80\x94 /linear start {} takes it up)",
                                      {take.identifier, issue->issue.state_name, take.identifier})
            : state::translate_filled("{} is the session's issue ({})", {take.identifier, issue->issue.state_name});
        return {false, {}, std::make_shared<const AutopilotAnswer>(AutopilotAnswer{std::move(take)}), true};
    }
    if (!rest.empty() && linear_autopilot_verb(rest.front())) {
        const std::string verb = rest.front();
        rest.erase(rest.begin());
        Result<AutopilotReply> answer = linear_autopilot_command(client, verb, words, rest, directory);
        // The last member stays true on failure, which tells a failed autopilot request from other
        // failed requests.
        if (!answer)
            return {true, answer.error().message(), nullptr, true};
        return {false, {}, std::make_shared<const AutopilotAnswer>(AutopilotAnswer{std::move(*answer)}), true};
    }
    // With no words the verb is "mine". `ENG-123` alone becomes "show", while `ENG-123 login` or
    // `fix login` becomes "search"; in those two cases no word is removed, so the reference or the
    // whole query reaches the command.
    std::string verb = "mine";
    if (!rest.empty()) {
        if (linear_verb_known(rest.front())) {
            verb = rest.front();
            rest.erase(rest.begin());
        } else if (rest.size() == 1 && linear_parse_issue_ref(rest.front())) {
            verb = "show";
        } else {
            verb = "search";
        }
    }
    // These verbs accept a missing issue; filling it in here means the command below receives an
    // explicit one.
    if ((verb == "show" || verb == "open" || verb == "branch") && rest.empty()) {
        Result<std::string> reference = issue_reference(verb, rest, attached, directory);
        if (!reference)
            return {true, reference.error().message()};
        rest.push_back(std::move(*reference));
    }
    // Words that do not begin with an issue are a comment on the session's issue.
    if (verb == "comment" && !rest.empty() && !linear_parse_issue_ref(rest.front())) {
        if (!attached || attached->empty())
            return {true, state::translate_filled("comment takes an issue: /linear comment ENG-123 \xE2\x80\xA6 (none is "
                                                  "the session's; /linear use ENG-123 takes one in)",
                                                  {})};
        rest.insert(rest.begin(), *attached);
    }
    // The lists go to the board, one issue whole and the projects to the Linear sheet, every
    // other answer is a notice.
    if (verb == "mine" || verb == "list" || verb == "search")
        return list_reply(linear_my_or_search_view(client, verb, rest), 0);
    if (verb == "team" || verb == "project")
        return list_reply(linear_group_view(client, verb, rest), verb == "team" ? 1 : 2);
    Result<std::string> answer = linear_command_run(client, verb, rest, false);
    if (!answer)
        return {true, answer.error().message()};
    if (verb == "show" || verb == "projects")
        return structured(LinearSheetText{std::move(*answer)});
    return {false, std::move(*answer)};
}

Result<void> linear_request_start(const LinearRequestHook& hook, std::string_view words,
                                  std::optional<std::string> attached, LinearReplyFn done)
{
    const std::vector<std::string> split = request_words(words);
    if (!split.empty() && split.front() == "auto")
        return std::unexpected(Error::invalid(state::translate_filled(
            "Linear auto is only available in an interactive session with an attached issue.", {})));
    // A missing client, missing credentials and a blank token all end in the same refusal, before
    // a thread is started. The check also guarantees that the client dereferenced on the thread is
    // not null.
    const std::optional<LinearAuth> auth = hook.client ? linear_client_auth(*hook.client) : std::nullopt;
    if (!auth || text::trim_unicode_white_space(auth->token).empty())
        return std::unexpected(Error::invalid(state::translate_filled(
            "linear: no API key: set LINEAR_API_KEY or sign in with `quarnel login linear`", {})));
    // Linear's answers are read in place: a thread of the usual stack.
    return platform::thread_start_detached(
        "linear", LINEAR_THREAD_STACK,
        [client = hook.client, text = std::string(words), directory = hook.directory, flag = hook.flag,
         attached = std::move(attached), done = std::move(done)] {
            done(linear_slash_run(*client, text, directory, flag, attached));
        });
}

} // namespace quarnel::tools::linear
