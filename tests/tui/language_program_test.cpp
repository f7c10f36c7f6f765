// The whole program in a real terminal (tmux), in each UI language, through its main screens: the
// welcome, the `/` menu, the commands palette, the keys sheet, the turn's progress and status rows, a permission card allowed and one
// refused, the tool rows and the signature. Every text the person is shown is in the UI's
// language: no English word on the Russian screens beyond a short list of names, no Cyrillic on
// the English ones.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"
#include "text/utf8.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// Words that are names and stay as they are in Russian: the program, its maker's mark and badge,
// the test's model and account, the branch, key names, the permission modes and effort levels
// (typed as they are), the tools called here and the command the model runs, units, formats,
// products and protocols, the argument words of `/copy` and `/find` the menu quotes, and the
// settings file's words the keys sheet quotes.
const std::set<std::string> NAMES = {
    "quarnel", "QUARNEL",  "HANDCRAFT", "Halvorsen", "Works", "test-model", "openai", "UTC",   "master",
    "Ctrl",    "Shift",    "Tab",       "Esc",       "Enter", "Alt",        "PgUp",   "PgDn",  "Home", "off",
    "End",     "Space",    "Backspace", "Delete",    "ask",   "auto",       "yolo",   "YOLO",  "low",
    "medium",  "high",     "xhigh",     "max",       "write", "bash",       "touch",   "tps",   "ms",   "PDF",
    "MCP",     "worktree", "git",       "last",      "code",  "inline",     "HEAD",   "task",  "Linear",
    "pendrax", "kitty",    "OSC",      "peers",
    // settings.toml's own words the keys sheet quotes: its tables and the speed tiers' values
    "windows", "tiers",    "fast",      "ultrafast",
    // the values the settings window's session section shows as settings.toml has them
    "en",      "nudge",
    // the selected preference's settings.toml key, which titles its card column
    "steps",
    // the session's peer name: its working folder's
    "work",
    // the memory window's texts that stay English in every language: its title, the empty
    // store's text, the counts, and the detail line's scope, revision, age and source words (a
    // fact written by hand has the source "person"); and the Delete key's short name in its key line
    "memory", "nothing", "remembered", "yet", "writes", "fact", "facts", "of", "and", "the", "model", "keeps",
    "its", "own", "project", "rev", "ago", "source", "person", "Del",
};

// Characters a word may be wrapped in on screen.
bool punctuation(char32_t c)
{
    return std::u32string_view(U",;:()[]{}<>«»\"'·—–…?!*+|").find(c) != std::u32string_view::npos;
}

std::string trimmed_token(std::string_view token)
{
    std::vector<std::pair<size_t, size_t>> chars; // start, length
    for (size_t at = 0; at < token.size();) {
        const text::Utf8Step step = text::utf8_decode_at(token, at);
        const size_t length = step.length == 0 ? 1 : step.length;
        chars.push_back({at, length});
        at += length;
    }
    size_t first = 0;
    size_t last = chars.size();
    const auto is_punctuation = [&](size_t i) {
        const text::Utf8Step step = text::utf8_decode_at(token, chars[i].first);
        return step.valid && punctuation(step.code_point);
    };
    while (first < last && is_punctuation(first))
        ++first;
    while (last > first && is_punctuation(last - 1))
        --last;
    if (first == last)
        return {};
    return std::string(token.substr(chars[first].first, chars[last - 1].first + chars[last - 1].second - chars[first].first));
}

// The English words on a screen: runs of two or more Latin letters (with inner hyphens) in tokens
// that are not paths, addresses, key chords with a slash, quoted code, options, or numbers with
// units and commit names, and are not names.
std::vector<std::string> english_words(const std::string& shown)
{
    // Code the person types (`/context window 200k`) stays as it is: its spans are left out whole,
    // even where a blank splits them into several tokens; a span cut at the end of its row by an
    // ellipsis runs to the row's end.
    std::string screen = shown;
    bool in_code = false;
    for (char& c : screen) {
        if (c == '\n') {
            in_code = false;
        } else if (c == '`') {
            in_code = !in_code;
            c = ' ';
        } else if (in_code) {
            c = ' ';
        }
    }
    std::vector<std::string> found;
    size_t at = 0;
    while (at < screen.size()) {
        while (at < screen.size() && (screen[at] == ' ' || screen[at] == '\n'))
            ++at;
        size_t end = at;
        while (end < screen.size() && screen[end] != ' ' && screen[end] != '\n')
            ++end;
        const std::string token = trimmed_token(std::string_view(screen).substr(at, end - at));
        at = end;
        if (token.empty() || token.find_first_of("/.@~$`_\\=0123456789") != std::string::npos || token[0] == '-')
            continue;
        for (size_t i = 0; i < token.size();) {
            const auto latin = [&](size_t k) {
                return k < token.size() && ((token[k] >= 'a' && token[k] <= 'z') || (token[k] >= 'A' && token[k] <= 'Z'));
            };
            if (!latin(i)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (latin(j) || (j < token.size() && token[j] == '-' && latin(j + 1)))
                ++j;
            const std::string word = token.substr(i, j - i);
            if (word.size() >= 2 && !NAMES.contains(word))
                found.push_back(word);
            i = j;
        }
    }
    return found;
}

bool has_cyrillic(const std::string& screen)
{
    for (size_t at = 0; at < screen.size();) {
        const text::Utf8Step step = text::utf8_decode_at(screen, at);
        if (step.valid && step.code_point >= 0x400 && step.code_point <= 0x4FF)
            return true;
        at += step.length == 0 ? 1 : step.length;
    }
    return false;
}

// What the person and the model say in the run, in the UI's language so that only the program's
// own texts are judged.
struct Words {
    std::string language;
    std::string prompt;
    std::string writing;
    std::string listing;
    std::string done;
};

const Words RUSSIAN{"ru", "\xd1\x81\xd0\xb4\xd0\xb5\xd0\xbb\xd0\xb0\xd0\xb9 \xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb",
                    "\xd0\x9f\xd0\xb8\xd1\x88\xd1\x83.", "\xd0\xa1\xd0\xbc\xd0\xbe\xd1\x82\xd1\x80\xd1\x8e.",
                    "\xd0\x93\xd0\xbe\xd1\x82\xd0\xbe\xd0\xb2\xd0\xbe."};
const Words ENGLISH{"en", "make the file", "Writing.", "Looking.", "Done here."};

// Drives one session through the main screens (the `/context` sheet, the todo, memory and effort
// windows, `/peers` and the settings window among them) and returns each screen as it stood.
std::vector<std::pair<std::string, std::string>> main_screens(const Words& words)
{
    std::vector<std::pair<std::string, std::string>> screens;
    TmuxTestProvider provider(R"([{"text": ")" + words.writing +
                              R"(", "tool": "write", "args": {"path": "made.txt", "content": "1\n2\n"}, "delay": 2},)"
                              R"( {"text": ")" + words.listing + R"(", "tool": "bash", "args": {"command": "touch other.txt"}},)"
                              R"( {"text": ")" + words.done + R"("}])");
    TmuxQuarnel q;
    TmuxStart start;
    start.cols = 110;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", words.language}};
    q.start(start);
    EXPECT_TRUE(q.wait_screen("\xe2\x95\xb0\xe2\x94\x80")) << q.screen(); // the welcome box's last line
    screens.push_back({"welcome", q.screen()});

    q.send_keys({"/"});
    EXPECT_TRUE(q.wait_screen("/resume")) << q.screen();
    screens.push_back({"the / menu", q.screen()});
    q.send_keys({"BSpace"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("/resume") == std::string::npos; })) << q.screen();

    q.send_keys({"C-p"});
    EXPECT_TRUE(q.wait_screen("/compact")) << q.screen();
    screens.push_back({"the commands and keys palette", q.screen()});
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("/compact") == std::string::npos; })) << q.screen();
    q.send_keys({"F1"});
    EXPECT_TRUE(q.wait_screen("Ctrl+P")) << q.screen();
    EXPECT_TRUE(q.wait_screen("PgUp/PgDn")) << q.screen();
    screens.push_back({"the keys sheet", q.screen()});
    q.send_keys({"q"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("PgUp/PgDn") == std::string::npos; })) << q.screen();

    // `/context`: the gauge the session measures, in the UI's language too.
    q.send_keys({"-l", "/context"});
    EXPECT_TRUE(q.wait_screen("/context")) << q.screen();
    q.send_keys({"Enter"});
    // The commands' line ends the gauge; the note shown until it comes has none.
    EXPECT_TRUE(q.wait_screen("`/context compact N|off`")) << q.screen();
    screens.push_back({"the /context sheet", q.screen()});
    q.send_keys({"q"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("`/context compact") == std::string::npos; })) << q.screen();

    // The todo and memory windows, empty.
    q.send_keys({"-l", "/todo"});
    EXPECT_TRUE(q.wait_screen("/todo")) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("Ctrl+N")) << q.screen();
    screens.push_back({"the todo window", q.screen()});
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("Ctrl+N") == std::string::npos; })) << q.screen();
    q.send_keys({"-l", "/memory"});
    EXPECT_TRUE(q.wait_screen("/memory")) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xe2\x95\xae")) << q.screen();
    screens.push_back({"the memory window", q.screen()});
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("\xe2\x95\xae") == std::string::npos; })) << q.screen();
    // The window again with a project fact and its scope word; the global memory is off in this
    // home, and its refusal is shown too.
    q.send_keys({"-l", "/memory add --global test.one " + words.done});
    EXPECT_TRUE(q.wait_screen("test.one")) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("test.one") == std::string::npos; })) << q.screen();
    q.send_keys({"-l", "/memory add test.two " + words.done});
    EXPECT_TRUE(q.wait_screen("test.two")) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("`test.two`")) << q.screen(); // the answer quotes the key
    q.send_keys({"-l", "/memory"});
    EXPECT_TRUE(q.wait_screen("/memory")) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_for([&] {
        const std::string shown = q.screen();
        return shown.find("\xe2\x95\xae") != std::string::npos && shown.find("test.two  ") != std::string::npos;
    })) << q.screen();
    screens.push_back({"the memory window with facts", q.screen()});
    q.send_keys({"Escape"});
    // The window's box corner goes with it.
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("\xe2\x95\xae") == std::string::npos; })) << q.screen();
    // `/peers`: this session and the machine's other sessions (none).
    q.send_keys({"-l", "/peers"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("`/peers name NAME`")) << q.screen();
    screens.push_back({"the /peers view", q.screen()});
    // The settings window's session section (the sixth on its rail) with its value words and
    // units, and the card of its first row.
    q.send_keys({"-l", "/settings"});
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("F1")) << q.screen();
    q.send_keys({"Left"});
    EXPECT_TRUE(q.wait_screen("\xe2\x96\xb8")) << q.screen(); // the rail's mark
    q.send_keys({"Down", "Down", "Down", "Down", "Down", "Enter"});
    // The hint row of a preferences list names its Enter: "change", or "сменить".
    EXPECT_TRUE(q.wait_for([&] {
        const std::string shown = q.screen();
        return shown.find("Enter change") != std::string::npos ||
               shown.find("Enter \xd1\x81\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c") != std::string::npos;
    })) << q.screen();
    EXPECT_TRUE(q.wait_screen("250k")) << q.screen();
    screens.push_back({"the settings window", q.screen()});
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("250k") == std::string::npos; })) << q.screen();
    // The effort window and its column headings.
    q.send_keys({"C-t"});
    EXPECT_TRUE(q.wait_screen("Ctrl+S")) << q.screen();
    screens.push_back({"the effort window", q.screen()});
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_for([&] { return q.screen().find("Ctrl+S") == std::string::npos; })) << q.screen();

    q.send_keys({"-l", words.prompt});
    EXPECT_TRUE(q.wait_screen(words.prompt)) << q.screen();
    q.send_keys({"Enter"});
    EXPECT_TRUE(q.wait_screen("\xe2\x96\xb0")) << q.screen(); // the progress row's gauge
    screens.push_back({"the progress and status rows", q.screen()});

    EXPECT_TRUE(q.wait_screen("? write", 20s)) << q.screen();
    screens.push_back({"the write card", q.screen()});
    q.send_keys({"1"});
    EXPECT_TRUE(q.wait_screen("? bash", 20s)) << q.screen();
    screens.push_back({"the bash card", q.screen()});
    q.send_keys({"Escape"});
    EXPECT_TRUE(q.wait_screen(words.done, 20s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("\xe2\x94\x97 test-model", 10s)) << q.screen(); // the signature
    screens.push_back({"the tool rows and the signature", q.screen()});
    return screens;
}

// The signature's counts agree with their numbers in Russian: 2 calls, 1 edit, 1 refusal.
TEST(LanguageProgram, TheRussianUiShowsNoEnglishWordOnItsMainScreens)
{
    const std::vector<std::pair<std::string, std::string>> screens = main_screens(RUSSIAN);
    for (const auto& [name, screen] : screens) {
        const std::vector<std::string> words = english_words(screen);
        EXPECT_EQ(words, std::vector<std::string>{}) << name << ":\n" << screen;
    }
    ASSERT_FALSE(screens.empty());
    const std::string& last = screens.back().second;
    // "2 вызова · 1 правка · 1 отказ"
    EXPECT_NE(last.find("2 \xd0\xb2\xd1\x8b\xd0\xb7\xd0\xbe\xd0\xb2\xd0\xb0 \xc2\xb7 1 "
                        "\xd0\xbf\xd1\x80\xd0\xb0\xd0\xb2\xd0\xba\xd0\xb0 \xc2\xb7 1 "
                        "\xd0\xbe\xd1\x82\xd0\xba\xd0\xb0\xd0\xb7"),
              std::string::npos)
        << last;
}

TEST(LanguageProgram, TheEnglishUiShowsNoCyrillicOnItsMainScreens)
{
    for (const auto& [name, screen] : main_screens(ENGLISH))
        EXPECT_FALSE(has_cyrillic(screen)) << name << ":\n" << screen;
}

// A second session in a checkout another one lives in is asked about the working copy in the UI's
// language; "Exit" ends it.
std::string working_copy_question(const std::string& language)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TempDir repo;
    const std::filesystem::path checkout = repo.path() / "checkout";
    std::filesystem::create_directories(checkout);
    EXPECT_EQ(std::system(("git -C '" + checkout.string() + "' init -q").c_str()), 0);
    TmuxStart start;
    start.cwd = checkout;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", language}};
    TmuxQuarnel first;
    first.start(start);
    EXPECT_TRUE(first.wait_screen("\xe2\x95\xb0\xe2\x94\x80")) << first.screen();
    TmuxQuarnel second;
    second.start(start);
    EXPECT_TRUE(second.wait_screen("4. ")) << second.screen();
    const std::string shown = second.screen();
    second.send_keys({"4"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); })) << second.screen();
    kill(first.pid(), SIGTERM);
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }));
    return shown;
}

TEST(LanguageProgram, TheWorkingCopyQuestionSpeaksTheUiLanguage)
{
    const std::string russian = working_copy_question("ru");
    EXPECT_EQ(english_words(russian), std::vector<std::string>{}) << russian;
    const std::string english = working_copy_question("en");
    EXPECT_NE(english.find("Create a fresh worktree (Recommended)"), std::string::npos) << english;
    EXPECT_FALSE(has_cyrillic(english)) << english;
}

} // namespace
} // namespace quarnel::test
