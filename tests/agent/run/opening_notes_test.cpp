// The user message that opens a request: which notes it carries, in which order, and what a
// request without words still delivers.
#include "agent/run/opening_notes.h"

#include "agent/agent_session.h"
#include "agent/harness_notes.h"
#include "agent/instruction_files.h"
#include "platform/file_stat.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <utility>

namespace quarnel::agent {
namespace {

// Tests how turn_opening_notes builds the user message that opens a request. It gathers
// attachments, queued inserts, changed instruction files and the answers of the OpeningNoteSources
// callbacks, then puts the person's words last. The state lives in the agent's scratch, mainly in
// run.opening, where one-time marks such as cut_off are cleared once used, so a test sets them
// before the call and checks them after it. The remaining tests cover the count of the person's
// turns and opening_cut_off_mark, which sets the mark that a later request turns into a note.
ai::ContentBlock text_block(std::string text) { return ai::TextBlock{std::move(text)}; }
ai::ChatMessage user(std::vector<ai::ContentBlock> blocks) { return {ai::Role::User, std::move(blocks)}; }
ai::ChatMessage assistant(std::string text) { return {ai::Role::Assistant, {text_block(std::move(text))}}; }

// The opening text is what tells a shell note from other queued inserts, so this one has to start
// with the real constant.
const std::string SHELL_NOTE = std::string(harness_open::SHELL_COMMAND) + "ls\nfile.txt</note>";
const std::string OTHER_NOTE = "<instructions path=\"/x/AGENTS.md\" updated removed>\n</instructions>";

// Every source answers with its own name, so the order of the notes shows.
std::shared_ptr<OpeningNoteSources> named_sources()
{
    // The jobs_check source is left unset, so a message built from these sources has no job check
    // in it.
    auto sources = std::make_shared<OpeningNoteSources>();
    sources->background_results = [] { return std::optional<std::string>("RESULTS"); };
    sources->extension_note = [] { return std::optional<std::string>("EXTENSION"); };
    sources->todo_person_changes = [] { return std::optional<std::string>("TODO CHANGES"); };
    sources->todo_open_steps = [] { return std::optional<std::string>("OPEN STEPS"); };
    sources->memory_recall = [](std::string_view, const OpeningState&, uint64_t) {
        return MemoryRecallAnswer{std::string(harness_open::MEMORY) + "fact</memory>", {}};
    };
    return sources;
}

// Blocks that are not text become "<other>" instead of being skipped, so the lists also show where
// a tool result stands.
std::vector<std::string> texts_of(const ai::ChatMessage& message)
{
    std::vector<std::string> texts;
    for (const ai::ContentBlock& block : message.blocks)
        if (const auto* text = std::get_if<ai::TextBlock>(&block))
            texts.push_back(text->text);
        else
            texts.push_back("<other>");
    return texts;
}

TEST(OpeningNotes, ARequestWithoutWordsDeliversOnlyShellNotesJobsAndTheJobCheck)
{
    struct Case {
        const char* name;
        std::vector<ai::ChatMessage> history;
        std::vector<std::vector<std::string>> expected;
    };
    const Case cases[] = {
        {"empty history: a message of its own", {}, {{SHELL_NOTE, "RESULTS", "CHECK"}}},
        {"after an answer: a new user message", {assistant("a")}, {{"a"}, {SHELL_NOTE, "RESULTS", "CHECK"}}},
        {"after tool results: joined to them",
         {assistant("a"), user({ai::ToolResultBlock{"c1", "out", false}})},
         {{"a"}, {"<other>", SHELL_NOTE, "RESULTS", "CHECK"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.history = c.history;
        // The shell note is queued second on purpose: it has to be picked out from behind a note
        // that stays in the queue.
        agent.pending_inserts = {OTHER_NOTE, SHELL_NOTE};
        LoopRunState& run = agent_turn_scratch(agent).run;
        auto sources = std::make_shared<OpeningNoteSources>();
        sources->background_results = [] { return std::optional<std::string>("RESULTS"); };
        std::optional<std::chrono::steady_clock::time_point> asked;
        // The callback stores the time it was given, to show that it receives job_check_since
        // itself and not the time of the call.
        sources->jobs_check = [&](std::chrono::steady_clock::time_point since) {
            asked = since;
            return std::optional<std::string>("CHECK");
        };
        // This source has an answer ready, but a request without words must not deliver it;
        // "NEVER" in the result would show that it did.
        sources->extension_note = [] { return std::optional<std::string>("NEVER"); };
        run.opening_sources = sources;
        const auto since = std::chrono::steady_clock::now();
        run.opening.job_check_since = since;
        turn_opening_notes(agent, "", {});
        std::vector<std::vector<std::string>> got;
        for (const ai::ChatMessage& message : agent.history)
            got.push_back(texts_of(message));
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(agent.pending_inserts, std::vector<std::string>{OTHER_NOTE}) << "other notes wait for words";
        EXPECT_EQ(asked, since);
        EXPECT_FALSE(run.opening.job_check_since) << "the job check is taken";
    }
}

TEST(OpeningNotes, NotesComeInTheirOrderBeforeThePersonsWords)
{
    AgentState agent;
    agent.history = {assistant("earlier")};
    agent.pending_inserts = {"QUEUED 1", "QUEUED 2"};
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.opening_sources = named_sources();
    run.opening.cut_off = true;
    turn_opening_notes(agent, "continue", {text_block("ATTACHED")});
    ASSERT_EQ(agent.history.size(), 2u);
    // The cut-off note leads, and memory comes right before the words. The extension's bare text
    // is wrapped in a note here, while the other sources' texts are passed on as they are.
    EXPECT_EQ(texts_of(agent.history[1]),
              (std::vector<std::string>{std::string(harness_note::TURN_CUT_OFF_EN), "ATTACHED", "QUEUED 1", "QUEUED 2",
                                        "TODO CHANGES", "OPEN STEPS", "RESULTS",
                                        "<note from=\"quarnel\">EXTENSION</note>",
                                        std::string(harness_open::MEMORY) + "fact</memory>", "continue"}));
    EXPECT_FALSE(run.opening.cut_off) << "the cut-off note is given once";
    EXPECT_TRUE(agent.pending_inserts.empty());
    EXPECT_EQ(run.opening.last_prompt, "continue");
}

TEST(OpeningNotes, OpenStepsComeOnlyWhenThePersonAsksToCarryOn)
{
    // The whole prompt must match once the white space around it is dropped and case is ignored,
    // for Cyrillic letters too. A longer sentence that begins with "continue" is an ordinary
    // request.
    const struct {
        std::string prompt;
        bool open_steps;
    } cases[] = {
        {"continue", true},
        {"  CONTINUE\n", true},
        {"продолжай", true},
        {" ПРОДОЛЖАЙ ", true},
        {std::string(harness_note::ENTER_CARRIES_ON), true},
        {"continue with the tests", false},
        {"go on", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prompt);
        AgentState agent;
        agent_turn_scratch(agent).run.opening_sources = named_sources();
        turn_opening_notes(agent, c.prompt, {});
        const std::vector<std::string> texts = texts_of(agent.history.back());
        EXPECT_EQ(std::ranges::find(texts, "OPEN STEPS") != texts.end(), c.open_steps);
    }
}

TEST(OpeningNotes, APromptOfWhiteSpaceIsTheMessageOnlyWhenNothingElseIs)
{
    {
        AgentState agent;
        // There is nothing else to send, so the white space is kept rather than leaving a user
        // message without content.
        turn_opening_notes(agent, "  \n", {});
        ASSERT_EQ(agent.history.size(), 1u);
        EXPECT_EQ(texts_of(agent.history[0]), std::vector<std::string>{"  \n"});
    }
    {
        AgentState agent;
        // The attachment is content enough, so the blank prompt is left out.
        turn_opening_notes(agent, "  \n", {text_block("ATTACHED")});
        ASSERT_EQ(agent.history.size(), 1u);
        EXPECT_EQ(texts_of(agent.history[0]), std::vector<std::string>{"ATTACHED"});
        EXPECT_EQ(agent_turn_scratch(agent).run.opening.last_prompt, "") << "no words: nothing is kept of them";
    }
}

TEST(OpeningNotes, TheCutOffNoteSpeaksRussianOnlyWhereTheThreadTranslates)
{
    // The language is shared by the whole process, so it is saved here and put back at the end.
    // The checks in between use EXPECT because a failing ASSERT would return before the restore.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    for (const bool english_scope : {false, true}) {
        AgentState agent;
        agent_turn_scratch(agent).run.opening.cut_off = true;
        {
            // The optional lets the scope exist in one of the two passes, and the block ends it
            // right after the call. The interface language stays Russian in both, so the scope
            // alone makes the difference.
            std::optional<state::LangEnglishOnlyScope> scope;
            if (english_scope)
                scope.emplace();
            turn_opening_notes(agent, "hi", {});
        }
        EXPECT_EQ(texts_of(agent.history[0])[0],
                  english_scope ? harness_note::TURN_CUT_OFF_EN : harness_note::TURN_CUT_OFF_RU);
    }
    state::set_ui_language(before);
}

TEST(OpeningNotes, AfterARefusedTurnTheWordsJoinTheTrailingUserMessageUnlessAgyCli)
{
    struct Case {
        const char* name;
        std::string account;
        // Added to the history's length to make refused_at. With two messages, offset 0 gives 2,
        // which matches and lets the words join; offset 1 gives 3, which no longer fits the
        // history.
        std::optional<size_t> mark_offset; // from the history's length
        bool joined;
    };
    const Case cases[] = {
        {"refused turn", "openai", 0, true},
        {"mark out of date", "openai", 1, false},
        {"no mark", "openai", std::nullopt, false},
        {"agy-cli keeps its own messages", "agy-cli", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.account_text = c.account;
        agent.history = {assistant("a"), user({text_block("refused request")})};
        LoopRunState& run = agent_turn_scratch(agent).run;
        if (c.mark_offset)
            run.refused_at = agent.history.size() + *c.mark_offset;
        turn_opening_notes(agent, "again", {});
        if (c.joined) {
            ASSERT_EQ(agent.history.size(), 2u);
            EXPECT_EQ(texts_of(agent.history[1]), (std::vector<std::string>{"refused request", "again"}));
        } else {
            ASSERT_EQ(agent.history.size(), 3u);
            EXPECT_EQ(texts_of(agent.history[2]), std::vector<std::string>{"again"});
        }
        // The mark is cleared even when it was not used, so it cannot make a later request join
        // the wrong message.
        EXPECT_FALSE(run.refused_at) << "the mark is taken";
    }
}

// Creates the missing folders and replaces the file's content. Binary mode keeps the byte counts
// exact, which the size tests rely on, and the stream closes at the end of the statement, so the
// text is there for the next request to read.
void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An agent with a config folder and a work folder of its own under one temporary directory. The
// constructor sets both paths but takes no fingerprints, so changes are not tracked until
// snapshot() is called. Tests then alternate between writing files and notes_of_next_request(),
// which also moves the stored state forward.
struct InstructionFixture {
    quarnel::test::TempDir dir;
    AgentState agent;
    std::filesystem::path config() const { return dir / "config"; }
    std::filesystem::path work() const { return dir / "work"; }

    InstructionFixture()
    {
        std::filesystem::create_directories(config());
        std::filesystem::create_directories(work());
        AgentTurnScratch& scratch = agent_turn_scratch(agent);
        scratch.assembly.tools.working_dir = work();
        scratch.assembly.sources.fingerprints_config_dir = config();
    }
    // The model is shown the files as they are now.
    void snapshot()
    {
        InstructionSources& sources = agent_turn_scratch(agent).assembly.sources;
        sources.fingerprints = instruction_files_fingerprint(config(), work(), {});
    }
    // Sends a request and returns its notes without the last text, the word "next". No refused
    // mark is set, so each request makes a message of its own and the last one holds no notes from
    // earlier requests.
    std::vector<std::string> notes_of_next_request()
    {
        turn_opening_notes(agent, "next", {});
        std::vector<std::string> texts = texts_of(agent.history.back());
        texts.pop_back();
        return texts;
    }
};

TEST(OpeningNotes, ChangedInstructionFilesAreShownOnceInPathOrder)
{
    InstructionFixture f;
    write_file(f.config() / "AGENTS.md", "mine\n");
    write_file(f.work() / "AGENTS.md", "project\n");
    f.snapshot();
    EXPECT_TRUE(f.notes_of_next_request().empty()) << "nothing changed";

    write_file(f.config() / "AGENTS.md", "mine, changed\n");
    write_file(f.work() / "AGENTS.md", "project, changed\n");
    const std::string mine = (f.config() / "AGENTS.md").string();
    const std::string project = (f.work() / "AGENTS.md").string();
    // The config folder sorts before the work folder, which sets the order. The file's own line
    // end is kept and another is added before the closing tag, hence the empty line.
    EXPECT_EQ(f.notes_of_next_request(),
              (std::vector<std::string>{"<instructions path=\"" + mine + "\" updated>\nmine, changed\n\n</instructions>",
                                        "<instructions path=\"" + project + "\" updated>\nproject, changed\n\n</instructions>"}));
    EXPECT_TRUE(f.notes_of_next_request().empty()) << "the snapshot follows what was shown";

    // With AGENTS.md gone, CLAUDE.md in the same folder is reported in its place. The removed file
    // gets a note without a body, and it comes first because its path sorts first.
    std::filesystem::remove(f.work() / "AGENTS.md");
    write_file(f.work() / "CLAUDE.md", "claude\n");
    const std::string claude = (f.work() / "CLAUDE.md").string();
    EXPECT_EQ(f.notes_of_next_request(),
              (std::vector<std::string>{"<instructions path=\"" + project + "\" updated removed>\n</instructions>",
                                        "<instructions path=\"" + claude + "\" updated>\nclaude\n\n</instructions>"}));
}

TEST(OpeningNotes, AFileRewrittenWithAsManyBytesRightAfterARequestIsShownOnTheNext)
{
    // Within one step of the file clock a rewrite can leave every fact of the file as it was: the
    // session's scan must read such a file again rather than trust what it read before.
    InstructionFixture f;
    write_file(f.work() / "AGENTS.md", "rule one\n");
    f.snapshot();
    EXPECT_TRUE(f.notes_of_next_request().empty());
    // Both texts are nine bytes long, so the size gives no hint of the change.
    write_file(f.work() / "AGENTS.md", "rule two\n");
    const std::string path = (f.work() / "AGENTS.md").string();
    EXPECT_EQ(f.notes_of_next_request(),
              std::vector<std::string>{"<instructions path=\"" + path + "\" updated>\nrule two\n\n</instructions>"});
    EXPECT_TRUE(f.notes_of_next_request().empty());

    // Once the files count as still, their facts alone are looked at, and a change of them is seen.
    InstructionFileCache& cache = agent_turn_scratch(f.agent).assembly.sources.fingerprint_cache;
    // The clock is moved one hour ahead, 3,600,000,000,000 nanoseconds, so the files look old
    // enough for their facts to be relied on without waiting in the test.
    cache.clock = [] { return platform::file_clock_ns() + 3'600'000'000'000; };
    EXPECT_TRUE(f.notes_of_next_request().empty());
    // The read count is checked after a second request under the moved clock, when the file should
    // no longer be opened at all.
    EXPECT_TRUE(f.notes_of_next_request().empty());
    EXPECT_EQ(cache.files_read, 0u);
    // Renaming keeps the old file in existence, so the new AGENTS.md is bound to be a different
    // file on disk although it is again nine bytes long. CLAUDE.md gets no note while AGENTS.md
    // stands beside it.
    std::filesystem::rename(f.work() / "AGENTS.md", f.work() / "CLAUDE.md");
    write_file(f.work() / "AGENTS.md", "rule six\n");
    EXPECT_EQ(f.notes_of_next_request(),
              std::vector<std::string>{"<instructions path=\"" + path + "\" updated>\nrule six\n\n</instructions>"});
}

TEST(OpeningNotes, AnInstructionFileOverTheLimitIsCutAtACharacterStart)
{
    for (const size_t size : {INSTRUCTION_FILE_MAX_BYTES, INSTRUCTION_FILE_MAX_BYTES + 1}) {
        SCOPED_TRACE(size);
        InstructionFixture f;
        // The snapshot is taken while the folder is still empty, so the file written next counts
        // as new and is shown.
        f.snapshot();
        // A two-byte character across the limit is left out whole.
        std::string text(INSTRUCTION_FILE_MAX_BYTES - 1, 'a');
        // One more byte brings the text exactly to the limit, and it is shown whole. The two-byte
        // character ends one byte past the limit, so cutting at the limit would keep half of it;
        // the cut moves back by one byte and FILE_CUT_NOTE follows.
        text += size == INSTRUCTION_FILE_MAX_BYTES ? "b" : "\xC3\xA9";
        write_file(f.work() / "AGENTS.md", text);
        const std::vector<std::string> notes = f.notes_of_next_request();
        ASSERT_EQ(notes.size(), 1u);
        const std::string head = "<instructions path=\"" + (f.work() / "AGENTS.md").string() + "\" updated>\n";
        const std::string shown = size == INSTRUCTION_FILE_MAX_BYTES
                                      ? text
                                      : std::string(INSTRUCTION_FILE_MAX_BYTES - 1, 'a') + std::string(FILE_CUT_NOTE);
        EXPECT_EQ(notes[0], head + shown + "\n</instructions>");
    }
}

TEST(OpeningNotes, WithoutTrackingOrWithAProviderPromptNoInstructionNoteIsMade)
{
    InstructionFixture f;
    write_file(f.work() / "AGENTS.md", "project\n");
    EXPECT_TRUE(f.notes_of_next_request().empty()) << "no snapshot: nothing is tracked";
    f.snapshot();
    // Tracking is on and the file does change below, so this flag alone must hold the note back.
    agent_turn_scratch(f.agent).assembly.sources.fingerprints_not_applicable = true;
    write_file(f.work() / "AGENTS.md", "project, changed\n");
    EXPECT_TRUE(f.notes_of_next_request().empty());
}

TEST(OpeningNotes, TheGoalFollowsThePersonsMessages)
{
    AgentState agent;
    OpeningState& opening = agent_turn_scratch(agent).run.opening;
    // The goal is the text between the tags, and taking it also sets goal_active.
    turn_opening_notes(agent, "<goal>ship the parser</goal>", {});
    EXPECT_EQ(agent.goal_text, "ship the parser");
    EXPECT_TRUE(opening.goal_active);

    // A goal turn is recognised by the harness's opening text. Without that check it would pass
    // for an ordinary message and wipe the goal it is meant to carry on.
    const std::string goal_turn = std::string(harness_open::GOAL) + "2]\nkeep going\n" + std::string(harness_wrap::GOAL);
    turn_opening_notes(agent, goal_turn, {});
    EXPECT_EQ(agent.goal_text, "ship the parser") << "a goal turn the harness wrote keeps the goal";
    EXPECT_TRUE(opening.goal_active);

    // A leftover value is planted to show that an ordinary message clears the widened memory
    // context together with the goal.
    opening.memory_context = "widened";
    turn_opening_notes(agent, "something else entirely", {});
    EXPECT_EQ(agent.goal_text, "");
    EXPECT_FALSE(opening.goal_active);
    EXPECT_EQ(opening.memory_context, "");
}

TEST(OpeningNotes, RecalledMemoryIsRecordedAsShownAndCounted)
{
    AgentState agent;
    agent.history = {user({text_block("first")}), assistant("a")};
    LoopRunState& run = agent_turn_scratch(agent).run;
    auto sources = std::make_shared<OpeningNoteSources>();
    const std::string block = std::string(harness_open::MEMORY) + "two facts</memory>";
    std::string query;
    // Keeps the query it was asked with. The answer names one recent fact, while the parser below
    // finds two in the block.
    sources->memory_recall = [&](std::string_view q, const OpeningState&, uint64_t) {
        query = std::string(q);
        return MemoryRecallAnswer{block, {{1, "uses tabs", 7, 0}}};
    };
    // The facts recorded as shown come from parsing the block, not from the list in the recall
    // answer, which is why "likes tea" turns up in facts_shown but not in recently_recalled.
    sources->memory_block_parse = [](std::string_view) {
        return std::vector<std::pair<uint8_t, std::string>>{{1, "uses tabs"}, {2, "likes tea"}};
    };
    sources->memory_fact_flagged = [](uint8_t scope, std::string_view) { return scope == 2; };
    sources->memory_flagged_texts = [] { return std::string("flagged"); };
    run.opening_sources = sources;
    agent.goal_text = "the goal";
    turn_opening_notes(agent, "short question", {});
    // The prompt, the goal and the flagged texts are joined by line breaks. The part after the
    // prompt is kept in memory_context.
    EXPECT_EQ(query, "short question\nthe goal\nflagged") << "a short query is widened once";
    EXPECT_EQ(run.opening.memory_context, "the goal\nflagged");
    EXPECT_EQ(texts_of(agent.history.back()), (std::vector<std::string>{block, "short question"}));
    // Two facts were shown, and the second total is the size of the whole block in bytes, tags
    // included.
    EXPECT_EQ(run.opening.memory_totals, (std::array<uint64_t, 2>{2, block.size()}));
    EXPECT_EQ(run.opening.facts_shown, (std::vector<MemoryFactShown>{{1, "uses tabs", 1, 0, false}, {2, "likes tea", 1, 2, false}}));
    // The last field was 0 in the callback's answer and is 1 here, so it is filled in after the
    // recall.
    EXPECT_EQ(run.opening.recently_recalled, (std::vector<MemoryRecent>{{1, "uses tabs", 7, 1}}));

    run.opening.memory_on = false;
    // Emptied so that an old query cannot hide the result: had the callback run, the query would
    // now hold at least "another".
    query.clear();
    turn_opening_notes(agent, "another", {});
    EXPECT_EQ(query, "") << "memory off: no recall";
}

TEST(OpeningNotes, PersonTurnsSkipToolResultsAndFoldedCallNotes)
{
    const std::string folded = std::string(harness_open::FOLDED_CALLS) + "read a.txt</note>";
    const std::vector<ai::ChatMessage> history = {
        user({text_block("one")}),
        assistant("a"),
        user({ai::ToolResultBlock{"c", "x", false}, text_block("note")}),
        user({text_block(folded)}),
        user({text_block(folded), text_block("two")}),
        user({}),
    };
    // "one" and "two" count. The tool result hides the note beside it, a message with nothing but
    // a folded note is skipped, and so is the one without blocks; a folded note followed by real
    // words still counts.
    EXPECT_EQ(person_turn_count(history), 2u);
}

// The memory step's kept count reads only what changed since its last count, and answers what a
// whole count does after each kind of change.
TEST(OpeningNotes, AKeptPersonTurnCountFollowsEveryChange)
{
    const std::string folded = std::string(harness_open::FOLDED_CALLS) + "read a.txt</note>";
    ConversationHistory history{user({text_block("one")}), assistant("a")};
    // One scan lives through the whole list, so the changes build on each other and their order
    // matters. The expected counts run 1, 2, 2, 1, 2, 2, 2 and 0.
    PersonWordsScan scan;
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"nothing", [] {}},
        {"a person's message added", [&] { history.push_back(user({text_block("two")})); }},
        {"a tool result added", [&] { history.push_back(user({ai::ToolResultBlock{"c", "x", false}})); }},
        {"an earlier message became a folded note", [&] { history[0].blocks = {text_block(folded)}; }},
        {"an earlier answer became the person's", [&] { history[1] = user({text_block("three")}); }},
        {"the first one erased", [&] { history.erase(history.begin()); }},
        {"all of it replaced", [&] { history.edit_all() = {user({text_block("four")}), user({text_block("five")})}; }},
        {"cleared", [&] { history.clear(); }},
    };
    for (const auto& [name, change] : changes) {
        change();
        // The count over the plain messages starts afresh each time and serves as the reference
        // for the kept one.
        EXPECT_EQ(person_turn_count(history, scan), person_turn_count(history.messages())) << name;
        // Nothing changed since the line above, so this call has to give the same answer from what
        // the scan already holds.
        EXPECT_EQ(person_turn_count(history, scan), person_turn_count(history.messages())) << name << ", again";
    }
}

TEST(OpeningNotes, AResumeThatStoppedAfterAToolCallMarksTheCutOff)
{
    AgentState agent;
    agent.history = {user({text_block("go")}), assistant("a")};
    // The history ends with a finished answer, so there is nothing to mark.
    EXPECT_FALSE(opening_cut_off_mark(agent));
    // A tool result at the end means the model never answered it. That alone sets the mark; the
    // result's text and its error flag are just realistic content.
    agent.history.push_back(user({ai::ToolResultBlock{"c", "not run", true}}));
    EXPECT_TRUE(opening_cut_off_mark(agent));
    EXPECT_TRUE(agent_turn_scratch(agent).run.opening.cut_off);
}

} // namespace
} // namespace quarnel::agent
