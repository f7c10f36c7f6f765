// The transcript of a live turn in the whole program, in a real terminal (tmux) against the
// scripted provider on loopback: a `write` call's head line and numbered diff rows (and again in
// the transcript sheet), a command's output under its call and whole in the sheet, a streamed
// paragraph wrapping as it comes and a stopped turn's mark, the answers around a verify note kept
// apart, wrapped list items and code lines, the scroll mark at the end of a 60x20 screen's top
// row, a retried request's line before the answer, an answer cut at the output limit carried on
// with Enter, an answer of nothing told as such, the bell at a turn's end for a person away, and
// a directory name that holds an escape sequence kept out of the window title.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

void transcript_start(TmuxQuarnel& q, const TmuxTestProvider& provider, std::vector<std::pair<std::string, std::string>> env = {},
                     std::filesystem::path cwd = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    start.cwd = std::move(cwd);
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void transcript_send_line(TmuxQuarnel& q, const std::string& words)
{
    q.send_keys({"-l", words});
    ASSERT_TRUE(q.wait_screen(words)) << q.screen();
    q.send_keys({"Enter"});
}

// The first screen row at or after `from` that holds the text.
std::optional<size_t> transcript_row_of(const std::vector<std::string>& rows, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos)
            return i;
    return std::nullopt;
}

// The last user message of the newest request the provider logged, as its text.
std::string transcript_last_user_message(const TmuxTestProvider& provider)
{
    const std::string code = "import json,sys\n"
                             "line=[l for l in open(sys.argv[1]) if l.strip()][-1]\n"
                             "m=[x for x in json.loads(line)['body']['messages'] if x['role']=='user'][-1]['content']\n"
                             "sys.stdout.write(m if isinstance(m,str) else ''.join(p.get('text','') for p in m))\n";
    const std::filesystem::path log = provider.log_path();
    const ProgramOutput out = run_program(python3_path(), {{"-c", code, log.string()}, {}, {}, {}, {}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

void transcript_end_run(TmuxQuarnel& q)
{
    if (!q.exit_status())
        q.send_keys({"C-d"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

// The SGR sequences that stand right before `text` in a line of a coloured capture; empty when
// the text is not there or nothing styles it.
std::string transcript_sgr_before(const std::string& line, const std::string& text)
{
    const size_t at = line.find(text);
    if (at == std::string::npos)
        return {};
    size_t start = at;
    while (start > 0 && line[start - 1] == 'm') {
        const size_t esc = line.rfind('\x1b', start - 1);
        if (esc == std::string::npos || line.compare(esc, 2, "\x1b[") != 0 ||
            line.find_first_not_of("0123456789;", esc + 2) != start - 1)
            break;
        start = esc;
    }
    return line.substr(start, at - start);
}

// The rows of a coloured capture, one per screen row.
std::vector<std::string> transcript_coloured_rows(TmuxQuarnel& q)
{
    std::vector<std::string> rows;
    const std::string coloured = q.tmux({"capture-pane", "-p", "-e"});
    size_t from = 0;
    while (from <= coloured.size()) {
        const size_t end = coloured.find('\n', from);
        rows.push_back(coloured.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    return rows;
}

TEST(TranscriptProgram, AWriteShowsItsHeadLineAndNumberedRowsHereAndInTheSheet)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "a.txt", "content": "x\ny\n"}}, {"text": "done"}])");
    TmuxQuarnel q;
    transcript_start(q, provider, {{"QUARNEL_PERMISSION", "yolo"}});
    transcript_send_line(q, "write it");
    ASSERT_TRUE(q.wait_screen("answer 10", 20s)) << q.screen();
    std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> head = transcript_row_of(rows, "\xe2\x9c\x93 ");
    ASSERT_TRUE(head) << q.screen();
    const std::optional<size_t> first = transcript_row_of(rows, "1 + x", *head + 1);
    ASSERT_TRUE(first) << q.screen();
    EXPECT_TRUE(transcript_row_of(rows, "2 + y", *first + 1)) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "a.txt"), "x\ny\n");
    // The colour of an added line, as the transcript draws it.
    const std::vector<std::string> coloured = transcript_coloured_rows(q);
    ASSERT_LT(*first, coloured.size());
    const std::string added = transcript_sgr_before(coloured[*first], "+ x");
    ASSERT_FALSE(added.empty()) << coloured[*first];

    q.send_keys({"C-o"});
    ASSERT_TRUE(q.wait_screen("transcript")) << q.screen();
    std::optional<size_t> again;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        // The sheet's rows stand inside its box, the diff's rows under their call: each the line's
        // text alone, without a number or a mark.
        const std::optional<size_t> call = transcript_row_of(rows, "\xe2\x94\x82 \xe2\x97\x8f write a.txt");
        again = call ? transcript_row_of(rows, "\xe2\x94\x82   x ", *call + 1) : std::nullopt;
        return again && transcript_row_of(rows, "\xe2\x94\x82   y ", *again + 1) &&
               transcript_row_of(rows, "\xe2\x94\x82 \xe2\x80\xba write it");
    })) << q.screen();
    EXPECT_EQ(q.screen().find("1 + x"), std::string::npos) << q.screen();
    // And in the colour of an added line.
    const std::vector<std::string> sheet_rows = transcript_coloured_rows(q);
    ASSERT_LT(*again, sheet_rows.size());
    EXPECT_EQ(transcript_sgr_before(sheet_rows[*again], "  x"), added) << sheet_rows[*again];
    // The next key waits for the sheet to close: an Escape and a Ctrl+D read together are one
    // Alt+Ctrl+D.
    const std::string sheet = q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::string now = q.screen();
        return now != sheet && now.find("\xe2\x80\xba") != std::string::npos;
    })) << q.screen();
    transcript_end_run(q);
}

// A resumed session draws its calls as the live turn did: the failed command's exit code with
// its first output lines under it, and the read's line count.
TEST(TranscriptProgram, AResumedSessionDrawsItsCallsAsTheLiveTurnDid)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "echo hello; echo two; exit 3"}},
                                  {"tool": "read", "args": {"path": "a.txt"}}, {"text": "looked"}])");
    TmuxQuarnel first;
    std::ofstream(first.work_dir() / "a.txt", std::ios::binary) << "alpha\nbeta\ndelta\n";
    transcript_start(first, provider, {{"QUARNEL_PERMISSION", "yolo"}});
    transcript_send_line(first, "look");
    ASSERT_TRUE(first.wait_screen("looked", 20s)) << first.screen();
    ASSERT_TRUE(first.wait_screen("exit code 3")) << first.screen();
    transcript_end_run(first);

    TmuxQuarnel second;
    TmuxStart start;
    start.args = {"--model", "test-model@openai", "--continue"};
    start.cwd = first.work_dir();
    start.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_PERMISSION", "yolo"},
                 {"XDG_DATA_HOME", (first.dir() / "data").string()},
                 {"QUARNEL_CONFIG_DIR", first.config_dir().string()}};
    second.start(start);
    ASSERT_TRUE(second.wait_screen("looked", 20s)) << second.screen();
    const std::vector<std::string> rows = second.settled_lines();
    const std::optional<size_t> head = transcript_row_of(rows, "bash echo hello; echo two; exit 3");
    ASSERT_TRUE(head) << second.screen();
    EXPECT_NE(rows[*head].find("! bash echo hello; echo two; exit 3 \xe2\x80\x94 exit code 3"), std::string::npos)
        << second.screen();
    ASSERT_LT(*head + 2, rows.size());
    EXPECT_EQ(rows[*head + 1], "    hello") << second.screen();
    EXPECT_EQ(rows[*head + 2], "    two") << second.screen();
    EXPECT_TRUE(transcript_row_of(rows, "read a.txt \xc2\xb7 3 lines", *head + 1)) << second.screen();
    transcript_end_run(second);
}

// A `todo` call shows the list it made under its head line: 11 steps and a line for the rest.
TEST(TranscriptProgram, ATodoCallShowsItsListUnderItsHeadLine)
{
    std::string items;
    for (int i = 1; i <= 20; ++i)
        items += std::string(i == 1 ? "" : ", ") + R"({"text": "step number )" + std::to_string(i) + R"(", "state": "todo"})";
    TmuxTestProvider provider(R"([{"tool": "todo", "args": {"items": [)" + items + R"(]}}, {"text": "planned"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.rows = 50;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_PERMISSION", "yolo"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    transcript_send_line(q, "plan it");
    ASSERT_TRUE(q.wait_screen("planned", 20s)) << q.screen();
    const std::vector<std::string> rows = q.settled_lines();
    const std::optional<size_t> head = transcript_row_of(rows, "\xe2\x9c\x93 todo");
    ASSERT_TRUE(head) << q.screen();
    ASSERT_LT(*head + 12, rows.size()) << q.screen();
    EXPECT_EQ(rows[*head + 1], "    \xe2\x97\x8b #1  step number 1") << q.screen();
    EXPECT_EQ(rows[*head + 11], "    \xe2\x97\x8b #11 step number 11") << q.screen();
    EXPECT_EQ(rows[*head + 12], "    \xe2\x80\xa6 9 more \xc2\xb7 /todo") << q.screen();
    transcript_end_run(q);
}

// A command's first lines stand under its head line with a count of the rest, and Ctrl+O holds
// them all; a failed command shows its error text under the exit code.
TEST(TranscriptProgram, ACommandsOutputShowsUnderItAndWholeInTheSheet)
{
    TmuxTestProvider provider(R"([{"tool": "bash", "args": {"command": "printf 'l1\\nl2\\nl3\\nl4\\nl5\\n'"}},)"
                              R"( {"tool": "bash", "args": {"command": "ls /nonexist-ui51a"}}, {"text": "done"}])");
    TmuxQuarnel q;
    transcript_start(q, provider, {{"QUARNEL_PERMISSION", "yolo"}});
    transcript_send_line(q, "list");
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 ", 20s)) << q.screen();
    std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> head = transcript_row_of(rows, "\xe2\x9c\x93 bash printf");
    ASSERT_TRUE(head) << q.screen();
    ASSERT_LT(*head + 4, rows.size()) << q.screen();
    EXPECT_EQ(rows[*head + 1], "    l1") << q.screen();
    EXPECT_EQ(rows[*head + 2], "    l2") << q.screen();
    EXPECT_EQ(rows[*head + 3], "    l3") << q.screen();
    EXPECT_EQ(rows[*head + 4], "    \xe2\x80\xa6 2 more lines \xc2\xb7 Ctrl+O") << q.screen();
    const std::optional<size_t> failed = transcript_row_of(rows, "! bash ls /nonexist-ui51a \xe2\x80\x94 exit code 2");
    ASSERT_TRUE(failed) << q.screen();
    ASSERT_LT(*failed + 1, rows.size()) << q.screen();
    EXPECT_NE(rows[*failed + 1].find("No such file or directory"), std::string::npos) << q.screen();

    q.send_keys({"C-o"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        rows = q.screen_lines();
        const std::optional<size_t> call = transcript_row_of(rows, "\xe2\x94\x82 \xe2\x97\x8f bash printf");
        const std::optional<size_t> last = call ? transcript_row_of(rows, "\xe2\x94\x82   l5", *call + 1) : std::nullopt;
        return last && transcript_row_of(rows, "No such file or directory", *last + 1);
    })) << q.screen();
    const std::string sheet = q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.screen() != sheet; })) << q.screen();
    transcript_end_run(q);
}

// A paragraph streamed without line feeds grows row by row while it comes; Esc stops the turn,
// and the mark that it was stopped stands above the signature.
TEST(TranscriptProgram, AStreamedParagraphWrapsAsItComesAndAStopIsMarked)
{
    std::string words;
    for (int i = 0; i < 600; ++i)
        words += (i == 0 ? "" : " ") + std::string("w") + std::to_string(i);
    TmuxTestProvider provider(R"([{"text": ")" + words + R"(", "stall": 40}])");
    TmuxQuarnel q;
    transcript_start(q, provider);
    transcript_send_line(q, "talk");
    ASSERT_TRUE(q.wait_screen("w599", 20s)) << q.screen();
    std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> last = transcript_row_of(rows, "w599");
    ASSERT_TRUE(last && *last >= 5) << q.screen();
    // The rows above the newest one are the paragraph's, each broken between words.
    for (size_t i = *last - 5; i <= *last; ++i) {
        EXPECT_TRUE(rows[i].starts_with("w")) << q.screen();
        EXPECT_LE(rows[i].size(), 100u) << q.screen();
    }
    EXPECT_EQ(q.screen().find("\xe2\x94\x97 "), std::string::npos) << q.screen();
    q.send_keys({"Escape"});
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 ", 20s)) << q.screen();
    rows = q.screen_lines();
    const std::optional<size_t> mark = transcript_row_of(rows, "\xe2\xa8\xaf interrupted");
    ASSERT_TRUE(mark) << q.screen();
    ASSERT_LT(*mark + 1, rows.size()) << q.screen();
    EXPECT_TRUE(rows[*mark + 1].starts_with("\xe2\x94\x97 ")) << q.screen();
    EXPECT_TRUE(rows[*mark - 1].ends_with("w599")) << q.screen();
    transcript_end_run(q);
}

// The answer before the verify note and the one after it are blocks of their own.
TEST(TranscriptProgram, TheAnswersAroundTheVerifyNoteAreNotGlued)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "a.py", "content": "print(1)\n"}},)"
                              R"( {"text": "EDIT-DONE"}, {"text": "ok"}])");
    TmuxQuarnel q;
    transcript_start(q, provider, {{"QUARNEL_PERMISSION", "yolo"}});
    transcript_send_line(q, "edit");
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 ", 20s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    EXPECT_EQ(q.screen().find("EDIT-DONEok"), std::string::npos) << q.screen();
    const std::optional<size_t> first = transcript_row_of(rows, "EDIT-DONE");
    ASSERT_TRUE(first) << q.screen();
    const std::optional<size_t> note = transcript_row_of(rows, "code edited without a check", *first + 1);
    ASSERT_TRUE(note) << q.screen();
    const std::optional<size_t> second = transcript_row_of(rows, "ok", *note + 1);
    ASSERT_TRUE(second) << q.screen();
    EXPECT_EQ(rows[*second], "ok") << q.screen();
    transcript_end_run(q);
}

// At 60 columns a wrapped list item goes on under its text and a wrapped code line behind its bar.
TEST(TranscriptProgram, WrappedListItemsHangAndCodeLinesKeepTheirBar)
{
    TmuxTestProvider provider(
        R"([{"text": "- a list item that is long enough to wrap around the sixty column screen\n```\n)"
        R"(some code line that is long enough to wrap around the sixty column screen\n```\nend"}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 60;
    start.rows = 20;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    transcript_send_line(q, "show");
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 ", 20s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> item = transcript_row_of(rows, "\xe2\x80\xa2 a list item");
    ASSERT_TRUE(item) << q.screen();
    ASSERT_LT(*item + 1, rows.size()) << q.screen();
    EXPECT_TRUE(rows[*item + 1].starts_with("  ") && rows[*item + 1][2] != ' ') << q.screen();
    EXPECT_NE(rows[*item + 1].find("screen"), std::string::npos) << q.screen();
    const std::optional<size_t> code = transcript_row_of(rows, "\xe2\x94\x82 some code line");
    ASSERT_TRUE(code) << q.screen();
    ASSERT_LT(*code + 1, rows.size()) << q.screen();
    EXPECT_TRUE(rows[*code + 1].starts_with("\xe2\x94\x82 ")) << q.screen();
    EXPECT_NE(rows[*code + 1].find("screen"), std::string::npos) << q.screen();
    transcript_end_run(q);
}

// The kilobytes of a memory line of the process's status ("VmRSS", "VmHWM"); 0 when unread.
uint64_t status_kilobytes(int pid, const std::string& name)
{
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find(name + ":");
    return at == std::string::npos ? 0 : std::stoull(status.substr(at + name.size() + 1));
}

// A minified line in a fence (a bundle, a JSON document on one line) is thousands of styled tokens
// on one line: its screen rows each open with the styles in force, not with every escape the line
// held before them, so the program's memory does not grow with the square of the line.
TEST(TranscriptProgram, AMinifiedLineInAFenceFoldsIntoRowsOfItsOwnSize)
{
    std::string line = "[";
    for (int i = 0; i < 4000; ++i)
        line += std::string(i == 0 ? "" : ",") + R"({\"id\":)" + std::to_string(i) + R"(,\"ok\":true})";
    line += "]";
    TmuxTestProvider provider(R"([{"text": "Here:\n\n```json\n)" + line + R"(\n```\nEND-OF-IT"}])");
    TmuxQuarnel q;
    transcript_start(q, provider);
    const uint64_t before = status_kilobytes(q.pid(), "VmRSS");
    ASSERT_GT(before, 0u);
    transcript_send_line(q, "show");
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 ", 60s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> end = transcript_row_of(rows, "END-OF-IT");
    ASSERT_TRUE(end && *end >= 3) << q.screen();
    EXPECT_TRUE(rows[*end - 2].starts_with("\xe2\x94\x82 ")) << q.screen();
    EXPECT_TRUE(rows[*end - 2].ends_with("]")) << q.screen();
    // The rows of the 80 KB line take about a megabyte; every row replaying all the escapes
    // before it took hundreds.
    const uint64_t peak = status_kilobytes(q.pid(), "VmHWM");
    EXPECT_LT(peak - std::min(peak, before), 150u * 1024) << peak << " kB at the peak, " << before << " kB before";
    transcript_end_run(q);
}

// At 60x20 the scroll mark stands at the end of the top row; the row's text is cut before it, so
// nothing of the row is drawn under the mark, and the rows below stay whole.
TEST(TranscriptProgram, TheScrollMarkEndsTheTopRowAndTheRowIsCutBeforeIt)
{
    std::string answer;
    for (int i = 0; i < 40; ++i)
        answer += std::string(i == 0 ? "" : "\\n\\n") + "para " + std::to_string(10 + i) +
                  ": some words to fill the top row to its end ok";
    TmuxTestProvider provider(R"([{"text": ")" + answer + R"("}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 60;
    start.rows = 20;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    transcript_send_line(q, "go");
    ASSERT_TRUE(q.wait_screen("para 49: some words", 20s)) << q.screen();
    ASSERT_TRUE(q.wait_screen("\xe2\x94\x97 ", 20s)) << q.screen();
    const std::string line = ": some words to fill the top row to its end ok";
    auto cells = [](const std::string& text) {
        size_t n = 0;
        for (const char c : text)
            n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return n;
    };
    // The wheel moves three rows at a time; a paragraph takes two, so one of two steps puts a
    // paragraph's row at the top.
    std::vector<std::string> rows;
    for (int step = 0; step < 6; ++step) {
        q.send_keys({"-l", "\x1b[<64;10;5M"});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
            rows = q.screen_lines();
            return !rows.empty() && rows[0].find(" \xe2\x86\x91" + std::to_string(3 * (step + 1)) + " \xc2\xb7 ") !=
                                        std::string::npos;
        })) << q.screen();
        if (rows[0].starts_with("para "))
            break;
    }
    ASSERT_TRUE(rows[0].starts_with("para ")) << q.screen();
    const std::string& top = rows[0];
    const size_t mark = top.find(" \xe2\x86\x91");
    // The mark's closing blank is the 60th cell; the screen read drops it.
    EXPECT_TRUE(top.ends_with("%")) << top;
    EXPECT_EQ(cells(top), 59u) << top;
    // What is left of the row is the paragraph's first cells, up to the mark's blank, and no more.
    const std::string kept = top.substr(0, mark);
    const std::string whole = kept.substr(0, 7) + line;
    EXPECT_EQ(cells(kept), 60u - cells(top.substr(mark)) - 1) << top;
    EXPECT_TRUE(whole.starts_with(kept)) << top;
    EXPECT_EQ(top.find(" ok"), std::string::npos) << top;
    // The paragraph rows under the top row are drawn whole.
    const std::optional<size_t> next = transcript_row_of(rows, "para ", 1);
    ASSERT_TRUE(next) << q.screen();
    EXPECT_TRUE(rows[*next].ends_with(line)) << q.screen();
    transcript_end_run(q);
}

TEST(TranscriptProgram, ARetriedRequestIsToldBeforeTheAnswer)
{
    TmuxTestProvider provider(R"([{"status": 500, "body": "{\"error\": {\"message\": \"busy\"}}"}, {"text": "ok"}])");
    TmuxQuarnel q;
    transcript_start(q, provider);
    transcript_send_line(q, "try");
    ASSERT_TRUE(q.wait_screen("answer 5", 30s)) << q.screen();
    const std::vector<std::string> rows = q.screen_lines();
    const std::optional<size_t> retry = transcript_row_of(rows, "\xe2\x86\xbb retry 1/");
    ASSERT_TRUE(retry) << q.screen();
    EXPECT_NE(rows[*retry].find(" in "), std::string::npos) << rows[*retry];
    const std::optional<size_t> answer = transcript_row_of(rows, "ok", *retry + 1);
    EXPECT_TRUE(answer) << q.screen();
    transcript_end_run(q);
}

TEST(TranscriptProgram, EnterCarriesOnAnAnswerCutAtTheOutputLimit)
{
    // The turn goes on by itself three times after a cut answer; the fourth cut stops it.
    const std::string cut = R"({"text": "half an ans", "finish": "length"}, )";
    TmuxTestProvider provider("[" + cut + cut + cut + cut + R"({"text": "the rest"}])");
    TmuxQuarnel q;
    transcript_start(q, provider);
    transcript_send_line(q, "write a lot");
    ASSERT_TRUE(q.wait_screen("answer 20", 30s)) << q.screen();
    EXPECT_NE(q.screen().find("the answer hit the output limit after 5 tokens"), std::string::npos) << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("\xe2\x86\xbb Enter: continuing")) << q.screen();
    ASSERT_TRUE(q.wait_screen("the rest", 20s)) << q.screen();
    const std::string note = transcript_last_user_message(provider);
    EXPECT_EQ(note.size(), 274u) << note;
    EXPECT_EQ(note.rfind("<note from=\"quarnel\">The person pressed Enter", 0), 0u) << note;
    transcript_end_run(q);
}

// A model that ends its answer without a word or a thought is said to have answered nothing, by
// the way its answer ended; Enter on the empty prompt does not ask it again, and no next prompts
// are asked for.
TEST(TranscriptProgram, AnAnswerOfNothingSaysTheConversationWillNotMove)
{
    struct Case {
        const char* finish;
        const char* first_words;
    };
    const Case cases[] = {
        {"content_filter", "\xe2\x8f\xb9 the model refused and answered nothing"},
        {"length", "\xe2\x8f\xb9 the output limit was hit before any answer"},
    };
    for (const Case& c : cases) {
        const std::string empty = std::string(R"({"text": "", "finish": ")") + c.finish + R"("})";
        TmuxTestProvider provider("[" + empty + "]");
        TmuxQuarnel q;
        transcript_start(q, provider, {}, {});
        transcript_send_line(q, "say something");
        ASSERT_TRUE(q.wait_screen(c.first_words, 30s)) << c.finish << "\n" << q.screen();
        EXPECT_NE(q.screen().find(" \xe2\x80\x94 the conversation will not move until it changes"), std::string::npos)
            << q.screen();
        EXPECT_EQ(q.screen().find("Enter continues"), std::string::npos) << q.screen();
        // Nor are next prompts asked for under an answer of nothing.
        EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return !provider.follow_ups_log().empty(); }, 3s))
            << provider.follow_ups_log();
        const size_t requests = wait_last_user_messages(provider, 1).size();
        q.send_keys({"Enter"});
        EXPECT_FALSE(q.wait_screen("Enter: continuing", 2s)) << q.screen();
        EXPECT_EQ(last_user_messages(provider).size(), requests) << c.finish;
        transcript_end_run(q);
    }
}

// A turn whose model acted only through a call and then ended without words did answer: no
// banner says the conversation will not move.
TEST(TranscriptProgram, ACallThenNoWordsIsNoAnswerOfNothing)
{
    TmuxTestProvider provider(R"([{"tool": "read", "args": {"path": "notes.txt"}}, {"text": ""}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir());
    std::ofstream(q.work_dir() / "notes.txt") << "one line\n";
    transcript_start(q, provider, {}, {});
    transcript_send_line(q, "read the notes");
    ASSERT_GE(wait_last_user_messages(provider, 2).size(), 2u) << q.screen();
    ASSERT_TRUE(q.wait_screen("notes.txt")) << q.screen();
    EXPECT_FALSE(q.wait_screen("answered nothing", 3s)) << q.screen();
    transcript_end_run(q);
}

// With the bell on, a turn that ends while the person has not typed for ten seconds rings it; one
// that ends while they were typing does not.
TEST(TranscriptProgram, TheBellRingsAtATurnsEndOnlyForAPersonAway)
{
    struct Case {
        const char* what;
        int delay_s;
        bool rings;
    };
    const Case cases[] = {{"away", 11, true}, {"there", 0, false}};
    for (const Case& c : cases) {
        TmuxTestProvider provider(R"([{"text": "all done here", "delay": )" + std::to_string(c.delay_s) + "}]");
        TmuxQuarnel q;
        std::filesystem::create_directories(q.config_dir());
        std::ofstream(q.config_dir() / "settings.toml") << "bell = \"on\"\n";
        transcript_start(q, provider);
        transcript_send_line(q, "finish it");
        ASSERT_TRUE(q.wait_screen("all done here", 30s)) << q.screen();
        ASSERT_TRUE(q.wait_screen("answer 5", 10s)) << q.screen();
        const auto bells = [&] {
            const std::string out = q.output();
            return std::count(out.begin(), out.end(), '\a');
        };
        if (c.rings) {
            EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return bells() > 0; }, 10s)) << c.what;
        } else {
            EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return bells() > 0; }, 2s)) << c.what;
        }
        transcript_end_run(q);
    }
}

TEST(TranscriptProgram, AnEscapeSequenceInTheDirectoryNameNeverReachesTheTerminal)
{
    TmuxTestProvider provider(R"([{"text": "hello there"}])");
    TempDir dir;
    const std::filesystem::path odd = dir.path() / "d\x1b]2;x\x07";
    std::filesystem::create_directories(odd);
    TmuxQuarnel q;
    transcript_start(q, provider, {}, odd);
    transcript_send_line(q, "hi");
    ASSERT_TRUE(q.wait_screen("answer 5", 20s)) << q.screen();
    transcript_end_run(q);
    const std::string out = q.output();
    EXPECT_EQ(out.find("\x1b]2;x"), std::string::npos);
    // The title was written, without the sequence's escape and bell.
    EXPECT_NE(out.find("\x1b]2;  hi \xc2\xb7 d]2;x\x1b\\"), std::string::npos);
    // The terminal's own title, saved before the first, is given back at the end.
    EXPECT_NE(out.find("\x1b[23;0t"), std::string::npos);
}

} // namespace
} // namespace quarnel::test
