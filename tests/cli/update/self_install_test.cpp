// `quarnel self-install`: its words and environment, the bin directory, the install of a build
// (a small script carrying a stamp, standing for the running executable) with the `cli` command,
// and the program's own usage errors and help.
#include "cli/update/self_install.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include "agent/update/build_stamp.h"
#include "platform/file.h"
#include "state/lang/lang.h"
#include "state/peers/presence.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::cli {
namespace {

namespace fs = std::filesystem;
using Vars = state::InjectedEnv::Vars;

// The expected values are positional: the number to keep, the alias choice (0 unsaid, 1 wanted, 2
// refused), whether the path may be touched, and whether help was asked for. Words are read left
// to right and --help ends the reading, so an unknown word after it goes unreported while one
// before it is an error. A flag beats the environment: --no-alias gives 2 even with
// QUARNEL_ALIAS=1. In the environment " TRUE " counts as set, but "yes" does not.
TEST(SelfInstallArgs, WordsAndEnvironment)
{
    struct Case {
        std::vector<std::string> words;
        Vars env;
        std::expected<SelfInstallArgs, std::string> expected;
    } cases[] = {
        {{}, {}, SelfInstallArgs{}},
        {{"--keep", "0", "--alias", "--alias"}, {}, SelfInstallArgs{0, 1, true, false}},
        {{"--keep", "+3", "--no-path"}, {}, SelfInstallArgs{3, 0, false, false}},
        {{"--alias", "--no-alias"}, {}, std::unexpected(std::string("--alias and --no-alias exclude each other"))},
        {{"--keep"}, {}, std::unexpected(std::string("--keep wants a number"))},
        {{"--keep", "x"}, {}, std::unexpected(std::string("--keep x: not a number"))},
        {{"--keep=2"}, {}, std::unexpected(std::string("--keep=2: not an argument of self-install"))},
        {{"--help", "--bogus"}, {}, SelfInstallArgs{1, 0, true, true}},
        {{"--bogus", "--help"}, {}, std::unexpected(std::string("--bogus: not an argument of self-install"))},
        {{}, {{"QUARNEL_ALIAS", "1"}}, SelfInstallArgs{1, 1, true, false}},
        {{}, {{"QUARNEL_ALIAS", "yes"}}, SelfInstallArgs{1, 0, true, false}},
        {{"--no-alias"}, {{"QUARNEL_ALIAS", "1"}}, SelfInstallArgs{1, 2, true, false}},
        {{}, {{"QUARNEL_NO_PATH", " TRUE "}}, SelfInstallArgs{1, 0, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(self_install_args_parse(c.words, state::InjectedEnv(c.env)), c.expected)
            << (c.words.empty() ? "" : c.words[0]);
}

// Each pair sets two variables to show which wins: QUARNEL_BIN_DIR before XDG_BIN_HOME, and
// LOCALAPPDATA before HOME. An empty QUARNEL_BIN_DIR counts as unset, and with no variable at all
// there is no directory to return.
TEST(SelfInstallArgs, TheBinDirectory)
{
    EXPECT_EQ(self_install_bin_dir(state::InjectedEnv(Vars{{"QUARNEL_BIN_DIR", "/q"}, {"XDG_BIN_HOME", "/x"}})),
              fs::path("/q"));
    EXPECT_EQ(self_install_bin_dir(state::InjectedEnv(Vars{{"QUARNEL_BIN_DIR", ""}, {"XDG_BIN_HOME", "/x"}})),
              fs::path("/x"));
    EXPECT_EQ(self_install_bin_dir(state::InjectedEnv(Vars{{"LOCALAPPDATA", "C:\\L"}, {"HOME", "/h"}})),
              fs::path("C:\\L") / "Programs" / "quarnel");
    EXPECT_EQ(self_install_bin_dir(state::InjectedEnv(Vars{{"HOME", "/h"}})), fs::path("/h/.local/bin"));
    EXPECT_FALSE(self_install_bin_dir(state::InjectedEnv(Vars{})));
}

// A build of 0.9.0 at `build`: a script that answers `--version`, with the build's stamp in it.
void write_build(const fs::path& build)
{
    fs::create_directories(build.parent_path());
    // The stamp sits behind "# ", so the shell skips it while a reader of the file's bytes can
    // still find it. Its "d" is in Unix seconds: 1796324346 is 2026-12-03 18:59:06 UTC, which the
    // tests below expect as 20261203.1859 in the store entry's name. The stream is a temporary,
    // closed at the end of this statement, so the script is complete before its mode changes.
    std::ofstream(build, std::ios::binary) << "#!/bin/sh\necho 'quarnel 0.9.0 \xc2\xb7 abcdef1'\n# "
                                           << std::string(agent::STAMP_MARKER)
                                           << R"({"v":"0.9.0","c":"abcdef1","d":1796324346})" << "\n";
    fs::permissions(build, fs::perms(0755));
}

// Returns all that the stream holds, from its start, so a second call gives the earlier text again
// and not just what is new. The stream stays open, and closing it is up to the caller.
std::string captured(std::FILE* f)
{
    // C requires a flush or a reposition between writing to a stream and reading from it.
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        text.append(buffer, got);
    return text;
}

TEST(SelfInstall, TheBuildBecomesTheCommandWithItsCliCommand)
{
    test::TempDir dir;
    const fs::path build = dir / "download" / "quarnel";
    write_build(build);
    // The alias is asked for through the environment here, since the argument list passed below is
    // empty.
    const state::InjectedEnv env(Vars{{"XDG_DATA_HOME", (dir / "data").string()},
                                      {"QUARNEL_BIN_DIR", (dir / "bin").string()},
                                      {"QUARNEL_ALIAS", "1"}});
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The text after << is evaluated only when the check fails, so err is not read on a good run.
    ASSERT_EQ(self_install_subcommand({}, env, build, out, err), 0) << captured(err);
    const std::string printed = captured(out);
    // Version, commit and build minute from the stamp together name the entry.
    const fs::path entry = dir / "data" / "quarnel" / "versions" / "0.9.0-abcdef1-20261203.1859";
    EXPECT_EQ(printed, "quarnel: installed 0.9.0\u00b7abcdef1 \u2192 " + entry.string() + "\n" +
                           "quarnel: `cli` installed: " + (dir / "bin" / "cli").string() + "\nquarnel: run: quarnel\n");
    // Comparing contents leaves open how the command gets there, be it a copy or a link.
    EXPECT_EQ(test::read_file(dir / "bin" / "quarnel"), test::read_file(build));
    EXPECT_EQ(test::read_file(dir / "bin" / "cli"), test::read_file(build));

    // A second run finds the earlier copy and leaves it alone.
    std::FILE* again = std::tmpfile();
    // Leaving `cli` out is no failure: the code stays 0 and the printed line alone tells of it.
    ASSERT_EQ(self_install_subcommand({}, env, build, again, err), 0);
    EXPECT_NE(captured(again).find("belongs to another program; left alone, `cli` not installed"), std::string::npos);
    std::fclose(out);
    std::fclose(err);
    std::fclose(again);
}

TEST(SelfInstall, TheReportCountsTheLiveSessionsThatWillOfferARestart)
{
    test::TempDir dir;
    const fs::path build = dir / "quarnel";
    write_build(build);
    // The records go under the same data directory that the install is given. It is first created
    // by the session lambda, so the first install below runs without it.
    const fs::path live = dir / "data" / "quarnel" / "peers" / "live";
    const auto session = [&](const std::string& sid, uint64_t start) {
        fs::create_directories(live);
        state::PeerPresence record;
        record.sid = sid;
        record.name = sid;
        // Each record carries this test's own pid, a running process, so the pid cannot tell live
        // from gone and the start value has to.
        record.pid = platform::process_id();
        record.start = start; // a start marks the record of a session that is gone
        std::ofstream(live / sid) << state::presence_json(record);
    };
    const state::InjectedEnv env(Vars{{"XDG_DATA_HOME", (dir / "data").string()},
                                      {"QUARNEL_BIN_DIR", (dir / "bin").string()}});
    // Runs one install and returns the first printed line without its newline, which is where the
    // count of sessions stands. Each run has fresh streams, so no output of an earlier run is
    // mixed in.
    const auto install = [&] {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        EXPECT_EQ(self_install_subcommand({}, env, build, out, err), 0) << captured(err);
        const std::string printed = captured(out);
        std::fclose(out);
        std::fclose(err);
        return printed.substr(0, printed.find('\n'));
    };
    const std::string installed = "quarnel: installed 0.9.0\u00b7abcdef1 \u2192 " +
                                  (dir / "data" / "quarnel" / "versions" / "0.9.0-abcdef1-20261203.1859").string();
    EXPECT_EQ(install(), installed);
    session("one", 0);
    // This record must not be counted: with "one" and "gone" present the report says 1, in the
    // singular, and after "two" it says 2, in the plural.
    session("gone", 7);
    EXPECT_EQ(install(), installed + " (the same build again) \u00b7 1 live session will offer a restart");
    session("two", 0);
    EXPECT_EQ(install(), installed + " (the same build again) \u00b7 2 live sessions will offer a restart");
}

TEST(SelfInstall, FailuresBeforeTheInstallTouchNothing)
{
    test::TempDir dir;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The build was not written either, yet the message is about the data directory, so that is
    // the failure reported first.
    EXPECT_EQ(self_install_subcommand({}, state::InjectedEnv(Vars{}), dir / "quarnel", out, err), 1);
    EXPECT_EQ(captured(err), "quarnel: self-install: no data directory: set HOME\n");
    std::fclose(out);
    std::fclose(err);
}

TEST(SelfInstallProgram, UsageErrorsAndHelpThroughTheProgram)
{
    test::TempDir dir;
    // HOME is the temporary directory, so a command installed by the HOME rule would land in its
    // .local/bin, which the last check of this test would notice.
    const test::ProgramOutput both =
        test::run_quarnel({{"self-install", "--alias", "--no-alias"}, {{"HOME", dir.path().string()}}, {}, {}, {}});
    EXPECT_EQ(both.exit_code, 2);
    EXPECT_TRUE(both.err.starts_with("quarnel: --alias and --no-alias exclude each other\n\nquarnel self-install \u2014"))
        << both.err;
    // The unknown word comes after --help, so it is not reported, as in the parse cases above.
    const test::ProgramOutput help = test::run_quarnel({{"self-install", "--help", "--bogus"}, {}, {}, {}, {}});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("quarnel self-install \u2014 install this binary as the command\n")) << help.out;
    EXPECT_FALSE(fs::exists(dir / ".local")) << "usage errors install nothing";
}

// In Russian the usage errors, the help, the `cli` outcomes and the closing line of an install are the Russian twins.
TEST(SelfInstallProgram, RussianUsageErrorsAndClosingLine)
{
    constexpr std::string_view RU_HELP_TOP = "quarnel self-install — поставить этот исполняемый файл как команду\n";
    test::TempDir dir;
    const struct {
        std::vector<std::string> args;
        std::string_view err;
    } cases[] = {
        {{"self-install", "--keep"}, "quarnel: --keep требует число\n\n"},
        {{"self-install", "--alias", "--no-alias"}, "quarnel: --alias и --no-alias исключают друг друга\n\n"},
        {{"self-install", "--keep", "x"}, "quarnel: --keep x: это не число\n\n"},
        {{"self-install", "--bogus"}, "quarnel: --bogus: не аргумент self-install\n\n"},
    };
    // A usage error prints its own line, an empty line and then the help, so each row holds just
    // the error and the common help heading is added here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const test::ProgramOutput run =
            test::run_quarnel({c.args, {{"HOME", dir.path().string()}, {"QUARNEL_LANG", "ru"}}, {}, {}, {}});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_TRUE(run.err.starts_with(std::string(c.err) + std::string(RU_HELP_TOP))) << run.err;
    }
    const test::ProgramOutput help =
        test::run_quarnel({{"self-install", "--help"}, {{"HOME", dir.path().string()}, {"QUARNEL_LANG", "ru"}}, {}, {}, {}});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with(RU_HELP_TOP)) << help.out;

    const fs::path build = dir / "download" / "quarnel";
    write_build(build);
    const state::InjectedEnv env(Vars{{"XDG_DATA_HOME", (dir / "data").string()},
                                      {"QUARNEL_BIN_DIR", (dir / "bin").string()},
                                      {"QUARNEL_ALIAS", "1"}});
    // The calls below run inside this process, where the language is shared state and not taken
    // from env. It is put back afterwards so that later tests do not run in Russian. The checks in
    // between are EXPECT and not ASSERT, because an ASSERT would return before the language is
    // restored.
    const state::UiLanguage before = state::ui_language();
    state::set_ui_language(state::UiLanguage::Russian);
    std::FILE* out = std::tmpfile();
    std::FILE* again = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(self_install_subcommand({}, env, build, out, err), 0) << captured(err);
    // The second run finds the first run's `cli`, a copy it does not take for its own.
    EXPECT_EQ(self_install_subcommand({}, env, build, again, err), 0) << captured(err);
    state::set_ui_language(before);
    const std::string cli = (dir / "bin" / "cli").string();
    const std::string printed = captured(out);
    // Just the closing lines are compared; the line that names the store entry comes before them.
    EXPECT_TRUE(printed.ends_with("\nquarnel: команда `cli` поставлена: " + cli + "\nquarnel: запуск: quarnel\n"))
        << printed;
    const std::string second = captured(again);
    EXPECT_TRUE(second.ends_with("\nquarnel: " + cli +
                                 " принадлежит другой программе; оставлен как есть, `cli` не поставлена\n"
                                 "quarnel: запуск: quarnel\n"))
        << second;
    std::fclose(out);
    std::fclose(again);
    std::fclose(err);
}

// A bin directory whose path leaves room for the command but not for the temporary name the new
// command is first written under: the install fails at once with the system's word for it,
// leaving no command and no store entry behind, instead of looking for a free name forever.
TEST(SelfInstallProgram, ABinDirectoryWithoutRoomForTheTemporaryNameFailsAtOnce)
{
    test::TempDir dir;
    fs::path bin = dir.path();
    // Builds a path of exactly 4080 bytes from names of at most 200, below Linux's limit of 255
    // for one name. The loop adds 201 bytes a round and stops with 0 to 200 left for the last
    // name. From a base of 20 bytes, 20 rounds give 4040, and a slash with 39 letters makes 4080.
    while (bin.native().size() + 1 + 200 < 4080)
        bin /= std::string(200, 'a');
    bin /= std::string(4080 - bin.native().size() - 1, 'b');
    ASSERT_EQ(bin.native().size(), 4080u);
    // Linux allows 4096 bytes for a path, the closing zero byte included. "/quarnel" brings it to
    // 4088, which fits; "/.quarnel.new-" brings it to 4094, which leaves room for one more
    // character.
    ASSERT_LT((bin / "quarnel").native().size(), 4096u);
    test::ProgramRun run;
    // The program started is timeout: 60 is its limit in seconds and the words after it are the
    // command it runs.
    run.args = {"60", test::quarnel_path(), "self-install", "--no-alias"};
    run.env = {{"HOME", (dir / "home").string()},
               {"XDG_DATA_HOME", (dir / "data").string()},
               {"QUARNEL_BIN_DIR", bin.string()}};
    // Taken out of the inherited environment, so that the directory and the alias depend on
    // nothing but the values set here.
    run.unset = {"XDG_BIN_HOME", "LOCALAPPDATA", "QUARNEL_ALIAS"};
    const test::ProgramOutput out = test::run_program("/usr/bin/timeout", run);
    EXPECT_EQ(out.exit_code, 1) << "124 is the time-out: " << out.err;
    EXPECT_TRUE(out.err.starts_with("quarnel: self-install: ")) << out.err;
    // The message names the temporary file, which shows that the install got as far as writing the
    // command and did not fail earlier for another reason.
    EXPECT_NE(out.err.find("/.quarnel.new-"), std::string::npos) << out.err;
    EXPECT_FALSE(fs::exists(bin / "quarnel"));
    // is_empty throws for a missing path, so this also shows that the install had already created
    // the directory, which the test itself does not do.
    EXPECT_TRUE(fs::is_empty(bin));
    const fs::path store = dir / "data" / "quarnel" / "versions";
    // A store that was never created is as good as an empty one; testing for it first keeps
    // is_empty from throwing.
    EXPECT_TRUE(!fs::exists(store) || fs::is_empty(store)) << "the entry stored for it is taken back";
}

} // namespace
} // namespace quarnel::cli
