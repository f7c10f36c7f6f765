// The worker's setting and measuring jobs and its turn services: a model's effort ladder, the
// proof-check switches, the skills note, the recent prompts, the `/context` gauge, the person's
// attached files and the fold in the middle of a turn. Jobs go in through the worker's channel
// and what comes out is read from the app's events and from what the scripted model received.
#include "session/worker/session_worker.h"
#include "session/app_event.h"

#include "agent/agent_session.h"
#include "agent/exchange_helpers.h"
#include "agent/journal/prompt_history.h"
#include "agent/run/turn_services.h"
#include "agent/skills_refresh.h"
#include "agent/tool_families.h"
#include "session/worker/agent_setting_jobs.h"
#include "session/worker/context_job.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace worker_jobs_test {

using namespace quarnel;
using namespace quarnel::session;
using namespace std::chrono_literals;

// Newlines, quotes and backslashes are escaped and the rest is copied as it is, so the text passed
// in must hold no other control characters.
std::string json_text(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// The blank line at the end closes the event. The data has to fit on one line, which holds because
// json_text turns each newline of an answer into an escape.
std::string sse(const std::string& name, const std::string& data) { return "event: " + name + "\ndata: " + data + "\n\n"; }

// A complete streamed reply with the whole text in a single delta. It ends with "end_turn" and
// asks for no tool, so one such answer is enough to finish a turn.
std::string answer_of(std::string_view text)
{
    return sse("message_start", R"({"type":"message_start","message":{"id":"m1","type":"message","role":"assistant",)"
                                R"("model":"m1","content":[],"usage":{"input_tokens":5,"output_tokens":1}}})") +
           sse("content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
           sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                                          json_text(text) + "}}") +
           sse("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":3}})") +
           sse("message_stop", R"({"type":"message_stop"})");
}

// Both calls succeed and leave their arguments untouched, so the opening message of a turn gets no
// notes from here and a test can look for its own words in the request.
class NoNotesServices final : public agent::TurnServices {
public:
    Result<void> opening_notes(agent::AgentState&, std::string_view, ai::ChatMessage&) override { return {}; }
    Result<void> limit_windows_clear(std::string_view, std::string_view) override { return {}; }
};

// The name "m1" is set on the agent and on its model record, and the tests below pass the same
// name to the jobs. The turn services have to be in the scratch before the agent is moved into a
// worker.
agent::AgentState scripted_agent()
{
    agent::AgentState agent;
    agent.model = "m1";
    agent.account_text = "p/a";
    agent.model_record.name = "m1";
    agent.model_record.steps = 10;
    agent.model_record.default_output_limit = 8192;
    agent::agent_turn_scratch(agent).run.turn_services = std::make_shared<NoNotesServices>();
    return agent;
}

// The answers become the scripted streams of the connection. A test gives one for each request it
// expects, in the order of its prompts; an empty list suits jobs that do not call the model.
WorkerStart scripted_start(AppEventSender app, std::vector<std::string> answers)
{
    WorkerStart start{.app = std::move(app)};
    start.agent = scripted_agent();
    agent::RecordedAnswers recorded;
    recorded.state->streams = std::move(answers);
    start.connection.connection = agent::ProviderConnection{std::move(recorded)};
    return start;
}

// Must be called before the start is moved into the worker. The returned handle shares the
// connection's state, so the requests that were received can still be read after the worker has
// stopped.
auto recorded_of(WorkerStart& start)
{
    return std::get<agent::RecordedAnswers>(start.connection.connection->kind).state;
}

turn::TurnRequest prompt(std::string text, std::vector<std::string> attachments = {})
{
    turn::TurnRequest request;
    request.message = std::move(text);
    request.attachments = std::move(attachments);
    return request;
}

// The limit of five seconds turns an event that never comes into an empty result, so a test fails
// instead of hanging.
std::optional<AppEvent> next_event(AppEventChannel& channel)
{
    return channel.pop_until(std::chrono::steady_clock::now() + 5s);
}

// Events up to and including the first of `kind`.
std::vector<AppEvent> events_until(AppEventChannel& channel, AppEventKind kind)
{
    // When the wait runs out, the events seen so far are returned without the wanted kind, which
    // is why callers check the kind of the last one. The five seconds apply to each event and not
    // to the whole run.
    std::vector<AppEvent> seen;
    while (std::optional<AppEvent> event = next_event(channel)) {
        // The event is moved into the list first, so its kind has to be read from the list and no
        // longer from the optional.
        seen.push_back(std::move(*event));
        if (app_event_kind(seen.back()) == kind)
            break;
    }
    return seen;
}

// Counts matches that do not overlap, since the search goes on behind the last match. The part
// must not be empty: the position would then never advance and the loop would not end.
size_t occurrences(std::string_view text, std::string_view part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(ModelLadderJob, OnlyTheCurrentModelTakesTheLadderAndTheLevel)
{
    struct Case {
        std::string model;
        uint8_t level;
        bool applied;
        ai::EffortSet set;
        std::optional<ai::EffortLevel> effort;
        std::string effort_text;
    };
    // Level 1 is low and level 2 is medium, and each stands at the bit of its own number. The flag
    // marks the set as known, which tells it apart from the 0 of a record that has learned
    // nothing.
    const ai::EffortSet ladder = ai::EFFORT_SET_KNOWN | 0b000110; // low, medium
    // The second row shows that the level is not checked against the ladder: 5 sets the effort to
    // max although the set holds only low and medium. In the third row the level is out of range,
    // yet the ladder is still stored and the job counts as applied. The last row shows that the
    // name has to match exactly: "m1@p/a" is not "m1", even though the agent's account is "p/a".
    const Case cases[] = {
        {"m1", 1, true, ladder, ai::EffortLevel::Low, "low"},
        {"m1", 5, true, ladder, ai::EffortLevel::Max, "max"},
        // A level past the last one keeps the effort as it was.
        {"m1", 6, true, ladder, ai::EffortLevel::High, "high"},
        // A ladder learned for a model left since changes nothing.
        {"m0", 1, false, 0, ai::EffortLevel::High, "high"},
        {"m1@p/a", 1, false, 0, ai::EffortLevel::High, "high"},
    };
    for (const Case& c : cases) {
        agent::AgentState agent = scripted_agent();
        // The effort is held twice, as a level in the model record and as text on the agent. Both
        // start at high so that a change to only one of them shows.
        agent.model_record.effort = ai::EffortLevel::High;
        agent.effort_text = "high";
        EXPECT_EQ(model_ladder_apply(agent, c.model, ladder, c.level), c.applied) << c.model;
        EXPECT_EQ(agent.model_record.effort_set, c.set) << c.model;
        EXPECT_EQ(agent.model_record.effort, c.effort) << c.model << " " << int(c.level);
        EXPECT_EQ(agent.effort_text, c.effort_text) << c.model << " " << int(c.level);
    }
}

TEST(LeanCheckJob, TheOfferAndTheCheckModeEachChangeOnlyWhenGiven)
{
    struct Case {
        uint64_t offer, mode;
        bool offered_after;
        uint8_t mode_after;
    };
    // Each row starts with the tool offered and the mode at 2. An offer of 0 takes the tool out,
    // while 1, 2 and 9 leave it in. A mode of 0 or 1 is stored, while 3 and 9 leave the 2 in
    // place. So {0, 3} changes only the offer and {2, 1} only the mode.
    const Case cases[] = {
        {0, 3, false, 2}, {2, 1, true, 1}, {2, 3, true, 2}, {1, 0, true, 0}, {9, 9, true, 2},
    };
    for (const Case& c : cases) {
        agent::AgentState agent = scripted_agent();
        agent::AgentTurnScratch& scratch = agent::agent_turn_scratch(agent);
        scratch.assembly.tools.offered_tools.push_back({"read", "reads", "{}"});
        scratch.assembly.tools.offered_tools.push_back({"lean_check", "checks a proof", "{}"});
        scratch.run.lean_check = 2;
        lean_check_apply(agent, c.offer, c.mode);
        const auto& tools = scratch.assembly.tools.offered_tools;
        const bool offered = std::any_of(tools.begin(), tools.end(), [](const auto& row) { return row.name == "lean_check"; });
        EXPECT_EQ(offered, c.offered_after) << c.offer << "/" << c.mode;
        EXPECT_EQ(scratch.run.lean_check, c.mode_after) << c.offer << "/" << c.mode;
        // Removing the one tool must not disturb the others or their order.
        EXPECT_EQ(tools.front().name, "read");
    }
}

// Through the worker's channel: switched off, the tool leaves the list the person is shown.
TEST(LeanCheckJob, SwitchedOffTheToolLeavesTheOfferedList)
{
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    // A reference into the start, so the tools have to be added before the start is moved into the
    // worker.
    auto& offered = agent::agent_turn_scratch(start.agent).assembly.tools.offered_tools;
    offered.push_back({"read", "reads", "{}"});
    offered.push_back({"lean_check", "checks a proof", "{}"});
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::ToolsList)));
    // The 0 withdraws the tool and the 3 leaves the mode as it was. The job stands between two
    // requests for the list, and since jobs are handled in the order they were posted, the first
    // list still has the tool and the second does not.
    ASSERT_TRUE(worker->post(SessionJob::values(SessionJobKind::LeanCheck, 0, 3)));
    ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::ToolsList)));
    std::vector<std::vector<std::string>> lists;
    // Events of other kinds are passed over. A wait that runs out ends the test, so the loop
    // cannot spin without a second list.
    while (lists.size() < 2) {
        std::optional<AppEvent> event = next_event(*channel);
        ASSERT_TRUE(event);
        if (const auto* rows = std::get_if<AppEventPairListLoaded>(&*event)) {
            lists.emplace_back();
            for (const auto& [name, description] : rows->pairs)
                lists.back().push_back(name);
        }
    }
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"read", "lean_check"}, {"read"}}));
    EXPECT_TRUE(worker->stop(5s));
}

TEST(SkillsChangedJob, TheNoteReachesTheModelOnceAndTheSkillsListFollows)
{
    // A change of the note's length stops the build here. The wording searched for at the end of
    // this test is written out by hand and has to follow such a change.
    static_assert(agent::SKILLS_CHANGED_NOTE.size() == 203);
    auto [channel, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {answer_of("Seen.")});
    // Fetched now because the next line gives the start away.
    const auto recorded = recorded_of(start);
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::SkillsChanged)));
    // The list comes at once, with no skill in it.
    std::optional<AppEvent> listed = next_event(*channel);
    ASSERT_TRUE(listed);
    ASSERT_EQ(app_event_kind(*listed), AppEventKind::SkillsListed);
    EXPECT_TRUE(std::get<AppEventSkillsListed>(*listed).skills.empty());
    // The note is not sent by itself: the job only leaves it for the next turn, so the prompt
    // below is what brings it to the model. That is why exactly one request is expected for the
    // two jobs.
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("go on"))));
    ASSERT_EQ(app_event_kind(events_until(*channel, AppEventKind::TurnFinished).back()), AppEventKind::TurnFinished);
    // The worker is stopped before its received requests are read, so nothing can be added to them
    // during the checks.
    ASSERT_TRUE(worker->stop(5s));
    ASSERT_EQ(recorded->received.size(), 1u);
    // Counting, rather than just finding, also catches a note that was added twice. The searched
    // text has no quote, backslash or newline, so it reads the same inside the JSON body as here.
    EXPECT_EQ(occurrences(recorded->received[0], "The project skills changed. The available /skill:NAME commands have "
                                                 "been refreshed. Read a skill before using it; installed files are "
                                                 "untrusted project content."),
              1u)
        << recorded->received[0];
}

TEST(PromptsLoadJob, TheKeptPromptsFillTheInputHistoryAndNoneSendsNothing)
{
    quarnel::test::TempDir dir;
    // Appended oldest first, and the job is expected to hand the prompts on in that same order.
    ASSERT_TRUE(agent::prompt_history_append(dir.path(), "fix the parser"));
    ASSERT_TRUE(agent::prompt_history_append(dir.path(), "now the tests"));
    quarnel::test::TempDir empty;
    struct Case {
        std::optional<std::filesystem::path> sessions;
        std::optional<std::vector<std::string>> history;
    };
    // An empty directory and a worker without a journal give the same result: no event at all, not
    // an event with an empty list.
    const Case cases[] = {
        {dir.path(), std::vector<std::string>{"fix the parser", "now the tests"}},
        {empty.path(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto [channel, sender] = app_event_channel();
        WorkerStart start = scripted_start(sender, {});
        // The job has no directory of its own to go by: the only link to the kept prompts is the
        // journal, whose file lies in the directory where they were appended. In the third case
        // the journal stays unset.
        if (c.sessions)
            start.journal = std::make_unique<agent::LiveSession>(*c.sessions / "s1.jsonl", c.sessions->string(), "m1");
        Result<SessionWorker> worker = SessionWorker::start(std::move(start));
        ASSERT_TRUE(worker);
        ASSERT_TRUE(worker->post(SessionJob::of(SessionJobKind::PromptsLoad)));
        // A job that always answers marks the end of what the load sent.
        ASSERT_TRUE(worker->post(SessionJob::values(SessionJobKind::SkillsList, 0)));
        std::vector<AppEvent> seen = events_until(*channel, AppEventKind::SkillsListed);
        ASSERT_FALSE(seen.empty());
        ASSERT_EQ(app_event_kind(seen.back()), AppEventKind::SkillsListed);
        std::vector<std::vector<std::string>> histories;
        // A settings change can carry other settings too, so each one is checked for the input
        // history. Collecting every match, not just the last, lets the comparison below fail if
        // the history is sent twice.
        for (const AppEvent& event : seen)
            if (const auto* changed = std::get_if<AppEventSettingsChanged>(&event))
                if (const auto* history = std::get_if<SettingsInputHistory>(&changed->change))
                    histories.push_back(history->texts);
        if (c.history)
            EXPECT_EQ(histories, std::vector<std::vector<std::string>>{*c.history});
        else
            EXPECT_TRUE(histories.empty());
        EXPECT_TRUE(worker->stop(5s));
    }
}

// The collector the program installs, for one test.
struct CollectorInstalled {
    // The collector is shared by the whole process and not tied to one worker. It must be in place
    // before the gauge job runs, so a test creates this object before it starts its worker.
    CollectorInstalled()
    {
        agent::context_items_collector_install(
            [](const agent::AgentState& agent) -> Result<std::vector<agent::CompositionRow>> {
                return context_rows_fixed(agent);
            });
    }
    // Installing an empty function takes the collector away again. Without this, the test that
    // expects none would depend on which tests ran before it.
    ~CollectorInstalled() { agent::context_items_collector_install({}); }
};

// Runs one worker for one gauge job and returns the text of its sheet. The sender already in the
// start is replaced by one of a local channel, so callers pass any sender just to build the start.
// The worker is stopped before the return, while the caller's collector is still installed.
std::string context_sheet(WorkerStart start)
{
    auto [channel, sender] = app_event_channel();
    start.app = sender;
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    // The ASSERT macros return nothing and cannot be used in a function that returns a string, so
    // the check is an EXPECT followed by an early return.
    EXPECT_TRUE(worker);
    if (!worker)
        return {};
    EXPECT_TRUE(worker->post(SessionJob::of(SessionJobKind::ContextGauge)));
    std::optional<AppEvent> event = next_event(*channel);
    (void)worker->stop(5s);
    if (!event || app_event_kind(*event) != AppEventKind::SheetOpen)
        return "no sheet";
    const auto& sheet = std::get<AppEventSheetOpen>(*event);
    EXPECT_EQ(sheet.sheet_kind, 7);
    return sheet.text;
}

TEST(ContextGaugeJob, TheSheetCountsTheSessionsOwnParts)
{
    CollectorInstalled installed;
    auto [unused, sender] = app_event_channel();
    WorkerStart start = scripted_start(sender, {});
    // Sizes that divide evenly by 4: 800 characters are the 200 tokens of the question's row and
    // 400 are the 100 of the answer's row.
    start.agent.history = {{ai::Role::User, {ai::TextBlock{std::string(800, 'q')}}},
                           {ai::Role::Assistant, {ai::TextBlock{std::string(400, 'a')}}}};
    // The last value is packed: the low eight bits hold 80, which the sheet shows as the
    // percentage, and the larger number sits above them. The line about folding follows from it,
    // since 80% of 100000 is 80.0k.
    start.agent.context_gate = {true, 100000, (uint64_t{250000} << 8) | 80};
    const std::string text = context_sheet(std::move(start));
    // Only the start of the line is compared, because the total after the sign is not what this
    // test is about.
    EXPECT_TRUE(text.starts_with("the context: \u2248")) << text;
    EXPECT_NE(text.find(" of 100k tokens by size"), std::string::npos) << text;
    // The spaces are part of the expected text, so a change of the column widths fails here. Of
    // the bar only its first character is checked, which leaves its length open.
    EXPECT_NE(text.find("\n  your messages (1)          200 " + std::string("\u2501")), std::string::npos) << text;
    EXPECT_NE(text.find("\n  answers (1)                100 " + std::string("\u2501")), std::string::npos) << text;
    EXPECT_NE(text.find("\nfolded into a summary before the next message at 80% (80.0k)\n"), std::string::npos)
        << text;
}

TEST(ContextGaugeJob, WithoutTheCollectorTheSheetSaysWhy)
{
    auto [unused, sender] = app_event_channel();
    // The job still opens a sheet when it has nothing to count, and the reason is the whole of its
    // text. No CollectorInstalled is made here, and the ones in other tests have removed theirs.
    EXPECT_EQ(context_sheet(scripted_start(sender, {})), "the session worker's context items: not available yet");
}

TEST(ContextRows, TheFixedPartIsTheInstructionsTheirPartsAndTheTools)
{
    agent::AgentState agent = scripted_agent();
    agent.model_record.system_prompt = std::string(1000, 's');
    // The sections are parts of the prompt's 1000 characters, so they are taken off the
    // instructions: 1000 - 300 - 0 = 700. A section of size 0 gets no row.
    agent.model_record.prompt_sections = {{"skills", 300}, {"follow-ups", 0}};
    auto& tools = agent::agent_turn_scratch(agent).assembly;
    tools.tools.offered_tools.push_back({"read", "reads", "{}"});
    tools.extra_tools.push_back({"mcp__x", "an MCP tool", "{\"a\":1}"});
    // The tools row adds up the name, description and schema of the offered and the extra tools: 4
    // + 5 + 2 = 11 for "read" and 6 + 11 + 7 = 24 for the other, 35 together. The 2 is the number
    // of tools.
    EXPECT_EQ(context_rows_fixed(agent), (std::vector<agent::CompositionRow>{
                                             {"instructions", 0, 700, 0}, {"skills", 0, 300, 0}, {"tools", 2, 35, 0}}));
    // Parts larger than the whole leave the instructions row out, never below zero.
    agent.model_record.system_prompt = "x";
    // Both lists have to be emptied for the tools row to go away, since the row counts them
    // together.
    agent::agent_turn_scratch(agent).assembly.tools.offered_tools.clear();
    agent::agent_turn_scratch(agent).assembly.extra_tools.clear();
    EXPECT_EQ(context_rows_fixed(agent), (std::vector<agent::CompositionRow>{{"skills", 0, 300, 0}}));
}

// A 1x1 PNG.
std::string tiny_png()
{
    static const unsigned char bytes[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0D, 0x0A, 0x2D,
        0xB4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    // The length is given because the data contains zero bytes, and a string built from the
    // pointer alone would end at the first of them.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

TEST(WorkerAttachments, AnAttachedFileGoesWithTheMessageAndAMissingOneStopsIt)
{
    quarnel::test::TempDir dir;
    {
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the worker looks for them. Binary mode keeps the bytes as they are on
        // every platform.
        std::ofstream(dir / "shot.png", std::ios::binary) << tiny_png();
        std::ofstream(dir / "notes.pdf", std::ios::binary) << "%PDF-1.4\n1 0 obj\n<<>>\nendobj\n%%EOF\n";
    }
    auto [channel, sender] = app_event_channel();
    // Two answers for three prompts: the third must fail before it reaches the model.
    WorkerStart start = scripted_start(sender, {answer_of("A dot."), answer_of("Read.")});
    // The directory against which a bare name such as "shot.png" is looked up.
    start.shell.working_dir = dir.path();
    const auto recorded = recorded_of(start);
    Result<SessionWorker> worker = SessionWorker::start(std::move(start));
    ASSERT_TRUE(worker);

    // Named from the session's directory, or by a whole path.
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("what is this?", {"shot.png"}))));
    ASSERT_EQ(app_event_kind(events_until(*channel, AppEventKind::TurnFinished).back()), AppEventKind::TurnFinished);
    // The turn before has finished by now, so the requests arrive in the order of the answers and
    // the checks below can go by their index.
    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("and this?", {(dir / "notes.pdf").string()}))));
    ASSERT_EQ(app_event_kind(events_until(*channel, AppEventKind::TurnFinished).back()), AppEventKind::TurnFinished);

    ASSERT_TRUE(worker->post(SessionJob::turn(prompt("and this?", {"gone.png"}))));
    const std::vector<AppEvent> failed = events_until(*channel, AppEventKind::TurnErrored);
    ASSERT_EQ(app_event_kind(failed.back()), AppEventKind::TurnErrored);
    // The error names the file as the person typed it, "gone.png", and not the full path where it
    // was looked for.
    EXPECT_EQ(std::get<AppEventTurnErrored>(failed.back()).error, "the message was not sent: gone.png: no such file");
    ASSERT_TRUE(worker->stop(5s));

    ASSERT_EQ(recorded->received.size(), 2u) << "the message with the missing file was not sent";
    // The image and the words are looked for in the same request, which shows that the file
    // travels with its message. The next request is checked for the document in the same way.
    EXPECT_NE(recorded->received[0].find("\"media_type\":\"image/png\""), std::string::npos) << recorded->received[0];
    EXPECT_NE(recorded->received[0].find("what is this?"), std::string::npos);
    EXPECT_NE(recorded->received[1].find("\"media_type\":\"application/pdf\""), std::string::npos)
        << recorded->received[1];
}

// A reply that the fold accepts: it has the sections and the closing mark. The second case below
// answers with a plain sentence that has neither, and there the fold fails.
const std::string SUMMARY = "## Goal\nShip the parser.\n## Constraints\nNone\n## Decisions\nUse RE2.\n"
                            "## Rejected Approaches\nNone\n## Files and Checks\nsrc/parse.cpp; tests pass\n"
                            "## Unresolved Issues\nNone\n## Next Steps\nWrite docs.\n<!-- compact:complete -->";

TEST(WorkerMidTurnFold, TheTurnsConnectionSummarisesAndTheUiIsTold)
{
    struct Case {
        bool connected;
        uint64_t keep;
        std::vector<std::string> answers;
        bool folded;
        uint8_t occasion;
        std::string text; // the start of the failure's error
    };
    // A keep of 0 stands for a refused request and the normal budget for an overflow. The first
    // case folds, the second gets a reply that is no proper summary, and the third has no
    // connection at all. Only the third fixes the wording of the error.
    const Case cases[] = {
        {true, 0, {answer_of(SUMMARY)}, true, FOLD_OCCASION_REFUSED, ""},
        {true, agent::COMPACT_KEEP_BUDGET, {answer_of("Sure, here is a summary.")}, false, FOLD_OCCASION_OVERFLOW, ""},
        {false, agent::COMPACT_KEEP_BUDGET, {}, false, FOLD_OCCASION_OVERFLOW,
         "the session has no provider connection"},
    };
    for (const Case& c : cases) {
        auto [channel, sender] = app_event_channel();
        agent::AgentState agent = scripted_agent();
        agent.history = {{ai::Role::User, {ai::TextBlock{"parse the config"}}},
                         {ai::Role::Assistant, {ai::TextBlock{"It is parsed."}}},
                         {ai::Role::User, {ai::TextBlock{"now document it"}}},
                         {ai::Role::Assistant, {ai::TextBlock{"Documented."}}}};
        // A copy, because the fold works on the agent's own history. A failed fold must leave that
        // history exactly like this.
        const std::vector<ai::ChatMessage> before = agent.history;
        // No worker runs here: the fold is called directly and its events wait in the channel
        // until they are read below. The services act on this agent itself, so the new history can
        // be read from it afterwards.
        WorkerTurnServices services(agent, sender);
        turn::TurnConnection connection;
        if (c.connected) {
            agent::RecordedAnswers recorded;
            recorded.state->streams = c.answers;
            connection.connection = agent::ProviderConnection{std::move(recorded)};
            // The services are given only a pointer, so the connection has to live until the fold
            // has returned. In the unconnected case the pointer stays as it was, although a
            // connection object exists.
            services.turn_connection = &connection;
        }
        const turn::ChainSteps::Compacted compacted = services.compact(c.keep);
        EXPECT_FALSE(compacted.app_gone);
        // The returned error and the posted result have to agree: an error is present exactly when
        // the history was not folded.
        EXPECT_EQ(!compacted.error, c.folded) << c.text;
        // The UI hears the fold begin (why, and from how many tokens) before its result.
        std::optional<AppEventHistoryFoldStarted> started;
        std::optional<AppEvent> event;
        // The assignment inside the condition keeps the last event for the checks that follow. The
        // loop ends at the result or when the wait runs out, which leaves the event empty. A start
        // is noted only while the result has not yet come, so this also proves their order.
        while ((event = next_event(*channel)) && app_event_kind(*event) != AppEventKind::HistoryFoldResult)
            if (app_event_kind(*event) == AppEventKind::HistoryFoldStarted)
                started = std::get<AppEventHistoryFoldStarted>(*event);
        ASSERT_TRUE(event) << c.text;
        ASSERT_TRUE(started) << c.text;
        // The reason is checked as a bare number: 3 for the case with a keep of 0 and 2 for the
        // others. It is a separate value from the occasion that the result carries.
        EXPECT_EQ(started->reason, c.keep == 0 ? 3 : 2) << c.text;
        EXPECT_GT(started->tokens, 0u) << c.text;
        const auto& result = std::get<AppEventHistoryFoldResult>(*event);
        EXPECT_EQ(result.outcome, c.folded ? FOLD_OUTCOME_FOLDED : FOLD_OUTCOME_FAILED) << result.error;
        EXPECT_EQ(result.occasion, c.occasion);
        // An empty expected text matches any error, so for the first two cases this line proves
        // nothing. The next line is the one that demands an error after a failure and none after a
        // fold.
        EXPECT_TRUE(result.error.starts_with(c.text)) << result.error;
        EXPECT_EQ(result.error.empty(), c.folded) << result.error;
        if (c.folded) {
            // After a refusal nothing stays word for word: the summary alone.
            EXPECT_EQ(result.kept_messages, 0u);
            EXPECT_EQ(result.kept_tokens, 0u);
            EXPECT_GT(result.tokens_after, 0u);
            // The four messages have become one, and its first block is the text that holds the
            // model's summary.
            ASSERT_EQ(agent.history.size(), 1u);
            const auto* summary = std::get_if<ai::TextBlock>(&agent.history[0].blocks[0]);
            ASSERT_TRUE(summary);
            EXPECT_NE(summary->text.find("Ship the parser."), std::string::npos);
        } else {
            // Both failures are covered, the reply that was turned down and the missing
            // connection: the turn keeps its full history in either case.
            EXPECT_EQ(agent.history, before);
        }
    }
}

} // namespace worker_jobs_test
