// The whole program in a real terminal (tmux) against the scripted provider on loopback: a prompt
// typed and sent with Enter runs a real turn on the session worker, and the answer's text reaches
// the transcript on the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;


using WorkerTestProvider = TmuxTestProvider;

// The program on the provider's model, drawn, with `prompt` typed and sent.
void worker_start_and_send(TmuxQuarnel& q, const WorkerTestProvider& provider, const std::string& prompt,
                    const std::vector<std::string>& extra = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), extra.begin(), extra.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({prompt});
    ASSERT_TRUE(q.wait_screen(prompt)) << q.screen();
    q.send_keys({"Enter"});
}

TEST(WorkerProgram, APromptSentWithEnterIsAnsweredOnTheScreen)
{
    WorkerTestProvider provider(R"([{"text": "Hello from the scripted provider."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "say hello");
    ASSERT_TRUE(q.wait_screen("Hello from the scripted provider.", 20s)) << q.screen();
    // The request carried the typed prompt.
    EXPECT_NE(provider.log().find("say hello"), std::string::npos) << provider.log();
}

TEST(WorkerProgram, AToolCallThatNeedsPermissionWaitsForThePerson)
{
    WorkerTestProvider provider(
        R"([{"text": "Let me make it.", "tool": "bash", "args": {"command": "touch made-by-tool"}}, {"text": "Done."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "make the file");
    // The card asks; the unfinished answer line waits under it until the question is answered.
    ASSERT_TRUE(q.wait_screen("touch made-by-tool \u2014 ask mode", 20s)) << q.screen();
    // The question is the person's: no second request goes out and nothing ran meanwhile.
    const auto requests = [&] { return output_lines(provider.log()).size(); };
    EXPECT_EQ(requests(), 1u);
    EXPECT_FALSE(TmuxQuarnel::wait_for(
        [&] { return requests() > 1 || std::filesystem::exists(q.work_dir() / "made-by-tool"); }, 1500ms));
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "made-by-tool"));
}

// The project's prompt history file, wherever the data directory keeps the project's sessions.
std::optional<std::filesystem::path> data_file(const std::filesystem::path& data, std::string_view name)
{
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().filename() == name)
            return it->path();
    return std::nullopt;
}

std::optional<std::filesystem::path> prompts_file(const std::filesystem::path& data) { return data_file(data, "prompts"); }

// A command typed on the input line and sent.
void command(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

TEST(WorkerProgram, SentPromptsReachTheProjectsPromptHistory)
{
    WorkerTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "first \"quoted\" prompt");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    q.send_keys({"second prompt"});
    ASSERT_TRUE(q.wait_screen("second prompt")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    std::optional<std::filesystem::path> file;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        file = prompts_file(q.dir() / "data");
        return file && output_lines(read_file(*file)).size() == 2;
    })) << (file ? read_file(*file) : "no prompts file") << run_program("/usr/bin/find", {{q.dir().string()}, {}, {}, {}, {}}).out;
    EXPECT_EQ(read_file(*file), "\"first \\\"quoted\\\" prompt\"\n\"second prompt\"\n");
}

// A history file whose last line was cut short (a session that stopped in the middle of writing
// it) still takes the next prompt as a line of its own.
TEST(WorkerProgram, APromptAfterAHistoryLineCutShortIsKept)
{
    WorkerTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "first prompt");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    std::optional<std::filesystem::path> file;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        file = prompts_file(q.dir() / "data");
        return file && read_file(*file) == "\"first prompt\"\n";
    })) << (file ? read_file(*file) : "no prompts file");
    std::ofstream(*file, std::ios::binary | std::ios::app) << "\"cut sho";
    q.send_keys({"second prompt"});
    ASSERT_TRUE(q.wait_screen("second prompt")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(*file).find("second prompt") != std::string::npos; }))
        << read_file(*file);
    EXPECT_EQ(read_file(*file), "\"first prompt\"\n\"cut sho\n\"second prompt\"\n");
}

TEST(WorkerProgram, TheModelsQuestionWaitsForThePerson)
{
    WorkerTestProvider provider(
        R"([{"text": "Let me ask.", "tool": "question", "args": {"questions": [{"header": "Pick", "question": )"
        R"("Which colour suits?", "options": [{"label": "teal"}, {"label": "amber"}]}]}}, {"text": "Amber it is."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "ask me");
    // The question reached the UI thread, and the turn waits for the person's answer.
    ASSERT_TRUE(q.wait_screen("awaiting your answer", 20s)) << q.screen();
    const auto requests = [&] { return output_lines(provider.log()).size(); };
    EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return requests() > 1; }, 1500ms));
    EXPECT_EQ(requests(), 1u);
}

// A name given before the first message is kept for the session's journal to come.
TEST(WorkerProgram, ARenameBeforeTheFirstMessageNamesTheSessionToCome)
{
    WorkerTestProvider provider(R"([{"text": "First answer."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "/rename early bird");
    ASSERT_TRUE(q.wait_screen("is named \u00abearly bird\u00bb", 10s)) << q.screen();
    q.send_keys({"hello"});
    ASSERT_TRUE(q.wait_screen("hello")) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    const std::optional<std::filesystem::path> marks = data_file(q.dir() / "data", "marks");
    ASSERT_TRUE(marks) << q.screen();
    const std::string line = read_file(*marks);
    EXPECT_NE(line.find("\tearly bird"), std::string::npos) << line;
    // The mark names the journal the first message made.
    bool named = false;
    for (const auto& entry : std::filesystem::directory_iterator(marks->parent_path()))
        if (entry.path().extension() == ".jsonl")
            named = named || line.starts_with(entry.path().stem().string() + "\t");
    EXPECT_TRUE(named) << line;
}

// `/rename` names the session in the project's `marks` (the name cut to 80 characters), `/new`
// starts afresh in a new journal, and `/resume` with a prefix of the old id brings its history back
// into the next request.
TEST(WorkerProgram, RenameNewAndResumeActOnTheSessionsOfTheDirectory)
{
    WorkerTestProvider provider(
        R"([{"text": "First answer."}, {"text": "Second answer."}, {"text": "Third answer."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "the first words");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();

    // 100 characters with a TAB among them, pasted: the TAB is stored as a blank, the name cut at 80.
    const std::string name = std::string(60, 'n') + " " + std::string(39, 'm');
    q.send_keys({"-l", "/rename "});
    q.tmux({"set-buffer", "-b", "name", std::string(60, 'n') + "\t" + std::string(39, 'm')});
    q.tmux({"paste-buffer", "-p", "-b", "name", "-t", "q"});
    q.send_keys({"Enter"});
    std::optional<std::filesystem::path> marks;
    std::string line;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        marks = data_file(q.dir() / "data", "marks");
        line = marks ? read_file(*marks) : std::string();
        return !line.empty();
    })) << q.screen();
    const std::vector<std::string> fields = [&] {
        std::vector<std::string> out;
        std::string first = output_lines(line).at(0);
        for (size_t tab; (tab = first.find('\t')) != std::string::npos; first.erase(0, tab + 1))
            out.push_back(first.substr(0, tab));
        out.push_back(first);
        return out;
    }();
    ASSERT_EQ(fields.size(), 3u) << line;
    EXPECT_EQ(fields[2], name.substr(0, 80)) << "the name is cut to 80 characters";
    const std::string old_id = fields[0];
    ASSERT_GE(old_id.size(), 8u) << line;

    command(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: session ", 10s)) << q.screen();
    q.send_keys({"-l", "the second words"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    ASSERT_EQ(output_lines(provider.log()).size(), 2u);
    EXPECT_EQ(output_lines(provider.log())[1].find("the first words"), std::string::npos)
        << "the new conversation starts without the old one";

    // Sessions are named by their second, so the two share their date: the prefix runs to the
    // first character that tells the old one from the new (the whole id when the new one only adds
    // a number to it).
    std::string other_id;
    for (const auto& entry : std::filesystem::directory_iterator(marks->parent_path()))
        if (entry.path().extension() == ".jsonl" && entry.path().stem() != old_id)
            other_id = entry.path().stem().string();
    ASSERT_FALSE(other_id.empty());
    const auto differ = std::mismatch(old_id.begin(), old_id.end(), other_id.begin(), other_id.end()).first;
    const std::string prefix(old_id.begin(), differ == old_id.end() ? differ : differ + 1);
    command(q, "/resume " + prefix);
    EXPECT_FALSE(q.wait_screen("not available yet", 2s)) << q.screen();
    q.send_keys({"-l", "the third words"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Third answer.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].find("the first words"), std::string::npos) << "the old history is back";
    EXPECT_EQ(requests[2].find("the second words"), std::string::npos) << requests[2];
}

// `/rewind 1` after the model wrote a file: the file goes, the message comes back on the line.
TEST(WorkerProgram, RewindRemovesWhatTheModelWroteAndGivesTheMessageBack)
{
    WorkerTestProvider provider(
        R"([{"text": "Writing it.", "tool": "write", "args": {"path": "a.txt", "content": "alpha\n"}},)"
        R"( {"text": "Done."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "make a.txt", {"--yolo"});
    ASSERT_TRUE(q.wait_screen("Done.", 20s)) << q.screen();
    // /rewind waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    ASSERT_TRUE(std::filesystem::exists(q.work_dir() / "a.txt"));
    command(q, "/rewind 1");
    ASSERT_TRUE(q.wait_screen("back to before your message 1: removed", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("a.txt \xc2\xb7 what bash changed")) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "a.txt"));
    EXPECT_TRUE(q.wait_screen("\xe2\x80\xba make a.txt")) << q.screen();
}

// After `/compact now` summarised the first turns away, going back before a later message undoes
// that message's writes alone: the files written before the compaction stay, and the summary is
// not offered as a message to go back to.
TEST(WorkerProgram, RewindAfterACompactionUndoesOnlyTheLaterWrites)
{
    const std::string summary = "## Goal\\nFiles.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## "
                                "Next Steps\\nNone\\n<!-- compact:complete -->";
    std::string script = "[";
    for (const char* name : {"a", "b", "c"})
        script += std::string(R"({"tool": "write", "args": {"path": ")") + name + R"(.txt", "content": "x\n"}}, )" +
                  R"({"text": "Wrote )" + name + R"(."}, )";
    script += R"({"when": "Summarize this conversation", "text": ")" + summary + R"("}, )";
    script += R"({"tool": "write", "args": {"path": "d.txt", "content": "x\n"}}, {"text": "Wrote d."}])";
    WorkerTestProvider provider(script);
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "make a", {"--yolo"});
    ASSERT_TRUE(q.wait_screen("Wrote a.", 20s)) << q.screen();
    command(q, "make b");
    ASSERT_TRUE(q.wait_screen("Wrote b.", 20s)) << q.screen();
    command(q, "make c");
    ASSERT_TRUE(q.wait_screen("Wrote c.", 20s)) << q.screen();
    command(q, "/compact now");
    ASSERT_TRUE(q.wait_screen("history folded", 20s)) << q.screen();
    command(q, "make d");
    ASSERT_TRUE(q.wait_screen("Wrote d.", 20s)) << q.screen();
    ASSERT_TRUE(std::filesystem::exists(q.work_dir() / "d.txt"));

    // The newest message is chosen first in the list.
    command(q, "/rewind");
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba make d")) << q.screen();
    // The summary the history now opens with is no message of the person's to go back to.
    EXPECT_EQ(q.screen().find("## Goal"), std::string::npos) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("d.txt \xc2\xb7 what bash changed", 10s)) << q.screen();
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "d.txt"));
    for (const char* kept : {"a.txt", "b.txt", "c.txt"})
        EXPECT_TRUE(std::filesystem::exists(q.work_dir() / kept)) << kept << "\n" << q.screen();
}

// A one-shot run killed while its answer streamed keeps the answer as it was shown, journaled in
// pieces; continued in the terminal, `/rewind 2` goes back to before the second message and keeps
// that answer whole, in the journal as on the screen.
// Forty words streamed slowly in pieces: the answer of the run killed while it shows them.
std::string slow_words_answer()
{
    std::string words;
    for (int i = 1; i <= 40; ++i)
        words += "w" + std::to_string(i) + " ";
    return R"({"text": ")" + words + R"(", "pieces": 40, "pace": 0.15})";
}

// A one-shot run in `first`, killed once its answer is showing: it journals the answer in pieces
// as it streams.
void oneshot_killed_mid_answer(TmuxQuarnel& first, const TmuxTestProvider& provider)
{
    TmuxStart oneshot;
    oneshot.args = {"--model", "test-model@openai", "-p", "first words"};
    oneshot.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    first.start(oneshot);
    ASSERT_TRUE(first.wait_screen("w8 ", 20s)) << first.screen();
    kill(first.pid(), SIGKILL);
}

// The terminal UI started after it, in its folder and on its data, with `flag` (-c, --resume).
TmuxStart start_after_kill(const TmuxQuarnel& first, const TmuxTestProvider& provider, const std::string& flag)
{
    TmuxStart start;
    start.cwd = first.work_dir();
    start.args = {"--model", "test-model@openai", flag};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()}};
    return start;
}

TEST(WorkerProgram, RewindAfterAnAnswerCutByAKillKeepsItWhole)
{
    TmuxTestProvider provider("[" + slow_words_answer() + R"(, {"text": "Second answer."}, {"text": "Third answer."}])");
    TmuxQuarnel first;
    ASSERT_NO_FATAL_FAILURE(oneshot_killed_mid_answer(first, provider));

    TmuxQuarnel second;
    second.start(start_after_kill(first, provider, "-c"));
    ASSERT_TRUE(second.wait_screen("w4 ", 20s)) << second.screen();
    type_and_enter(second, "second words");
    ASSERT_TRUE(second.wait_screen("Second answer.", 20s)) << second.screen();
    command(second, "/rewind 2");
    ASSERT_TRUE(second.wait_screen("back to before your message 2", 10s)) << second.screen();
    second.send_keys({"C-u"});
    type_and_enter(second, "third words");
    ASSERT_TRUE(second.wait_screen("Third answer.", 20s)) << second.screen();
    // Each request's answers: the one after the rewind carries the first answer as the one
    // before it did, and nothing of the second exchange.
    const ProgramOutput answers = run_program(
        python3_path(), {{"-c", "import json,sys\nfor line in sys.stdin:\n    r = json.loads(line)\n"
                                "    if r.get('method') == 'POST':\n"
                                "        print([m['content'] for m in r['body']['messages'] if m['role'] == 'assistant'])\n"},
                         {}, {}, provider.log(), {}});
    const std::vector<std::string> requests = output_lines(answers.out);
    ASSERT_EQ(requests.size(), 3u) << answers.out << answers.err;
    EXPECT_NE(requests[1].find("w4 "), std::string::npos) << requests[1];
    EXPECT_EQ(requests[2], requests[1]) << answers.out;
    const std::vector<std::string> asked = last_user_messages(provider);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_NE(asked[2].find("third words"), std::string::npos) << asked[2];
    // The journal goes on from the whole answer too: so does the session a later run reads.
    quit_with_ctrl_d_cleanly(second);
    const ProgramOutput exported = run_quarnel({{"--export"}, {{"XDG_DATA_HOME", (first.dir() / "data").string()}}, {}, {},
                                               first.work_dir().string()});
    ASSERT_EQ(exported.exit_code, 0) << exported.err;
    EXPECT_NE(exported.out.find("w1 w2 w3 w4 "), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find("third words"), std::string::npos) << exported.out;
    EXPECT_EQ(exported.out.find("second words"), std::string::npos) << exported.out;
}

// The same killed run in the session picker: its answer is listed as it was shown, from its first
// piece, not as the last piece journaled.
TEST(WorkerProgram, ThePickerListsAnAnswerCutByAKillWhole)
{
    TmuxTestProvider provider("[" + slow_words_answer() + "]");
    TmuxQuarnel first;
    ASSERT_NO_FATAL_FAILURE(oneshot_killed_mid_answer(first, provider));

    TmuxQuarnel second;
    second.start(start_after_kill(first, provider, "--resume"));
    ASSERT_TRUE(second.wait_screen("you \xE2\x80\xBA first words", 20s)) << second.screen();
    EXPECT_TRUE(second.wait_screen("\xE2\x86\xB3 w1 w2 w3 w4 ")) << second.screen();
}

// `/rewind 1` goes back to before the first message: the todo list the model wrote since goes too.
TEST(WorkerProgram, RewindToTheFirstMessageDropsTheTodoListWrittenSince)
{
    WorkerTestProvider provider(
        R"([{"text": "Listing.", "tool": "todo", "args": {"items": [{"text": "step one", "state": "todo"}]}},)"
        R"( {"text": "Done."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "plan it", {"--yolo"});
    ASSERT_TRUE(q.wait_screen("Done.", 20s)) << q.screen();
    // /rewind waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    command(q, "/rewind 1");
    ASSERT_TRUE(q.wait_screen("back to before your message 1", 10s)) << q.screen();
    q.send_keys({"C-u"});
    command(q, "/todo add a step of mine");
    EXPECT_TRUE(q.wait_screen("todo: 0/1 done", 10s)) << q.screen();
}

// `/rewind 1` after the model changed two files that were there before: both come back whole
// (written together, each one old or new, never part of either), and no temporary file is left.
TEST(WorkerProgram, RewindRestoresTheFilesTheModelChanged)
{
    WorkerTestProvider provider(
        R"([{"text": "Changing them.", "tool": "write", "args": {"path": "b.txt", "content": "model b\n"}},)"
        R"( {"text": "And the other.", "tool": "write", "args": {"path": "sub/c.txt", "content": "model c\n"}},)"
        R"( {"text": "Done."}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir() / "sub");
    std::ofstream(q.work_dir() / "b.txt") << "person b\n";
    std::ofstream(q.work_dir() / "sub" / "c.txt") << "person c\n";
    worker_start_and_send(q, provider, "change them", {"--yolo"});
    ASSERT_TRUE(q.wait_screen("Done.", 20s)) << q.screen();
    // /rewind waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    ASSERT_EQ(read_file(q.work_dir() / "b.txt"), "model b\n");
    command(q, "/rewind 1");
    ASSERT_TRUE(q.wait_screen("back to before your message 1: restored", 10s)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "b.txt"), "person b\n");
    EXPECT_EQ(read_file(q.work_dir() / "sub" / "c.txt"), "person c\n");
    for (const std::filesystem::path& dir : {q.work_dir(), q.work_dir() / "sub"})
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
}

// `/rewind 1` after the model changed files through links: the file a link names comes back,
// the one a dangling link named into being goes, and both links stay as they were.
TEST(WorkerProgram, RewindUndoesWritesThroughLinksAndKeepsTheLinks)
{
    WorkerTestProvider provider(
        R"([{"text": "Editing it.", "tool": "edit", "args": {"path": "link.txt", "old": "person", "new": "model"}},)"
        R"( {"text": "And the new one.", "tool": "write", "args": {"path": "dangling.txt", "content": "made\n"}},)"
        R"( {"text": "Done."}])");
    TmuxQuarnel q;
    std::ofstream(q.work_dir() / "real.txt") << "person\n";
    std::filesystem::create_symlink("real.txt", q.work_dir() / "link.txt");
    std::filesystem::create_symlink("made.txt", q.work_dir() / "dangling.txt");
    worker_start_and_send(q, provider, "change them", {"--yolo"});
    ASSERT_TRUE(q.wait_screen("Done.", 20s)) << q.screen();
    // /rewind waits for the turn to end: its summary line.
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 20s)) << q.screen();
    ASSERT_EQ(read_file(q.work_dir() / "real.txt"), "model\n");
    ASSERT_EQ(read_file(q.work_dir() / "made.txt"), "made\n");
    command(q, "/rewind 1");
    ASSERT_TRUE(q.wait_screen("back to before your message 1: restored", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("removed")) << q.screen();
    EXPECT_EQ(q.screen().find("changed since the model wrote them"), std::string::npos) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "real.txt"), "person\n");
    EXPECT_FALSE(std::filesystem::exists(q.work_dir() / "made.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(q.work_dir() / "link.txt"));
    EXPECT_EQ(std::filesystem::read_symlink(q.work_dir() / "link.txt"), "real.txt");
    EXPECT_TRUE(std::filesystem::is_symlink(q.work_dir() / "dangling.txt"));
}

// A change of settings.toml made outside the program is followed without a word of jobs the
// worker lacks.
TEST(WorkerProgram, AnOutsideSettingsChangeReachesTheWorkerWithoutANotice)
{
    WorkerTestProvider provider(R"([{"text": "First answer."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "hello");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    std::ofstream(q.config_dir() / "settings.toml", std::ios::binary)
        << "effort = \"low\"\nverify_edits = \"off\"\nadaptive_effort = \"off\"\nnotes = \"auto\"\n";
    EXPECT_FALSE(q.wait_screen("not available yet", 5s)) << q.screen();
    q.send_keys({"-l", "/theme dark"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("written into settings.toml", 10s)) << q.screen();
    EXPECT_FALSE(q.wait_screen("not available yet", 2s)) << q.screen();
}

// `/pov` sends the person's words behind the program's framed instruction, which the transcript
// does not show; the answer comes back as any other.
TEST(WorkerProgram, PovSendsTheFramedInstructionAndEchoesTheCommand)
{
    WorkerTestProvider provider(R"([{"text": "I understood: a faster cache."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "/pov make the cache faster");
    ASSERT_TRUE(q.wait_screen("I understood: a faster cache.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("[quarnel pov]"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("Their own words follow: the prompt to restate.]"), std::string::npos);
    EXPECT_NE(requests[0].find("make the cache faster"), std::string::npos);
    EXPECT_TRUE(q.wait_screen("/pov make the cache faster")) << q.screen();
    EXPECT_EQ(q.screen().find("[quarnel pov]"), std::string::npos) << q.screen();
}

// `/thorough` sends its contract in the harness's own frame, which says the person did not type
// it, ahead of the person's words.
TEST(WorkerProgram, ThoroughSendsItsContractInTheHarnessFrame)
{
    WorkerTestProvider provider(R"([{"text": "Grounded and verified."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "/thorough fix the parser");
    ASSERT_TRUE(q.wait_screen("Grounded and verified.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("[quarnel thorough]\\nThorough coding execution contract"), std::string::npos)
        << requests[0];
    EXPECT_NE(requests[0].find("/thorough; the person did not type it.]"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[0].find("Their own words follow"), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("fix the parser"), std::string::npos);
    EXPECT_EQ(q.screen().find("[quarnel thorough]"), std::string::npos) << q.screen();
}

// The preface is the harness's: a resumed session shows the person's own words under their bar
// and names itself by them, while the model got the preface right before those words.
TEST(WorkerProgram, AResumedThoroughTurnShowsThePersonsOwnWords)
{
    WorkerTestProvider provider(R"([{"text": "Grounded and verified."}])");
    TmuxQuarnel first;
    const auto run = [&](std::vector<std::string> args) {
        TmuxStart start;
        start.cols = 130;
        start.rows = 40;
        start.cwd = first.work_dir();
        start.args = std::move(args);
        start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                     {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (first.dir() / "data").string()},
                     {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
        return start;
    };
    first.start(run({"--model", "test-model@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    first.send_keys({"-l", "/thorough fix the parser"});
    ASSERT_TRUE(first.wait_screen("/thorough fix the parser")) << first.screen();
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("Grounded and verified.", 20s)) << first.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("/thorough; the person did not type it.]\\n\\nfix the parser\""), std::string::npos)
        << requests[0];
    first.send_keys({"-l", "/quit"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 10s)) << first.screen();

    TmuxQuarnel second;
    second.start(run({"--model", "test-model@openai", "-c"}));
    ASSERT_TRUE(second.wait_screen("Grounded and verified.", 20s)) << second.screen();
    ASSERT_TRUE(second.wait_screen("\xe2\x96\x8c fix the parser", 10s)) << second.screen();
    const auto titled = [&] {
        const std::vector<std::string> lines = second.screen_lines();
        return !lines.empty() && lines[0].starts_with("fix the parser \xc2\xb7 work");
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for(titled, 10s)) << second.screen();
    const std::string screen = second.screen();
    EXPECT_EQ(screen.find("\xe2\x96\x8c [quarnel thorough]"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("[quarnel thorough] \xc2\xb7"), std::string::npos) << screen;
}

// `/optimize` previews, `/optimize apply` rewrites the project's allow rules in place; `/agents`
// and `/permissions` answer on the screen.
TEST(WorkerProgram, OptimizeTidiesTheProjectsRulesAndTheLookCommandsAnswer)
{
    WorkerTestProvider provider(R"([{"text": "First answer."}])");
    TmuxQuarnel q;
    worker_start_and_send(q, provider, "hello");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    std::filesystem::create_directories(q.work_dir() / ".quarnel");
    const std::filesystem::path rules = q.work_dir() / ".quarnel/permissions.toml";
    std::ofstream(rules, std::ios::binary) << "allow = [\"bash(sleep 5)\", \"bash(git *)\", \"bash(git status)\"]\n";

    command(q, "/optimize");
    ASSERT_TRUE(q.wait_screen(".quarnel/permissions.toml: proposed", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("- bash(git status)")) << q.screen();
    EXPECT_EQ(read_file(rules), "allow = [\"bash(sleep 5)\", \"bash(git *)\", \"bash(git status)\"]\n");
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("proposed") == std::string::npos; }, 5s))
        << q.screen();
    command(q, "/optimize apply");
    ASSERT_TRUE(q.wait_screen(".quarnel/permissions.toml: written", 10s)) << q.screen();
    EXPECT_EQ(read_file(rules), "allow = [\"bash(sleep *)\", \"bash(git *)\"]\n");
    q.send_keys({"Escape"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen().find("written") == std::string::npos; }, 5s))
        << q.screen();

    command(q, "/agents lanes 9");
    EXPECT_TRUE(q.wait_screen("`/agents lanes` takes a number from 1 to 8", 10s)) << q.screen();
    command(q, "/permissions AUTO");
    EXPECT_TRUE(q.wait_screen("checker MODEL@ACCOUNT | checker off", 10s)) << q.screen();
}

// The ids of the session journals the data directory holds.
std::vector<std::string> resume_journal_ids(const std::filesystem::path& data)
{
    std::vector<std::string> ids;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(data, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().extension() == ".jsonl")
            ids.push_back(it->path().stem().string());
    return ids;
}

// `/resume` alone lists the directory's other sessions in the menu under the prompt (the input
// line becomes "/resume "), with the person's first words of the one selected, and Enter on its
// row resumes it.
TEST(WorkerProgram, ResumeAloneListsTheOtherSessionAndEnterResumesIt)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}, {"text": "Third answer."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    q.send_keys({"-l", "the first words"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();

    q.send_keys({"-l", "/new"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: session ", 10s)) << q.screen();
    q.send_keys({"-l", "the second words"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();

    // The old session is the journal that the notice of the new one does not name (a name taken
    // in the same second is the old one's with a number added, so the whole name is matched).
    const std::string screen = q.screen();
    std::string old_id;
    for (const std::string& id : resume_journal_ids(q.dir() / "data"))
        if (!std::regex_search(screen, std::regex("session " + id + "(?![-0-9])")))
            old_id = id;
    ASSERT_FALSE(old_id.empty()) << screen;

    q.send_keys({"-l", "/resume"});
    q.send_keys({"Enter"});
    // The row names the session by its requests and title, not by its id.
    ASSERT_TRUE(q.wait_screen("1 request \xc2\xb7 the first words", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("you \u203A the first words")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Today")) << q.screen();
    EXPECT_FALSE(q.wait_screen("not available yet", 1s)) << q.screen();
    const std::vector<std::string> lines = q.screen_lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("\xe2\x80\xba /resume") != std::string::npos; }))
        << q.screen();

    // Enter on the row resumes it: the next request carries the old conversation.
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("session " + old_id + ": ", 10s)) << q.screen();
    q.send_keys({"-l", "the third words"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("Third answer.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].find("the first words"), std::string::npos) << "the old history is back";
    EXPECT_EQ(requests[2].find("the second words"), std::string::npos) << requests[2];
}

// A session resumed within the hour of its last record sends the environment block it last sent,
// date line and all, so that the provider's cached prompt still fits it. A one-shot run keeps it.
TEST(WorkerProgram, ResumeWithinTheHourSendsTheSessionsOwnEnvironmentBlock)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}])");
    TmuxQuarnel first;
    TmuxStart oneshot;
    oneshot.args = {"--model", "test-model@openai", "-p", "the first words"};
    oneshot.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    first.start(oneshot);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 20s)) << first.screen();
    const std::vector<std::string> ids = resume_journal_ids(first.dir() / "data");
    ASSERT_EQ(ids.size(), 1u);
    const std::string old_id = ids[0];

    // Its block dated another day (the same length, so the journal's index still holds).
    const std::optional<std::filesystem::path> journal = data_file(first.dir() / "data", old_id + ".jsonl");
    ASSERT_TRUE(journal);
    std::string lines = read_file(*journal);
    const std::string label = "Today's date: ";
    const size_t at = lines.find(label);
    ASSERT_NE(at, std::string::npos) << lines;
    const std::string today = lines.substr(at + label.size(), 10);
    lines.replace(at + label.size(), 10, "2020-02-02");
    std::ofstream(*journal, std::ios::binary | std::ios::trunc) << lines;

    TmuxQuarnel q;
    q.start(start_after_kill(first, provider, "--yolo"));
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    command(q, "/resume " + old_id);
    ASSERT_TRUE(q.wait_screen("session " + old_id + ": ", 10s)) << q.screen();
    command(q, "the second words");
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find(label + "2020-02-02"), std::string::npos) << requests[1];
    EXPECT_EQ(requests[1].find(label + today), std::string::npos) << requests[1];
}

// A session made in the terminal UI keeps the environment block its turns sent too: resumed within
// the hour, it sends that block again, date line and all.
TEST(WorkerProgram, AUiSessionResumedWithinTheHourSendsItsOwnEnvironmentBlock)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}, {"text": "Third answer."}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    command(q, "the first words");
    ASSERT_TRUE(q.wait_screen("First answer.", 20s)) << q.screen();
    const std::vector<std::string> ids = resume_journal_ids(q.dir() / "data");
    ASSERT_EQ(ids.size(), 1u);
    const std::string old_id = ids[0];
    command(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: session ", 10s)) << q.screen();
    command(q, "the second words");
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();

    // The old session's block dated another day (the same length, so the journal's index holds).
    const std::optional<std::filesystem::path> journal = data_file(q.dir() / "data", old_id + ".jsonl");
    ASSERT_TRUE(journal);
    std::string lines = read_file(*journal);
    const std::string label = "Today's date: ";
    const size_t at = lines.find(label);
    ASSERT_NE(at, std::string::npos) << "the UI session recorded no environment block:\n" << lines;
    const std::string today = lines.substr(at + label.size(), 10);
    lines.replace(at + label.size(), 10, "2020-02-02");
    std::ofstream(*journal, std::ios::binary | std::ios::trunc) << lines;

    command(q, "/resume " + old_id);
    ASSERT_TRUE(q.wait_screen("session " + old_id + ": ", 10s)) << q.screen();
    command(q, "the third words");
    ASSERT_TRUE(q.wait_screen("Third answer.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].find(label + "2020-02-02"), std::string::npos) << requests[2];
    EXPECT_EQ(requests[2].find(label + today), std::string::npos) << requests[2];
}

// The start of a script whose model reads f1.txt to f12.txt one call at a time.
std::string twelve_reads_script()
{
    std::string script = "[";
    for (int n = 1; n <= 12; ++n)
        script += R"({"tool": "read", "id": "read_)" + std::to_string(n) + R"(", "args": {"path": "f)" +
                  std::to_string(n) + R"(.txt"}}, )";
    return script;
}

// Starts a session that folds tool results past ten over the twelve files, and has them read.
void twelve_files_read(TmuxQuarnel& q, const TmuxTestProvider& provider)
{
    std::ofstream(q.config_dir() / "settings.toml") << "clear_tools = 10\n";
    for (int n = 1; n <= 12; ++n)
        std::ofstream(q.work_dir() / ("f" + std::to_string(n) + ".txt")) << std::string(600, char('a' + n)) << "\n";
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--yolo"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    command(q, "read the files");
    ASSERT_TRUE(q.wait_screen("Read them all.", 30s)) << q.screen();
}

// A UI session whose history folded keeps the folds in its journal: resumed, its next request
// carries the history folded where the session left it, the old reads in the fold's note.
TEST(WorkerProgram, AUiSessionsFoldsComeBackOnResume)
{
    std::string script = twelve_reads_script();
    script += R"({"text": "Read them all."}, {"text": "Second answer."}, {"text": "Third answer."}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(twelve_files_read(q, provider));
    const std::vector<std::string> ids = resume_journal_ids(q.dir() / "data");
    ASSERT_EQ(ids.size(), 1u);
    const std::string old_id = ids[0];
    const std::optional<std::filesystem::path> journal = data_file(q.dir() / "data", old_id + ".jsonl");
    ASSERT_TRUE(journal);
    EXPECT_NE(read_file(*journal).find("\"kind\":\"sealed\""), std::string::npos) << read_file(*journal);

    command(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: session ", 10s)) << q.screen();
    command(q, "the second words");
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    command(q, "/resume " + old_id);
    ASSERT_TRUE(q.wait_screen("session " + old_id + ": ", 10s)) << q.screen();
    command(q, "the third words");
    ASSERT_TRUE(q.wait_screen("Third answer.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 15u);
    // The last request of the first turn and the one after the resume fold the same old reads.
    const auto note_of = [](const std::string& request) {
        const std::string head = "Old tool calls folded away (run a tool again if needed): ";
        const size_t at = request.find(head);
        return at == std::string::npos ? std::string() : request.substr(at, request.find("<", at) - at);
    };
    EXPECT_FALSE(note_of(requests[12]).empty()) << requests[12];
    EXPECT_EQ(note_of(requests[14]), note_of(requests[12])) << requests[14];
}

// `/compact` undoes the folds of the history it summarised, in the journal too: a session resumed
// after it folds nothing of the summary and what follows it.
TEST(WorkerProgram, ACompactionUndoesTheRecordedFolds)
{
    const std::string summary = "## Goal\\nFiles.\\n## Constraints\\nNone\\n## Decisions\\nNone\\n## Rejected "
                                "Approaches\\nNone\\n## Files and Checks\\nNone\\n## Unresolved Issues\\nNone\\n## "
                                "Next Steps\\nNone\\n<!-- compact:complete -->";
    std::string script = twelve_reads_script();
    script += R"({"text": "Read them all."}, )";
    script += R"({"when": "Summarize this conversation", "text": ")" + summary + R"("}, )";
    script += R"({"text": "Second answer."}, {"text": "Third answer."}])";
    TmuxTestProvider provider(script);
    TmuxQuarnel q;
    ASSERT_NO_FATAL_FAILURE(twelve_files_read(q, provider));
    const std::vector<std::string> ids = resume_journal_ids(q.dir() / "data");
    ASSERT_EQ(ids.size(), 1u);
    const std::string old_id = ids[0];
    command(q, "/compact now");
    ASSERT_TRUE(q.wait_screen("history folded", 20s)) << q.screen();

    // The journal's newest folds, after the compaction, are none.
    const std::optional<std::filesystem::path> journal = data_file(q.dir() / "data", old_id + ".jsonl");
    ASSERT_TRUE(journal);
    const std::string lines = read_file(*journal);
    const size_t compacted = lines.rfind("\"kind\":\"compact\"");
    ASSERT_NE(compacted, std::string::npos) << lines;
    EXPECT_NE(lines.find("\"kind\":\"sealed\",\"edges\":[]", compacted), std::string::npos) << lines.substr(compacted);

    command(q, "/new");
    ASSERT_TRUE(q.wait_screen("the conversation has been started afresh: session ", 10s)) << q.screen();
    command(q, "the second words");
    ASSERT_TRUE(q.wait_screen("Second answer.", 20s)) << q.screen();
    command(q, "/resume " + old_id);
    ASSERT_TRUE(q.wait_screen("session " + old_id + ": ", 10s)) << q.screen();
    command(q, "the third words");
    ASSERT_TRUE(q.wait_screen("Third answer.", 20s)) << q.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_FALSE(requests.empty());
    EXPECT_NE(requests.back().find("Files."), std::string::npos) << requests.back();
    EXPECT_EQ(requests.back().find("Old tool calls folded away"), std::string::npos) << requests.back();
}

// A bare `--resume` opens the list of the directory's sessions under the prompt at the start, and
// Enter on a row goes on with that conversation.
TEST(WorkerProgram, ABareResumeOpensTheListOfTheDirectorysSessions)
{
    TmuxTestProvider provider(R"([{"text": "First answer."}, {"text": "Second answer."}])");
    TmuxQuarnel first;
    const auto run = [&](std::vector<std::string> args) {
        TmuxStart start;
        start.cwd = first.work_dir();
        start.args = std::move(args);
        start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                     {"QUARNEL_BASE_URL", provider.url()},
                     {"XDG_DATA_HOME", (first.dir() / "data").string()},
                     {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
        return start;
    };
    first.start(run({"--model", "test-model@openai"}));
    ASSERT_TRUE(first.wait_screen("\xe2\x80\xba")) << first.screen();
    first.send_keys({"-l", "the first words"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(first.wait_screen("First answer.", 20s)) << first.screen();
    first.send_keys({"-l", "/quit"});
    first.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 10s)) << first.screen();

    TmuxQuarnel second;
    second.start(run({"--model", "test-model@openai", "--resume"}));
    ASSERT_TRUE(second.wait_screen("1 request \xc2\xb7 the first words", 10s)) << second.screen();
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("2 messages in the history", 10s)) << second.screen();
    second.send_keys({"-l", "the second words"});
    second.send_keys({"Enter"});
    ASSERT_TRUE(second.wait_screen("Second answer.", 20s)) << second.screen();
    const std::vector<std::string> requests = output_lines(provider.log());
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].find("the first words"), std::string::npos) << requests[1];
}

} // namespace
} // namespace quarnel::test
