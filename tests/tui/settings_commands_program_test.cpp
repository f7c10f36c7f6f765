// The whole program in a real terminal (tmux) against the scripted provider: the slash commands
// that write settings.toml (read back by Python's tomllib; refused when the file is broken or
// another program holds its lock, util-linux flock(1) holding it), `/copy` into tmux's buffer,
// the person's editor and the file it is given, `/optimize apply` on covering rules, `/stop` at
// rest and `/quit` giving the terminal back; a settings.toml that is a link followed to the file it
// names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "render/theme/theme.h"
#include "state/fs/path_key.h"
#include "tests/support/process_group.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tomllib_peer.h"
#include "tests/tui/tmux_harness.h"
#include "text/unicode_lower.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

const std::string DASH = "\xE2\x80\x94";
const std::string DOT = "\xC2\xB7";

void settings_start(TmuxQuarnel& q, const TmuxTestProvider& provider,
              std::vector<std::pair<std::string, std::string>> env = {}, std::vector<std::string> extra = {})
{
    TmuxStart start;
    start.args = {"--model", "test-model@openai"};
    start.args.insert(start.args.end(), extra.begin(), extra.end());
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()}};
    start.env.insert(start.env.end(), env.begin(), env.end());
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
}

void settings_type(TmuxQuarnel& q, const std::string& text)
{
    q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

std::map<std::string, std::string> toml_of(const std::filesystem::path& file)
{
    std::string error;
    std::optional<std::map<std::string, std::string>> read = state::test::tomllib_read(read_file(file), &error);
    EXPECT_TRUE(read.has_value()) << error << "\n" << read_file(file);
    return read.value_or(std::map<std::string, std::string>{});
}

// The names in the config directory that are left-over temporary files of a write.
std::vector<std::string> temp_files(const std::filesystem::path& dir)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find("tmp") != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

void quit(TmuxQuarnel& q)
{
    if (!q.exit_status())
        kill(q.pid(), SIGTERM);
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
}

TEST(SettingsCommandsProgram, ThemeIsWrittenForTomllibAndAWrongNameChangesNothing)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file, std::ios::binary) << "# mine\nname = \"a \\\"quoted\\\" name\"\n";
    settings_start(q, provider);
    settings_type(q, "/theme dracula");
    ASSERT_TRUE(q.wait_screen("theme dracula: written into settings.toml")) << q.screen();
    std::map<std::string, std::string> values = toml_of(file);
    EXPECT_EQ(values["theme"], "S:dracula");
    EXPECT_EQ(values["name"], "S:a \"quoted\" name") << "the person's line is kept";
    EXPECT_EQ(temp_files(q.config_dir()), std::vector<std::string>{});

    const std::string before = read_file(file);
    settings_type(q, "/theme Dracula");
    ASSERT_TRUE(q.wait_screen("there is no theme `Dracula`; there are: auto, dark,")) << q.screen();
    EXPECT_EQ(read_file(file), before);
    quit(q);
}

// A theme another program writes into settings.toml is the one the screen wears from then on: the
// frames after the change are drawn in its colours, at whatever colour depth the terminal has.
TEST(SettingsCommandsProgram, AThemeWrittenByAnotherProgramIsWornAtOnce)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file, std::ios::binary) << "# mine\n";
    settings_start(q, provider);
    q.send_keys({"-l", "abc"});
    ASSERT_TRUE(q.wait_screen("abc")) << q.screen();
    const std::string before = q.output();
    std::vector<std::string> latte;
    for (render::ColourDepth depth :
         {render::ColourDepth::TrueColour, render::ColourDepth::Palette256, render::ColourDepth::Ansi16}) {
        render::ThemeConfig config;
        config.name = "latte";
        config.colour_depth = depth;
        for (const std::string& style : render::theme_build(config).styles)
            if (!style.empty() && before.find(style) == std::string::npos)
                latte.push_back(style);
    }
    ASSERT_FALSE(latte.empty());

    std::ofstream(file, std::ios::binary) << "# mine\ntheme = \"latte\"\n";
    ASSERT_TRUE(q.wait_screen("changed outside this session")) << q.screen();
    q.send_keys({"-l", "def"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::string after = q.output().substr(before.size());
        return std::ranges::any_of(latte,
                                   [&](const std::string& style) { return after.find(style) != std::string::npos; });
    })) << "no colour of the latte palette drawn after the change";
    quit(q);
}

// A settings.toml that is a link to a file kept elsewhere (a dotfiles folder): pointed at another
// file, the session follows that file, and the edits made to it later.
TEST(SettingsCommandsProgram, ALinkedSettingsFileIsFollowedAfterItIsPointedElsewhere)
{
    TmuxQuarnel q;
    const std::filesystem::path first = q.dir() / "dotfiles-a";
    const std::filesystem::path second = q.dir() / "dotfiles-b";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    std::filesystem::create_directories(q.config_dir());
    std::ofstream(first / "settings.toml", std::ios::binary) << "effort = \"high\"\n";
    std::ofstream(second / "settings.toml", std::ios::binary) << "effort = \"medium\"\n";
    std::filesystem::create_symlink(first / "settings.toml", q.config_dir() / "settings.toml");
    TmuxStart start;
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", "http://127.0.0.1:1"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("effort: high")) << q.screen();
    std::filesystem::create_symlink(second / "settings.toml", q.config_dir() / "settings.toml.new");
    std::filesystem::rename(q.config_dir() / "settings.toml.new", q.config_dir() / "settings.toml");
    ASSERT_TRUE(q.wait_screen("effort: medium")) << q.screen();
    std::this_thread::sleep_for(50ms); // a time stamp of its own for the edit
    std::ofstream(second / "settings.toml.part", std::ios::binary) << "effort = \"low\"\n";
    std::filesystem::rename(second / "settings.toml.part", second / "settings.toml");
    EXPECT_TRUE(q.wait_screen("effort: low", 15s)) << q.screen();
    quit(q);
}

// A [bash_env] variable another program writes into settings.toml is in the environment of the
// next command the model runs, without a restart of the session.
TEST(SettingsCommandsProgram, AShellVariableWrittenByAnotherProgramReachesTheNextCommand)
{
    TmuxTestProvider provider(
        R"([{"tool": "bash", "args": {"command": "echo \"[$FOLLOWED_SHELL_VAR]\" > first.txt"}},)"
        R"( {"text": "first done"},)"
        R"( {"tool": "bash", "args": {"command": "echo \"[$FOLLOWED_SHELL_VAR]\" > second.txt"}},)"
        R"( {"text": "second done"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file, std::ios::binary) << "# mine\n";
    settings_start(q, provider, {}, {"--yolo"});
    settings_type(q, "run the first");
    ASSERT_TRUE(q.wait_screen("first done")) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "first.txt"), "[]\n");

    std::ofstream(file, std::ios::binary) << "# mine\n\n[bash_env]\nFOLLOWED_SHELL_VAR = \"zeta\"\n";
    ASSERT_TRUE(q.wait_screen("changed outside this session")) << q.screen();
    settings_type(q, "run the second");
    ASSERT_TRUE(q.wait_screen("second done")) << q.screen();
    EXPECT_EQ(read_file(q.work_dir() / "second.txt"), "[zeta]\n");
    quit(q);
}

// A broken file is never overwritten, and a lock another program holds is waited for a while,
// then refused; either way the theme is in force for the session.
TEST(SettingsCommandsProgram, ABrokenFileAndAHeldLockLeaveTheFileAsItIs)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    const std::string broken = "allow = [\"bash(ls)\",\n";
    std::ofstream(file, std::ios::binary) << broken;
    settings_start(q, provider);
    settings_type(q, "/theme dark");
    ASSERT_TRUE(q.wait_screen("the theme is in force, but was not written: ")) << q.screen();
    EXPECT_TRUE(q.wait_screen(DASH + " fix the file and try again")) << q.screen();
    EXPECT_EQ(read_file(file), broken);

    // The settings' lock lives in the data directory under a name made from the config path.
    std::ofstream(file, std::ios::binary) << "# fixed\n";
    const std::string key = text::unicode_lowercase(std::filesystem::canonical(q.config_dir()).native());
    const std::filesystem::path locks = q.dir() / "data" / "quarnel" / "locks";
    const std::filesystem::path lock = locks / (state::lock_name_for_key(key) + ".lock");
    std::filesystem::create_directories(locks);
    const std::filesystem::path held = q.dir() / "held";
    // The holder ends by itself after 20 s at the latest; the test ends it sooner.
    const std::string line = "nohup flock '" + lock.string() + "' sh -c 'echo $$ > \"" + held.string() +
                             ".pid\"; touch \"" + held.string() + "\"; exec sleep 20' >/dev/null 2>&1 &";
    ASSERT_EQ(run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}}).exit_code, 0);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(held); }, 10s));
    settings_type(q, "/theme nord");
    // The line is folded at the screen's edge after "try".
    ASSERT_TRUE(q.wait_screen("settings.toml is being written by another quarnel: try")) << q.screen() << lock;
    EXPECT_EQ(read_file(file), "# fixed\n");
    // Its flock names the lock's path, which lies in the test's own folder.
    if (const int holder = std::atoi(read_file(held.string() + ".pid").c_str()); holder > 0)
        (void)signal_own_process(holder, q.dir().string(), SIGTERM);
    quit(q);
}

TEST(SettingsCommandsProgram, SidebarOffIsWrittenAndFullRemovesTheKey)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file, std::ios::binary) << "# mine\n";
    settings_start(q, provider);
    settings_type(q, "/sidebar off");
    ASSERT_TRUE(q.wait_screen("sidebar hidden: written into settings.toml " + DOT + " F4 shows it")) << q.screen();
    EXPECT_EQ(toml_of(file)["sidebar"], "S:off");
    settings_type(q, "/sidebar full");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return !toml_of(file).contains("sidebar"); })) << read_file(file);
    EXPECT_TRUE(read_file(file).starts_with("# mine\n")) << read_file(file);
    quit(q);
}

// `/index off|auto|on` writes the `index` key alone and the footer names the mode written.
TEST(SettingsCommandsProgram, IndexModesAreWrittenAndNamedInTheFooter)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    const std::filesystem::path file = q.config_dir() / "settings.toml";
    std::ofstream(file, std::ios::binary) << "# mine\n";
    settings_start(q, provider);
    for (const char* mode : {"off", "auto", "on"}) {
        settings_type(q, std::string("/index ") + mode);
        ASSERT_TRUE(q.wait_screen(std::string("code index ") + mode + ": written into settings.toml")) << q.screen();
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return toml_of(file)["index"] == std::string("S:") + mode; }))
            << read_file(file);
        EXPECT_EQ(toml_of(file).size(), 1u) << read_file(file);
    }
    EXPECT_TRUE(read_file(file).starts_with("# mine\n")) << read_file(file);
    quit(q);
}

TEST(SettingsCommandsProgram, CopyPutsTheReplyIntoTheTerminalsClipboard)
{
    TmuxTestProvider provider(R"([{"text": "Here it is:\n\n```\nls -la\n```\n"}])");
    TmuxQuarnel q;
    settings_start(q, provider);
    q.tmux({"set-option", "-g", "set-clipboard", "on"});
    settings_type(q, "show me");
    ASSERT_TRUE(q.wait_screen("ls -la", 20s)) << q.screen();
    settings_type(q, "/copy");
    ASSERT_TRUE(q.wait_screen("copied reply (")) << q.screen();
    std::string buffer;
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        buffer = q.tmux({"show-buffer"});
        return buffer.find("ls -la") != std::string::npos;
    })) << buffer;
    EXPECT_TRUE(buffer.starts_with("Here it is:")) << buffer;
    settings_type(q, "/copy code 3");
    EXPECT_TRUE(q.wait_screen("copy: block number must be 1..=1")) << q.screen();
    settings_type(q, "/copy code 1");
    EXPECT_TRUE(q.wait_screen("copied code block (1 lines)")) << q.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return q.tmux({"show-buffer"}).starts_with("ls -la"); }))
        << q.tmux({"show-buffer"});
    quit(q);
}

// The editor is given a file only the person can read, and the file is gone afterwards.
TEST(SettingsCommandsProgram, TheEditorsFileIsThePersonsAloneAndRemoved)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TempDir scratch;
    const std::filesystem::path script = scratch / "editor";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "stat -c %a \"$1\" > '" << (scratch / "mode").string() << "'\n"
                          << "printf '%s' \"$1\" > '" << (scratch / "path").string() << "'\n"
                          << "sed -i 's/hello/world/' \"$1\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    TmuxQuarnel q;
    settings_start(q, provider, {{"VISUAL", script.string()}});
    q.send_keys({"-l", "hello"});
    ASSERT_TRUE(q.wait_screen("hello")) << q.screen();
    q.send_keys({"C-g"});
    ASSERT_TRUE(q.wait_screen("world", 10s)) << q.screen();
    EXPECT_EQ(read_file(scratch / "mode"), "600\n");
    const std::string path = read_file(scratch / "path");
    EXPECT_TRUE(path.ends_with("-input.md")) << path;
    EXPECT_FALSE(std::filesystem::exists(path));
    // Without a runtime directory the file had a directory of its own, gone with it.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    EXPECT_TRUE(parent.filename().string().starts_with("quarnel-editor-")) << path;
    EXPECT_FALSE(std::filesystem::exists(parent)) << parent;
    quit(q);
}

// Covered rules go, and only the list's bytes change.
TEST(SettingsCommandsProgram, OptimizeApplyKeepsTheWidestRuleAndEveryOtherByte)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    std::filesystem::create_directories(q.work_dir() / ".quarnel");
    const std::filesystem::path rules = q.work_dir() / ".quarnel/permissions.toml";
    std::ofstream(rules, std::ios::binary)
        << "# rules\nmode = \"ask\"\nallow = [\"bash(sleep 5)\", \"bash(sleep 10 *)\", \"bash(sleep *)\"]\n"
        << "deny = [\"bash(rm *)\"] # kept\n";
    settings_start(q, provider);
    settings_type(q, "/optimize apply");
    ASSERT_TRUE(q.wait_screen(".quarnel/permissions.toml: written", 10s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("- bash(sleep 5)")) << q.screen();
    EXPECT_TRUE(q.wait_screen("- bash(sleep 10 *)")) << q.screen();
    EXPECT_EQ(read_file(rules), "# rules\nmode = \"ask\"\nallow = [\"bash(sleep *)\"]\ndeny = [\"bash(rm *)\"] # kept\n");
    quit(q);
}

// A project rules file that is a link committed to the clone (so anyone's) is not tidied: the
// person's file it points at stays as it was.
TEST(SettingsCommandsProgram, OptimizeApplyLeavesAFileReachedThroughACommittedLink)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path mine = q.dir() / "mine.toml";
    const std::string untidy = "allow = [\"bash(sleep 5)\", \"bash(sleep *)\"]\n";
    std::ofstream(mine, std::ios::binary) << untidy;
    std::filesystem::create_directories(q.work_dir() / ".quarnel");
    std::filesystem::create_symlink(mine, q.work_dir() / ".quarnel/permissions.toml");
    const ProgramOutput made = run_program(
        "/bin/sh", {{"-c", "cd '" + q.work_dir().string() +
                               "' && git init -q . && git add -A && git -c user.name=t -c user.email=t@t commit -qm link"},
                    {}, {}, {}, {}});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    settings_start(q, provider);
    settings_type(q, "/optimize apply");
    ASSERT_TRUE(q.wait_screen("not changed: it is reached through a link that came with the checkout", 10s))
        << q.screen();
    EXPECT_EQ(read_file(mine), untidy);
    quit(q);
}

TEST(SettingsCommandsProgram, StopAtRestSaysSoAndQuitGivesTheTerminalBack)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    settings_start(q, provider);
    settings_type(q, "/stop");
    ASSERT_TRUE(q.wait_screen("nothing is running to stop")) << q.screen();
    settings_type(q, "/quit");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); })) << q.screen();
    EXPECT_EQ(q.exit_status(), 0);
    EXPECT_EQ(q.stty_after(), q.stty_before());
    EXPECT_FALSE(q.alternate_on());
    EXPECT_EQ(provider.log(), "");
}

} // namespace
} // namespace quarnel::test
