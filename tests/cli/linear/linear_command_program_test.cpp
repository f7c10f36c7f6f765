// `quarnel linear` as a person runs it, against a Linear GraphQL stand-in on loopback
// (graphql_standin.py): what goes over the wire (headers, variables, the rate-limit resend), the
// verbs' output and exit codes, roadmap preview and apply, and the branch of `start`.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/linear_standin.h"

#include <gtest/gtest.h>
#include <map>

namespace quarnel::test {
namespace {

// An issue of the stand-in's workspace, as its script writes it.
const std::string ISSUE_42 =
    R"({"id":"issue-42","identifier":"ENG-42","title":"Crash on paste","description":"Steps: paste.",)"
    R"("stateId":"st-todo","branchName":"ann/eng-42-crash-on-paste","priority":2,"assignee":"Ann",)"
    R"("comments":[{"body":"seen it","createdAt":"2026-01-02","user":{"name":"Bob"}}]})";

// Shared by the preview and the apply tests, so a change here changes the expected text of both.
// `ui` names its milestone as `beta` while the plan declares `Beta`; both tests expect the two to
// match. `docs` has a parent and no milestone of its own: the preview nests it under `api`, and
// apply sends it with a parent id and without a milestone id.
const std::string EXAMPLE_PLAN =
    R"({"project":"Q3 launch","project_description":"Ship it","milestones":[{"name":"Beta","target_date":"2026-09-01"}],)"
    R"("issues":[{"key":"api","title":"Build API","milestone":"Beta","priority":2,"blocks":["ui"]},)"
    R"({"key":"ui","title":"Build UI","milestone":"beta"},{"key":"docs","title":"Write docs","parent":"api"}]})";

struct LinearHome : OneshotHome {
    // `words` is taken by value because the verb is put in front of it. The default key has the
    // API-key form, which is expected on the wire as it stands; a `lin_oauth_` key is expected
    // behind `Bearer`.
    ProgramOutput linear(const LinearStandin& standin, std::vector<std::string> words,
                         const std::string& key = "lin_api_TEST") const
    {
        // Callers pass only what follows `linear`, so an empty list runs the bare command.
        words.insert(words.begin(), "linear");
        return quarnel(words, {{"LINEAR_API_KEY", key}, {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}});
    }
};

TEST(LinearCommand, HelpUsageAndPreviewSendNothing)
{
    LinearStandin standin;
    LinearHome home;
    // Kept as the reference text: the `-h` and `help` forms are compared with it, and the answer
    // to an unknown flag must contain it whole.
    const ProgramOutput help = home.linear(standin, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("quarnel linear — the Linear workspace's issues by hand")) << help.out;
    EXPECT_NE(help.out.find("  --json               mine, search and show as JSON\n"), std::string::npos);
    EXPECT_EQ(home.linear(standin, {"mine", "-h"}).out, help.out);
    EXPECT_EQ(home.linear(standin, {"help"}).out, help.out);

    // An unknown flag is a usage error: exit code 2, the help on stderr and nothing on stdout. The
    // refused words further down get exit code 1 and a single line without the help.
    const ProgramOutput unknown = home.linear(standin, {"-x"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "quarnel linear: no such command `-x`\n\n" + help.out + "\n");

    // The tree follows parents, not the order of the plan: `docs` comes last in the JSON but is
    // printed under `api`, before `ui`. Priority 2 reads as High, an issue without a priority
    // shows none, and the count of 3 issues includes the sub-issue.
    const ProgramOutput preview = home.linear(standin, {"roadmap", "preview", EXAMPLE_PLAN});
    EXPECT_EQ(preview.exit_code, 0) << preview.err;
    EXPECT_EQ(preview.out, "Project: Q3 launch (default team)\n"
                           "  Ship it\n"
                           "\n"
                           "Milestone: Beta (2026-09-01)\n"
                           "  • [api] Build API (High) → blocks ui\n"
                           "    └─ [docs] Write docs\n"
                           "  • [ui] Build UI\n"
                           "\n"
                           "Summary: 1 project, 1 milestones, 3 issues, 1 blocks links\n");
    // The same plan read from a file must give the same bytes, so the way a plan arrives may not
    // show in the preview.
    oneshot_write_file(home.dir / "plan.json", EXAMPLE_PLAN);
    EXPECT_EQ(home.linear(standin, {"roadmap", "preview", "--file", (home.dir / "plan.json").string()}).out, preview.out);

    // A and B block each other. D is in no loop itself but has B as its parent, so it can't be
    // placed either and is named with them; C depends on nothing and is left out. A parent
    // therefore counts as a dependency, just as a `blocks` link does.
    const ProgramOutput cycle = home.linear(
        standin, {"roadmap", "preview",
                  R"({"project":"x","issues":[{"key":"A","title":"a","blocks":["B"]},{"key":"B","title":"b","blocks":["A"]},)"
                  R"({"key":"C","title":"c"},{"key":"D","title":"d","parent":"B"}]})"});
    EXPECT_EQ(cycle.exit_code, 1);
    EXPECT_EQ(cycle.err, "quarnel linear: roadmap: dependency cycle involving A, B, D\n");

    // The flag is the last word, so there is no path to take; the message must say so and not
    // complain about a missing plan.
    const ProgramOutput no_file = home.linear(standin, {"roadmap", "apply", "--file"});
    EXPECT_EQ(no_file.err, "quarnel linear: --file takes a JSON file path\n");
    for (const std::string word : {"run", "autopilot-begin"}) {
        const ProgramOutput refused = home.linear(standin, {word});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(refused.err, "quarnel linear: no such command `" + word + "`\n");
    }
    // The priority word is checked before the issue is looked up: ENG-1 is never asked for, as the
    // empty log below confirms.
    const ProgramOutput bad_priority = home.linear(standin, {"priority", "ENG-1", "soon"});
    EXPECT_EQ(bad_priority.err,
              "quarnel linear: priority `soon` is none of urgent, high, medium, low, none (or 0-4)\n");
    EXPECT_EQ(home.linear(standin, {"auto"}).err,
              "quarnel linear: Linear auto is only available in an interactive session with an attached issue.\n");
    // Has to stay the last check, since the log covers just the runs made before it is read.
    EXPECT_EQ(standin.log(), "") << "none of these may reach Linear";
}

TEST(LinearCommand, ShowJsonSendsTheKeyAndTheVariablesAndWaitsOutANearRateLimit)
{
    // `nth` 1 makes the first `issue` request fail with status 429 and a reset 1500 ms ahead. The
    // second request gets the issue, so exit code 0 below already means that the command asked
    // again by itself.
    LinearStandin standin(R"({"workspace":{"issues":[)" + ISSUE_42 + R"(]},)"
                          R"("faults":[{"op":"issue","nth":1,"status":429,"reset_in_ms":1500,)"
                          R"("headers":[["x-ratelimit-requests-remaining","0"]],"body":{}}]})");
    LinearHome home;
    // `--json` stands before the verb and the issue is typed in lower case; the requests checked
    // below carry `ENG-42`, so the case is settled before sending.
    const ProgramOutput shown = home.linear(standin, {"--json", "show", "eng-42"});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    // `show` gives the branch, the description and the comments, but neither priority nor
    // assignee. The JSON of `mine` carries those two instead, so the two shapes are pinned
    // separately.
    EXPECT_EQ(shown.out, R"({"identifier":"ENG-42","title":"Crash on paste","state":"Todo",)"
                         R"("url":"https://linear.example/ENG-42","branch":"ann/eng-42-crash-on-paste",)"
                         R"("description":"Steps: paste.","comments":[{"author":"Bob","at":"2026-01-02","body":"seen it"}]})"
                         "\n");
    // Two equal entries: the resend repeats the operation, the headers and the variables
    // unchanged. An API key goes into the authorization header bare, with no scheme before it.
    EXPECT_EQ(standin.reads("[(r['op'], r['headers']['authorization'], r['headers']['content-type'], r['variables']) "
                            "for r in rs]"),
              R"([["issue", "lin_api_TEST", "application/json", {"id": "ENG-42"}], )"
              R"(["issue", "lin_api_TEST", "application/json", {"id": "ENG-42"}]])"
              "\n");
    // The resend waited for the window's reset, not a fixed pause.
    EXPECT_EQ(standin.reads("rs[1]['t'] - rs[0]['t'] > 1.0"), "true\n");

    // A sign-in's access token goes as a bearer token; the word form of one issue needs no verb.
    const ProgramOutput oauth = home.linear(standin, {"ENG-42"}, "lin_oauth_abc");
    EXPECT_EQ(oauth.exit_code, 0) << oauth.err;
    EXPECT_TRUE(oauth.out.starts_with("ENG-42 · Crash on paste\n")) << oauth.out;
    // The last entry is read because the log still holds the two requests of the run before.
    // `reads` answers in JSON, hence the quotes inside the expected text.
    EXPECT_EQ(standin.reads("rs[-1]['headers']['authorization']"), "\"Bearer lin_oauth_abc\"\n");
}

// The counterpart of the test above: a reset 1500 ms ahead is waited out, one 9000 ms ahead is
// not. The limit for waiting lies somewhere between the two, and moving it past either value
// breaks one of these tests.
TEST(LinearCommand, ARateLimitFarAheadIsReportedAtOnce)
{
    // The fault is on `issues` and not on `viewer`, because the listing asks for the viewer first
    // and that request has to succeed.
    LinearStandin standin(R"({"faults":[{"op":"issues","nth":1,"status":429,"reset_in_ms":9000,)"
                          R"("headers":[["x-ratelimit-requests-remaining","0"]],"body":{}}]})");
    LinearHome home;
    // No words at all: the bare command goes for the list of issues.
    const ProgramOutput mine = home.linear(standin, {});
    EXPECT_EQ(mine.exit_code, 1);
    // Only the start is compared, since the time left until the reset depends on the clock. The `0
    // left` agrees with the remaining count in the fault's header.
    EXPECT_TRUE(mine.err.starts_with("quarnel linear: linear: rate limit: an API key may ask 2,500 times an hour; 0 left, "
                                     "the window resets in about "))
        << mine.err;
    // A single `issues` entry shows that nothing was sent again.
    EXPECT_EQ(standin.reads("[r['op'] for r in rs]"), "[\"viewer\", \"issues\"]\n");
}

TEST(LinearCommand, ListsAndWritesOfTheVerbs)
{
    LinearStandin standin(R"({"workspace":{"issues":[)" + ISSUE_42 + R"(],)"
                          R"("projects":[{"id":"proj-big","name":"Big Rewrite","milestones":[]}]}})");
    LinearHome home;
    // With `--json` after the verb the list is an array, here of one object, with the priority as
    // a number and the assignee as a name.
    const ProgramOutput listed = home.linear(standin, {"mine", "--json"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, R"([{"identifier":"ENG-42","title":"Crash on paste","state":"Todo",)"
                          R"("url":"https://linear.example/ENG-42","priority":2,"assignee":"Ann",)"
                          R"("updatedAt":"2026-01-01T00:00:00.000Z"}])"
                          "\n");
    // Flags may sit among the title's words. `--project` takes words up to the next flag, giving
    // `Big Rewrite`, while `--priority` takes just `high`; the `B` after it returns to the title,
    // which becomes `A B`.
    const ProgramOutput created = home.linear(standin, {"new", "A", "--project", "Big", "Rewrite", "--priority", "high", "B"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    EXPECT_TRUE(created.out.starts_with("created ENG-101 · Backlog · A B · High")) << created.out;
    // What was typed must be resolved before sending: the project name to `proj-big`, `high` to 2,
    // and no team given to `team-eng`.
    EXPECT_EQ(standin.reads("[r['variables']['input'] for r in rs if r['op'] == 'issueCreate']"),
              R"([{"teamId": "team-eng", "title": "A B", "projectId": "proj-big", "priority": 2}])"
              "\n");

    // `--json` in the middle is taken out and not read as part of the state, so `in review` still
    // finds In Review. The answer of this write stays plain text all the same.
    const ProgramOutput state = home.linear(standin, {"state", "ENG-42", "--json", "in", "review"});
    ASSERT_EQ(state.exit_code, 0) << state.err;
    EXPECT_TRUE(state.out.starts_with("updated ENG-42 · In Review · Crash on paste")) << state.out;
    // The address is typed in another case than a lower-case one and still has to find the user
    // `user-bob`.
    const ProgramOutput assigned = home.linear(standin, {"assign", "ENG-42", "BOB@example.com"});
    ASSERT_EQ(assigned.exit_code, 0) << assigned.err;
    // Each update carries only the field its verb changes, so setting the state can't overwrite
    // the assignee or the reverse. The issue is named by its identifier here, unlike in the
    // comment below.
    EXPECT_EQ(standin.reads("[(r['variables']['id'], r['variables']['input']) for r in rs if r['op'] == 'issueUpdate']"),
              R"([["ENG-42", {"stateId": "st-review"}], ["ENG-42", {"assigneeId": "user-bob"}]])"
              "\n");
    // `None` is looked up as a person's name, and the error repeats it as it was typed.
    const ProgramOutput nobody = home.linear(standin, {"assign", "ENG-42", "None"});
    EXPECT_EQ(nobody.err, "quarnel linear: linear: nobody in the workspace is `None`\n");

    // The words are joined by single spaces into one body. `commentCreate` gets the inner id
    // `issue-42`, so `eng-42` has to be resolved to the issue first.
    const ProgramOutput commented = home.linear(standin, {"comment", "eng-42", "fixed", "it"});
    EXPECT_EQ(commented.out, "commented: https://linear.example/ENG-42#c\n") << commented.err;
    EXPECT_EQ(standin.reads("[r['variables']['input'] for r in rs if r['op'] == 'commentCreate']"),
              R"([{"issueId": "issue-42", "body": "fixed it"}])"
              "\n");
    EXPECT_EQ(home.linear(standin, {"me"}).out, "Ann (ann@example.com) · Example\nteams: ENG (Engineering)\n");
    EXPECT_EQ(home.linear(standin, {"projects", "ENG"}).out, "Big Rewrite [planned]\n  https://linear.example/project/proj-big\n");
    EXPECT_EQ(home.linear(standin, {"search"}).err, "quarnel linear: search takes words: quarnel linear search crash on paste\n");
    // A title of blanks only counts as no title, so an issue can't lose its title this way.
    EXPECT_EQ(home.linear(standin, {"title", "ENG-42", "  "}).err, "quarnel linear: title takes a word after the issue\n");
    // A link that is no https address is printed, never opened.
    const ProgramOutput opened = home.quarnel(
        {"linear", "open", "http://192.0.2.1/x"},
        {{"LINEAR_API_KEY", "lin_api_TEST"}, {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}, {"BROWSER", "/bin/false"}});
    // The link is the whole of stdout, ready to be copied. `BROWSER` is set to a program that does
    // nothing but fail, and the address lies in a range reserved for documentation.
    EXPECT_EQ(opened.out, "http://192.0.2.1/x\n") << opened.err;
    // ENG-101 is the issue that `new` created earlier in this test, so this step can't move above
    // that one.
    const ProgramOutput linked = home.linear(standin, {"blocks", "ENG-42", "ENG-101"});
    EXPECT_EQ(linked.out, "ENG-42 blocks ENG-101 (rel-1)\n") << linked.err;
    EXPECT_EQ(home.linear(standin, {"blocks", "ENG-42"}).err,
              "quarnel linear: blocks takes two issues: quarnel linear blocks ENG-1 ENG-2\n");
}

// What the writes answer is in the UI language, like the rest of the command's texts.
TEST(LinearCommand, TheWritesAnswerInTheUiLanguage)
{
    LinearStandin standin(R"({"workspace":{"issues":[)" + ISSUE_42 + R"(]}})");
    LinearHome home;
    // A helper of its own, because `LinearHome::linear` has no way to pass the language. It
    // captures by reference, which holds as long as it is used inside this test.
    auto russian = [&](std::vector<std::string> words) {
        words.insert(words.begin(), "linear");
        return home.quarnel(words, {{"LINEAR_API_KEY", "lin_api_TEST"},
                                    {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()},
                                    {"QUARNEL_LANG", "ru"}});
    };
    const std::pair<std::vector<std::string>, std::string> rows[] = {
        {{"new", "Fix", "it"}, "\u0441\u043e\u0437\u0434\u0430\u043d\u0430 ENG-"},
        {{"title", "ENG-42", "Crash"}, "\u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u0430 ENG-42 \u00b7 "},
        {{"comment", "ENG-42", "seen"},
         "\u043a\u043e\u043c\u043c\u0435\u043d\u0442\u0430\u0440\u0438\u0439: https://linear.example/ENG-42#c\n"},
        {{"blocks", "ENG-42", "ENG-42"}, "ENG-42 \u0431\u043b\u043e\u043a\u0438\u0440\u0443\u0435\u0442 ENG-42 (rel-1)\n"},
    };
    for (const auto& [words, head] : rows) {
        const ProgramOutput run = russian(words);
        // EXPECT and not ASSERT, so one wrong text doesn't hide the rows after it; the verb in the
        // message tells them apart.
        EXPECT_EQ(run.exit_code, 0) << words.front() << ": " << run.err;
        EXPECT_TRUE(run.out.starts_with(head)) << words.front() << ": " << run.out;
    }
}

// A plan whose sub-issues nest thousands deep is previewed whole, also on a small stack.
TEST(LinearCommand, ADeepChainOfSubIssuesIsPreviewedWhole)
{
    LinearHome home;
    // With the root `k0` the plan holds 3001 issues, and `k3000` lies 3000 levels below it.
    constexpr size_t DEPTH = 3000;
    std::string plan = R"({"project":"p","issues":[{"key":"k0","title":"t"})";
    // Each issue has the one just before it as its parent, which makes one unbroken chain: `k1`
    // under `k0`, `k2` under `k1`, and so on.
    for (size_t i = 1; i <= DEPTH; ++i)
        plan += R"(,{"key":"k)" + std::to_string(i) + R"(","title":"t","parent":"k)" + std::to_string(i - 1) + R"("})";
    plan += "]}";
    // The plan comes to about 133 KB, more than the 128 KiB that Linux usually allows for one
    // argument, so it is handed over as a file.
    oneshot_write_file(home.dir / "deep.json", plan);
    // `ulimit -s` counts in KiB, so the program gets a 1 MiB stack, and recursion once per level
    // could overrun it. The output goes to a file and not into a pipe, because `$?` after a pipe
    // would be the status of `tail`. The last three lines are the deepest issue, a blank line and
    // the summary.
    const ProgramOutput shown = home.shell(
        "ulimit -s 1024 && \"$Q\" linear roadmap preview --file deep.json > preview.txt; echo \"exit $?\"; tail -n 3 preview.txt");
    // A sub-issue at depth d is indented by 2 * (d + 1) spaces: 4 for `docs` in the example plan,
    // 6002 for `k3000` here. The escaped bytes are the UTF-8 form of the branch mark. On failure
    // only the first 2000 bytes of stderr are shown.
    EXPECT_EQ(shown.out, "exit 0\n" + std::string(2 * (DEPTH + 1), ' ') + "\xE2\x94\x94\xE2\x94\x80 [k" + std::to_string(DEPTH)
                             + "] t\n\nSummary: 1 project, 0 milestones, " + std::to_string(DEPTH + 1)
                             + " issues, 0 blocks links\n")
        << shown.err.substr(0, 2000);
}

// Titles come from whoever writes in the workspace: a terminal is shown their escape sequences
// harmlessly (a clipboard write, a cleared screen); a pipe gets the text as it is.
TEST(LinearCommand, AnIssuesEscapeSequencesReachATerminalHarmlessly)
{
    LinearStandin standin(R"({"workspace":{"issues":[{"id":"issue-7","identifier":"ENG-7",)"
                          R"("title":"Fix \u001b]52;c;eA==\u0007 \u001b[2Jnow","stateId":"st-todo","priority":2}]}})");
    LinearHome home;
    // Kept as a map because both runs go through the shell, where the output can be piped;
    // `linear` could not do that.
    const std::map<std::string, std::string> env{{"LINEAR_API_KEY", "lin_api_TEST"},
                                                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    // `od -c` prints each byte by itself, with ESC as 033 and BEL as `\a`. `tr` then squeezes
    // blanks and newlines to one space, so neither the line width of `od` nor the spaces in the
    // title matter to the search.
    const ProgramOutput piped = home.shell("\"$Q\" linear show ENG-7 | od -An -c | tr -s ' \\n' ' '", env);
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_NE(piped.out.find("F i x 033 ] 5 2 ; c ; e A = = \\a 033 [ 2 J n o w"), std::string::npos) << piped.out;

    // `script` gives the command a terminal for its output and copies what it wrote.
    const ProgramOutput shown =
        home.shell("script -qec '\"$Q\" linear show ENG-7' /dev/null | od -An -c | tr -s ' \\n' ' '", env);
    // The `-e` option makes `script` return the command's own exit code; without it this check
    // would say nothing about the command.
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    // No ESC may appear anywhere, so this also fails if the command adds styling of its own to
    // this output.
    EXPECT_EQ(shown.out.find("033"), std::string::npos) << shown.out;
    // The control characters stay visible in caret form: ESC becomes `^[` and BEL becomes `^G`.
    // The rest of each sequence is kept as ordinary text.
    EXPECT_NE(shown.out.find("F i x ^ [ ] 5 2 ; c ; e A = = ^ G ^ [ [ 2 J n o w"), std::string::npos) << shown.out;
}

// The HTTP status is 200 and the refusal is only in the body, so `success` has to be read before
// an issue is reported.
TEST(LinearCommand, ACreateLinearRefusesIsNoCreatedIssue)
{
    LinearStandin standin(R"({"faults":[{"op":"issueCreate","nth":1,"status":200,)"
                          R"("body":{"data":{"issueCreate":{"success":false,"issue":null}}}}]})");
    LinearHome home;
    // `--team` is the last word and has no value after it, so it stays in the title, as the
    // request below shows.
    const ProgramOutput created = home.linear(standin, {"new", "Fix", "--team"});
    EXPECT_EQ(created.exit_code, 1);
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(created.err, "quarnel linear: linear: the issue was not created\n");
    EXPECT_EQ(standin.reads("[r['variables']['input']['title'] for r in rs if r['op'] == 'issueCreate']"),
              "[\"Fix --team\"]\n");
}

TEST(LinearCommand, RoadmapApplyWritesInOrderAndStopsAtARefusedCreate)
{
    {
        // An empty workspace: the listing of projects finds no `Q3 launch`, so apply has to create
        // it.
        LinearStandin standin;
        LinearHome home;
        const ProgramOutput applied = home.linear(standin, {"roadmap", "apply", EXAMPLE_PLAN});
        ASSERT_EQ(applied.exit_code, 0) << applied.err;
        EXPECT_EQ(applied.out, "project (created): Q3 launch [proj-1]\n"
                               "  https://linear.example/project/proj-1\n"
                               "milestones (1):\n"
                               "  - Beta [ms-1]\n"
                               "issues (3):\n"
                               "  - [api] ENG-100 · Backlog · Build API (https://linear.example/ENG-100)\n"
                               "  - [ui] ENG-101 · Backlog · Build UI (https://linear.example/ENG-101)\n"
                               "  - [docs] ENG-102 · Backlog · Write docs (https://linear.example/ENG-102)\n"
                               "blocks relations: 1\n");
        // The order follows the ids: the milestone needs the project's, the issues need both,
        // `docs` needs its parent's, and the link needs those of `api` and `ui`. Links therefore
        // come after all the issues.
        EXPECT_EQ(standin.reads("[r['op'] for r in rs]"),
                  R"(["viewer", "projects", "projectCreate", "projectMilestoneCreate", "issueCreate", "issueCreate", )"
                  R"("issueCreate", "issueRelationCreate"])"
                  "\n");
        // `ui` gets `ms-1` although the plan spells its milestone in lower case. `docs` gets no
        // milestone, even though the preview shows it under Beta.
        EXPECT_EQ(standin.reads("[r['variables']['input'] for r in rs if r['op'] != 'viewer' and r['op'] != 'projects']"),
                  R"([{"name": "Q3 launch", "teamIds": ["team-eng"], "description": "Ship it"}, )"
                  R"({"projectId": "proj-1", "name": "Beta", "targetDate": "2026-09-01"}, )"
                  R"({"teamId": "team-eng", "title": "Build API", "projectId": "proj-1", "projectMilestoneId": "ms-1", "priority": 2}, )"
                  R"({"teamId": "team-eng", "title": "Build UI", "projectId": "proj-1", "projectMilestoneId": "ms-1"}, )"
                  R"({"teamId": "team-eng", "title": "Write docs", "projectId": "proj-1", "parentId": "issue-100"}, )"
                  R"({"issueId": "issue-100", "relatedIssueId": "issue-101", "type": "blocks"}])"
                  "\n");
        // Every write is sent once, never retried.
        EXPECT_EQ(standin.reads("all('mutation' in r['query'] for r in rs if r['op'].endswith('Create'))"), "true\n");
    }
    {
        // The second `issueCreate` is the one for `ui`, so `api` already exists when the refusal
        // comes.
        LinearStandin standin(R"({"faults":[{"op":"issueCreate","nth":2,"status":200,)"
                              R"("body":{"data":{"issueCreate":{"success":false,"issue":null}}}}]})");
        LinearHome home;
        const ProgramOutput partial = home.linear(standin, {"roadmap", "apply", EXAMPLE_PLAN});
        // A partial apply still exits with 0; what failed is told on stdout, so a caller has to
        // read the output to notice it.
        EXPECT_EQ(partial.exit_code, 0) << partial.err;
        EXPECT_NE(partial.out.find("issues (1):\n  - [api] ENG-100 · Backlog · Build API"), std::string::npos) << partial.out;
        // The link from `api` to `ui` can't be made without `ui`, hence 0 relations.
        EXPECT_TRUE(partial.out.ends_with("blocks relations: 0\npartial failure at issue `[ui] Build UI`: linear: the "
                                          "issue was not created (earlier items above were kept in Linear)\n"))
            << partial.out;
        // `docs` is not tried after the refusal, although its parent `api` was created.
        EXPECT_EQ(standin.reads("[r['op'] for r in rs].count('issueCreate')"), "2\n");
    }
    {
        // A listing that failed must not read as "no such project": nothing is created then.
        LinearStandin standin(R"({"faults":[{"op":"projects","nth":1,"status":500,"body":{}}]})");
        LinearHome home;
        const ProgramOutput failed = home.linear(standin, {"roadmap", "apply", EXAMPLE_PLAN});
        // Here nothing was written yet, and the exit code is 1, unlike the partial apply above.
        EXPECT_EQ(failed.exit_code, 1);
        EXPECT_EQ(failed.err, "quarnel linear: linear: HTTP 500\n");
        EXPECT_EQ(standin.reads("[r['op'] for r in rs]"), "[\"viewer\", \"projects\"]\n");
    }
}

TEST(LinearCommand, StartMakesTheIssueBranchAndMovesTheState)
{
    // Only ENG-42 has a branch name to be used as it is. `--orphan=x` would look like an option to
    // git, and `a..b` holds two dots, which git forbids in a name. ENG-9 has a usable name but is
    // already done.
    LinearStandin standin(R"({"workspace":{"issues":[)" + ISSUE_42
                          + R"(,{"id":"issue-7","identifier":"ENG-7","title":"Bad branch","stateId":"st-todo",)"
                            R"("branchName":"--orphan=x"},{"id":"issue-8","identifier":"ENG-8","title":"Dots",)"
                            R"("stateId":"st-todo","branchName":"a..b"},{"id":"issue-10","identifier":"ENG-10",)"
                            R"("title":"Previous","stateId":"st-todo","branchName":"@{-1}x"},)"
                            R"({"id":"issue-9","identifier":"ENG-9",)"
                            R"("title":"Shipped","stateId":"st-done","branchName":"eng-9"}]}})");
    OneshotHome home(OneshotPlace{{}, {}, true});
    // The commit gives `main` something to point at, so branches can be made from it and listed.
    // Name and email are passed with `-c`, so the test needs no git configuration.
    ASSERT_EQ(home.shell("git init -q -b main . && git -c user.name=t -c user.email=t@e commit -q --allow-empty -m first")
                  .exit_code,
              0);
    const std::map<std::string, std::string> env{{"LINEAR_API_KEY", "lin_api_TEST"},
                                                 {"QUARNEL_LINEAR_ENDPOINT", standin.endpoint()}};
    const ProgramOutput started = home.quarnel({"linear", "start", "ENG-42"}, env);
    ASSERT_EQ(started.exit_code, 0) << started.err;
    EXPECT_EQ(started.out, "made and switched to ann/eng-42-crash-on-paste (ENG-42); ENG-42 moved to In Progress\n");
    // Asks git itself and does not rely on the message above.
    EXPECT_EQ(home.shell("git rev-parse --abbrev-ref HEAD").out, "ann/eng-42-crash-on-paste\n");
    // Now the branch names the issue, so `show` needs none.
    EXPECT_TRUE(home.quarnel({"linear", "show"}, env).out.starts_with("ENG-42 · Crash on paste\n"));

    // git reads `@{-1}x` as the branch before this one with an x after it, not the name Linear gave.
    for (const std::string issue : {"ENG-7", "ENG-8", "ENG-10"}) {
        const ProgramOutput refused = home.quarnel({"linear", "branch", issue}, env);
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_NE(refused.err.find("is not a git branch name"), std::string::npos) << refused.err;
    }
    // The list must hold just these two, so none of the three refusals left a branch behind;
    // `sort` fixes the order.
    EXPECT_EQ(home.shell("git branch --format='%(refname:short)' | sort").out, "ann/eng-42-crash-on-paste\nmain\n");
    // For ENG-10 this matters most: `@{-1}` stands for `main` here, the branch that was left by
    // `start`.
    EXPECT_EQ(home.shell("git rev-parse --abbrev-ref HEAD").out, "ann/eng-42-crash-on-paste\n");
    const ProgramOutput done = home.quarnel({"linear", "start", "ENG-9"}, env);
    EXPECT_EQ(done.exit_code, 1);
    EXPECT_EQ(done.err, "quarnel linear: ENG-9 is Done: start does not reopen it — quarnel linear state ENG-9 started does\n");
    // A done issue is refused before git is touched: HEAD stays, although `eng-9` would be a valid
    // name.
    EXPECT_EQ(home.shell("git rev-parse --abbrev-ref HEAD").out, "ann/eng-42-crash-on-paste\n");
}

TEST(LinearCommand, TheKeyNeverGoesInTheClearToAnotherMachine)
{
    LinearHome home;
    const ProgramOutput refused = home.quarnel(
        {"linear", "mine"}, {{"LINEAR_API_KEY", "lin_api_TEST"}, {"QUARNEL_LINEAR_ENDPOINT", "http://192.0.2.1/graphql"}},
        "", "20");
    EXPECT_EQ(refused.exit_code, 1);
    // The exact text matters: a failed connection would exit with an error too, and this message
    // shows that the address rule refused it.
    EXPECT_EQ(refused.err, "quarnel linear: linear: the endpoint must be https (plain http only to this machine)\n");
}

} // namespace
} // namespace quarnel::test
