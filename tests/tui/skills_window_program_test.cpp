// The skills window (`/skills`) in the terminal UI, the whole program in tmux against a stand-in
// for the online catalogue on loopback: a search, Space and "Apply selected" show the skill's
// files and SKILL.md before anything is installed, then install it with its provenance and no
// executable file; a second session is offered the skill. A skill whose provenance file was
// written by hand (digests from b2sum) lists as installed from its repository; one changed byte
// makes it local, and removing it is refused. With the UI in Russian the window is Russian and its
// Russian button takes a press.
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/tui/tmux_harness.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string STAND_IN = QUARNEL_SOURCE_DIR "/tests/tui/skills_catalog_stand_in.py";

class SkillsCatalog {
public:
    explicit SkillsCatalog(const std::string& environment = "")
    {
        const std::string line = environment + " nohup '" + program_path("python3") + "' '" + STAND_IN + "' '" +
                                 (m_dir.path() / "port").string() + "' '" + (m_dir.path() / "log").string() +
                                 "' 90 >/dev/null 2>&1 &";
        const ProgramOutput started = run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}});
        EXPECT_EQ(started.exit_code, 0) << started.err;
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return !read_file(m_dir.path() / "port").empty(); }, 15s))
            << "the catalogue stand-in did not start";
        m_port = read_file(m_dir.path() / "port");
    }
    std::string url() const { return "http://127.0.0.1:" + m_port; }
    std::string log() const { return read_file(m_dir.path() / "log"); }

private:
    TempDir m_dir;
    std::string m_port;
};

struct SkillsScreen {
    TmuxQuarnel q;

    void start(const std::string& catalog, const std::string& provider = "http://127.0.0.1:9/v1/chat/completions",
               uint16_t cols = 120, std::vector<std::pair<std::string, std::string>> env = {})
    {
        fs::create_directories(q.work_dir() / ".git");
        TmuxStart start;
        start.cols = cols;
        start.rows = 40;
        start.args = {"--model", "test-model@openai"};
        start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider}, {"QUARNEL_SKILLS_URL", catalog}};
        start.env.insert(start.env.end(), env.begin(), env.end());
        q.start(start);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    }

    void line(const std::string& text)
    {
        q.send_keys({"-l", text});
        ASSERT_TRUE(q.wait_screen(text)) << q.screen();
        q.send_keys({"Enter"});
    }

    fs::path skill_dir(const std::string& name) const { return q.work_dir() / ".quarnel" / "skills" / name; }

    // Searches the catalogue for pdf (once the query stands on screen, when `query_shown` asks),
    // ticks it and presses "Apply selected".
    void search_tick_and_apply(const SkillsCatalog& catalog, bool query_shown)
    {
        q.send_keys({"/"});
        q.send_keys({"-l", "pdf"});
        if (query_shown) {
            ASSERT_TRUE(q.wait_screen("/pdf")) << q.screen();
        }
        ASSERT_TRUE(q.wait_screen("[ ] pdf \xc2\xb7 acme/tools \xc2\xb7 1.2K")) << q.screen();
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return catalog.log().find("/api/search?q=pdf") != std::string::npos; }))
            << catalog.log();
        q.send_keys({"Down"});
        q.send_keys({"Space"});
        ASSERT_TRUE(q.wait_screen("[x] pdf")) << q.screen();
        q.send_keys({"Tab"});
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba [Apply selected]")) << q.screen();
        q.send_keys({"Enter"});
    }
};

TEST(SkillsWindowProgram, ApplySelectedShowsTheFilesFirstThenInstallsWithProvenance)
{
    SkillsCatalog catalog;
    TmuxTestProvider provider(R"([{"text": "fine"}])");
    SkillsScreen s;
    s.start(catalog.url(), provider.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("skills \xc2\xb7 skills.sh")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("trending")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();

    ASSERT_NO_FATAL_FAILURE(s.search_tick_and_apply(catalog, true));

    // The card shows what would be written before anything is.
    ASSERT_TRUE(s.q.wait_screen("Files (2):")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("scripts/run.sh (")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Run pdftotext first.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Remote \xc2\xb7 not installed")) << s.q.screen();
    EXPECT_FALSE(fs::exists(s.skill_dir("pdf")));
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("skills updated", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("[x] pdf")) << s.q.screen();

    const std::string provenance = read_file(s.skill_dir("pdf") / ".quarnel-skill.tsv");
    EXPECT_TRUE(provenance.starts_with("quarnel-skill-v1\tacme/tools\tpdf\n")) << provenance;
    struct stat script {};
    ASSERT_EQ(stat((s.skill_dir("pdf") / "scripts" / "run.sh").c_str(), &script), 0);
    EXPECT_EQ(script.st_mode & 0111, 0u) << "an installed file got an exec bit";

    // A second session is offered the skill.
    ProgramRun run;
    run.args = {"-p", "hi", "--model", "test-model@openai"};
    run.env = {{"HOME", (s.q.dir() / "home").string()},
               {"XDG_DATA_HOME", (s.q.dir() / "data").string()},
               {"QUARNEL_CONFIG_DIR", s.q.config_dir().string()},
               {"OPENAI_API_KEY", "sk-test-1"},
               {"QUARNEL_BASE_URL", provider.url()}};
    run.cwd = s.q.work_dir().string();
    const ProgramOutput second = run_quarnel(run);
    EXPECT_EQ(second.exit_code, 0) << second.err;
    EXPECT_NE(provider.log().find("Read PDF files with pdftotext"), std::string::npos)
        << provider.log();
}

// A card opened again fetches the skill again, and that fetch is what an install is checked
// against: closed while it still loads, the card showed nothing, so "Apply selected" shows the
// catalogue's changed files (a new script) before they are written, and installs them after.
TEST(SkillsWindowProgram, ACardClosedWhileLoadingIsShownAgainBeforeTheInstall)
{
    TempDir gate;
    SkillsCatalog catalog("SKILLS_CHANGED_BUNDLE='" + (gate.path() / "open").string() + "'");
    TmuxTestProvider provider(R"([{"text": "fine"}])");
    SkillsScreen s;
    s.start(catalog.url(), provider.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
    ASSERT_NO_FATAL_FAILURE(s.search_tick_and_apply(catalog, false));
    ASSERT_TRUE(s.q.wait_screen("Files (2):")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("[x] pdf")) << s.q.screen();

    // Opened again, the card waits for the catalogue, and is closed before it answers.
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x94\x82   [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Loading SKILL.md")) << s.q.screen();
    const auto downloads = [&] {
        const std::string log = catalog.log();
        size_t n = 0;
        for (size_t at = log.find("/api/download/"); at != std::string::npos; at = log.find("/api/download/", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return downloads() == 2; })) << catalog.log();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("Loading SKILL.md") == std::string::npos; }))
        << s.q.screen();
    std::ofstream(gate.path() / "open") << "go\n";

    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("scripts/unseen.sh (", 20s)) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Files (3):")) << s.q.screen();
    EXPECT_FALSE(fs::exists(s.skill_dir("pdf")));
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("skills updated", 20s)) << s.q.screen();
    EXPECT_TRUE(fs::exists(s.skill_dir("pdf") / "scripts" / "unseen.sh")) << s.q.screen();
}

// With the UI in Russian the window's texts are the Russian ones: a press on "Применить выбранное"
// (the button measured by its Russian label) shows the card, whose state, files and buttons are
// Russian too.
TEST(SkillsWindowProgram, TheWindowSpeaksRussianAndItsRussianButtonTakesThePress)
{
    SkillsCatalog catalog;
    SkillsScreen s;
    s.start(catalog.url(), "http://127.0.0.1:9/v1/chat/completions", 120, {{"QUARNEL_LANG", "ru"}});
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("0 \xd0\xb8\xd0\xb7 2 \xd0\xb2\xd0\xba\xd0\xbb.")) << s.q.screen(); // "0 из 2 вкл."
    ASSERT_TRUE(s.q.wait_screen("[\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c "
                                "\xd0\xb2\xd1\x8b\xd0\xb1\xd1\x80\xd0\xb0\xd0\xbd\xd0\xbd\xd0\xbe\xd0\xb5]"))
        << s.q.screen();
    EXPECT_EQ(s.q.screen().find("Apply selected"), std::string::npos) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("trending"), std::string::npos) << s.q.screen();
    // pdf is found and ticked; the button is pressed with the mouse.
    s.q.send_keys({"/"});
    s.q.send_keys({"-l", "pdf"});
    ASSERT_TRUE(s.q.wait_screen("[ ] pdf \xc2\xb7 acme/tools \xc2\xb7 1.2K")) << s.q.screen();
    s.q.send_keys({"Down"});
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] pdf")) << s.q.screen();
    ASSERT_TRUE(press_on(s.q, "[\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd0\xbd\xd0\xb8\xd1\x82\xd1\x8c")) << s.q.screen();
    // "Файлы (2):" and "В каталоге · не установлен" on the card, nothing installed yet.
    ASSERT_TRUE(s.q.wait_screen("\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb\xd1\x8b (2):")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xd0\x92 \xd0\xba\xd0\xb0\xd1\x82\xd0\xb0\xd0\xbb\xd0\xbe\xd0\xb3\xd0\xb5 \xc2\xb7 "
                                "\xd0\xbd\xd0\xb5 \xd1\x83\xd1\x81\xd1\x82\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbb\xd0\xb5\xd0\xbd"))
        << s.q.screen();
    EXPECT_NE(s.q.screen().find("[\xd0\x9d\xd0\xb0\xd0\xb7\xd0\xb0\xd0\xb4]"), std::string::npos) << s.q.screen(); // [Назад]
    EXPECT_EQ(s.q.screen().find("Files ("), std::string::npos) << s.q.screen();
    EXPECT_FALSE(fs::exists(s.skill_dir("pdf")));
    EXPECT_FALSE(fs::exists(s.skill_dir("xlsx")));
}

// A catalogue that cannot be reached: the status row names the address asked and what the
// transport met, then that only the project's skills are shown, in the UI language.
TEST(SkillsWindowProgram, AnUnreachableCatalogueIsNamedWithTheAddressAskedAndWhatIsShownInstead)
{
    struct Case {
        const char* language;
        const char* shown_instead;
    };
    for (const Case c : {Case{"en", "; showing local skills only. Retry Refresh."},
                         Case{"ru", "; показаны только местные навыки. Повторите обновление."}}) {
        SCOPED_TRACE(c.language);
        SkillsScreen s;
        // Nothing listens on the discard port of the loopback.
        s.start("http://127.0.0.1:9", "http://127.0.0.1:9/v1/chat/completions", 250, {{"QUARNEL_LANG", c.language}});
        s.line("/skills");
        ASSERT_TRUE(s.q.wait_screen("skills.sh (http://127.0.0.1:9/api/skills/trending/0): ")) << s.q.screen();
        EXPECT_TRUE(s.q.wait_screen(c.shown_instead)) << s.q.screen();
        if (std::string_view(c.language) == "en") {
            EXPECT_TRUE(s.q.wait_screen("/api/skills/trending/0): network: ")) << s.q.screen();
        }
    }
}

// A BLAKE2b-512 digest as b2sum writes it.
std::string b2sum(const fs::path& file)
{
    ProgramRun run;
    run.args = {"b2sum", file.string()};
    const ProgramOutput out = run_program("/usr/bin/env", run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out.substr(0, out.out.find(' '));
}

TEST(SkillsWindowProgram, AHandWrittenProvenanceHoldsUntilOneByteChanges)
{
    SkillsScreen s;
    const fs::path pdf = s.skill_dir("pdf");
    fs::create_directories(pdf);
    std::ofstream(pdf / "SKILL.md") << "---\nname: pdf\ndescription: reads PDF files\n---\nUse it.\n";
    std::ofstream(pdf / ".quarnel-skill.tsv") << "quarnel-skill-v1\towner/repo\tpdf\nSKILL.md\t" << b2sum(pdf / "SKILL.md")
                                              << "\n";
    // No catalogue answers: the project's own skills are listed. Wide, so the refusal shows whole.
    s.start("http://127.0.0.1:1", "http://127.0.0.1:9/v1/chat/completions", 240);
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("[x] pdf \xc2\xb7 owner/repo")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("Connection refused")) << s.q.screen();

    std::ofstream(pdf / "SKILL.md", std::ios::app) << "!";
    // Unticked and applied: the store refuses to remove a skill that was edited.
    s.q.send_keys({"Down"});
    ASSERT_TRUE(s.q.wait_screen("owner/repo")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[ ] pdf \xc2\xb7 owner/repo")) << s.q.screen();
    s.q.send_keys({"Tab"});
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("file edited; preserve local edits", 20s)) << s.q.screen();
    EXPECT_TRUE(fs::exists(pdf / "SKILL.md"));

    // Read again, the skill is the project's own (the first Esc leaves the button, the second
    // closes the window).
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(s.q.wait_screen("  [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("owner/repo") == std::string::npos; }))
        << s.q.screen();
    s.line("/skills");
    // The group keeps the folding it had when the window opened (nothing ticked under it then).
    ASSERT_TRUE(s.q.wait_screen("\xe2\x96\xb8 [x] project \xc2\xb7 1 of 1 on")) << s.q.screen();
    s.q.send_keys({"Right"});
    ASSERT_TRUE(s.q.wait_screen("[x] pdf")) << s.q.screen();
    s.q.send_keys({"Down"});
    ASSERT_TRUE(s.q.wait_screen("local skill \xc2\xb7 read-only")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("owner/repo"), std::string::npos) << s.q.screen();
}

// Ticks in the tree: Space on a group ticks all its skills; "Apply selected" shows each skill to
// install in turn and then installs them, and after Space unticks the group, removes them.
TEST(SkillsWindowProgram, SpaceOnAGroupTicksItsSkillsAndApplyInstallsThenRemoves)
{
    SkillsCatalog catalog;
    TmuxTestProvider provider(R"([{"text": "fine"}])");
    SkillsScreen s;
    s.start(catalog.url(), provider.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xb8 [ ] trending \xc2\xb7 2")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
    // Space on the group ticks both of its skills.
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[x] trending \xc2\xb7 2 of 2 on")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("2 of 2 on ")) << s.q.screen();
    // Each skill to install is shown before anything is written: Next, then Apply selected.
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Run pdftotext first.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Next]")) << s.q.screen();
    EXPECT_FALSE(fs::exists(s.skill_dir("pdf")));
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Source: acme/tools \xc2\xb7 xlsx")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Apply selected]")) << s.q.screen();
    EXPECT_FALSE(fs::exists(s.skill_dir("xlsx")));
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("skills updated", 20s)) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return fs::exists(s.skill_dir("xlsx") / "SKILL.md"); })) << s.q.screen();
    EXPECT_TRUE(fs::exists(s.skill_dir("pdf") / "scripts" / "run.sh")) << s.q.screen();

    // Unticked, the group's installed skills are removed by the next apply.
    // The button keeps the focus after the apply; Tab gives it back to the list.
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xb8 [x] trending \xc2\xb7 2 of 2 on")) << s.q.screen();
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x94\x82   [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Space"});
    ASSERT_TRUE(s.q.wait_screen("[ ] trending \xc2\xb7 2 ")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Apply selected]")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !fs::exists(s.skill_dir("pdf")) && !fs::exists(s.skill_dir("xlsx")); },
                                      20s))
        << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
}

// A catalogue that lists one skill under two groups gives one row: the merge keeps the later
// entry of a source and skill, so a tick never has a twin to keep in step.
TEST(SkillsWindowProgram, ASkillTheCatalogueListsTwiceIsOneRow)
{
    SkillsCatalog catalog("SKILLS_TWO_GROUPS=1");
    SkillsScreen s;
    s.start(catalog.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba \xe2\x96\xb8 [ ] tools \xc2\xb7 1")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("0 of 1 on")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("documents"), std::string::npos) << s.q.screen();
    s.q.send_keys({"Space"});
    EXPECT_TRUE(s.q.wait_screen("[x] tools \xc2\xb7 1 of 1 on")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("1 of 1 on ")) << s.q.screen();
}

// The card of a long SKILL.md: a page down starts the next page with the line that ended the one
// before, so the person never loses the thread between pages.
TEST(SkillsWindowProgram, APageDownOnACardKeepsTheLastLineInSight)
{
    SkillsScreen s;
    const fs::path long_skill = s.skill_dir("long");
    fs::create_directories(long_skill);
    {
        std::ofstream md(long_skill / "SKILL.md");
        md << "---\nname: long\ndescription: a long skill\n---\n";
        for (int i = 1; i <= 80; ++i)
            md << "Step " << i << " of the body.\n\n";
    }
    s.start("http://127.0.0.1:1");
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("[x] long")) << s.q.screen();
    s.q.send_keys({"Down"});
    ASSERT_TRUE(s.q.wait_screen("local skill \xc2\xb7 read-only")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Step 1 of the body.")) << s.q.screen();
    // The top border reads 1–N/T: N document rows out of T lines.
    const auto position = [&]() -> std::pair<int, int> {
        const std::string screen = s.q.screen();
        const size_t dash = screen.find("\xe2\x80\x93");
        if (dash == std::string::npos)
            return {0, 0};
        size_t start = dash;
        while (start > 0 && std::isdigit(static_cast<unsigned char>(screen[start - 1])))
            --start;
        return {std::atoi(screen.c_str() + start), std::atoi(screen.c_str() + dash + 3)};
    };
    const auto [first, rows] = position();
    ASSERT_EQ(first, 1) << s.q.screen();
    ASSERT_GT(rows, 2) << s.q.screen();
    s.q.send_keys({"PageDown"});
    const std::string next = std::to_string(rows) + "\xe2\x80\x93" + std::to_string(2 * rows - 1) + "/";
    EXPECT_TRUE(s.q.wait_screen(next)) << next << "\n" << s.q.screen();
    s.q.send_keys({"PageUp"});
    EXPECT_TRUE(s.q.wait_screen("1\xe2\x80\x93" + std::to_string(rows) + "/")) << s.q.screen();
}

// In a search the skills stand flat without their headers: Left on a catalogue skill leaves the
// selection where it is instead of jumping to the project's skill listed above it.
TEST(SkillsWindowProgram, LeftInASearchKeepsTheSelection)
{
    SkillsCatalog catalog("SKILLS_SEARCH_ALL=1");
    SkillsScreen s;
    const fs::path local = s.skill_dir("long");
    fs::create_directories(local);
    std::ofstream(local / "SKILL.md") << "---\nname: long\ndescription: a long skill\n---\nUse it.\n";
    s.start(catalog.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("1 of 3 on")) << s.q.screen();
    s.q.send_keys({"/"});
    s.q.send_keys({"-l", "l"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return catalog.log().find("/api/search?q=l") != std::string::npos; }))
        << catalog.log();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [x] long")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("[ ] xlsx \xc2\xb7 acme/tools")) << s.q.screen();
    s.q.send_keys({"Down"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [ ] xlsx \xc2\xb7 acme/tools")) << s.q.screen();
    s.q.send_keys({"Left"});
    // A key after Left whose answer shows on screen: by then Left was handled.
    s.q.send_keys({"F1"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x95\xad keys")) << s.q.screen();
    s.q.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return s.q.screen().find("\xe2\x95\xad keys") == std::string::npos; }))
        << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("\xe2\x80\xba [ ] xlsx \xc2\xb7 acme/tools")) << s.q.screen();
    EXPECT_EQ(s.q.screen().find("\xe2\x80\xba [x] long"), std::string::npos) << s.q.screen();
}

// A key typed into a full search box (64 characters) is dropped and asks the catalogue for
// nothing; a new query is searched for as usual.
TEST(SkillsWindowProgram, AKeyThatDoesNotFitTheSearchBoxAsksForNothing)
{
    SkillsCatalog catalog;
    SkillsScreen s;
    s.start(catalog.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
    const std::string full(64, 'a');
    const auto asked = [&](const std::string& query) {
        const std::string log = catalog.log();
        const std::string line = "/api/search?q=" + query + "&";
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    s.q.send_keys({"/"});
    s.q.send_keys({"-l", full});
    ASSERT_TRUE(s.q.wait_screen("/" + full + "\xe2\x96\x8f")) << s.q.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return asked(full) == 1; })) << catalog.log();
    s.q.send_keys({"-l", "b"});
    // Cleared and typed anew: the search for x is asked for after whatever "b" asked for.
    s.q.send_keys({"C-u"});
    s.q.send_keys({"/"});
    s.q.send_keys({"-l", "x"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return asked("x") == 1; })) << catalog.log();
    EXPECT_EQ(asked(full), 1u) << catalog.log();
}

// On a skill's card only a bare Enter presses the focused button: Alt+Enter on "Install"
// installs nothing.
TEST(SkillsWindowProgram, AltEnterOnACardInstallsNothing)
{
    SkillsCatalog catalog;
    SkillsScreen s;
    s.start(catalog.url());
    s.line("/skills");
    ASSERT_TRUE(s.q.wait_screen("0 of 2 on")) << s.q.screen();
    s.q.send_keys({"/"});
    s.q.send_keys({"-l", "pdf"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [ ] pdf \xc2\xb7 acme/tools")) << s.q.screen();
    s.q.send_keys({"Enter"});
    ASSERT_TRUE(s.q.wait_screen("Run pdftotext first.")) << s.q.screen();
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Install]")) << s.q.screen();
    s.q.send_keys({"M-Enter"});
    s.q.send_keys({"Tab"});
    ASSERT_TRUE(s.q.wait_screen("\xe2\x80\xba [Back]")) << s.q.screen();
    EXPECT_TRUE(s.q.wait_screen("\xe2\x94\x82   [Install]")) << s.q.screen();
    EXPECT_EQ(catalog.log().find("/api/download/acme/tools/pdf"), catalog.log().rfind("/api/download/acme/tools/pdf"))
        << "the skill was fetched again to be installed\n" << catalog.log();
    EXPECT_FALSE(fs::exists(s.skill_dir("pdf")));
}

} // namespace
} // namespace quarnel::test
