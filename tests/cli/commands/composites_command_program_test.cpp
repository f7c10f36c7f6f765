// `quarnel composites` through the built program: composites of pools.toml with their pairs' state
// and the open cool-downs of pool-cooldowns, and `unpause`; fresh folders each time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "cli/commands/composites_command.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using quarnel::test::ProgramOutput;
using quarnel::test::ProgramRun;
using quarnel::test::TempDir;

// One set of folders for one test. Nothing is kept in memory between runs: the files under `root`
// carry the state, so a later run sees what an earlier one cleared or what the test has written
// since.
struct CompositesFolders {
    TempDir root;
    // This path and the next follow from the XDG variables set in `run_under`, with `quarnel`
    // added. If either side changes alone, the tests write files the program does not read.
    std::filesystem::path config() const { return root / "xdg" / "quarnel"; }
    std::filesystem::path cooldowns() const { return root / "data" / "quarnel" / "pool-cooldowns"; }

    ProgramOutput run(std::vector<std::string> args, const std::map<std::string, std::string>& extra = {}) const
    {
        return run_under("", std::move(args), extra);
    }
    // The same run after a shell line (a limit, a trap); an empty line runs the program itself.
    ProgramOutput run_under(const std::string& lead, std::vector<std::string> args,
                            const std::map<std::string, std::string>& extra = {}) const
    {
        ProgramRun run;
        run.args = std::move(args);
        // The words become: -c, the line, the program's path, then the arguments. The shell takes
        // the path as $0 and the rest as $@, so arguments need no quoting, and exec lets the
        // program inherit the limits and traps set by `lead`.
        if (!lead.empty())
            run.args.insert(run.args.begin(), {"-c", lead + "; exec \"$0\" \"$@\"", quarnel::test::quarnel_path()});
        run.env["HOME"] = (root / "home").string();
        run.env["XDG_CONFIG_HOME"] = (root / "xdg").string();
        run.env["XDG_DATA_HOME"] = (root / "data").string();
        // A key in the environment gives the `deepseek/env` account seen in the expected pairs; it
        // is there in every run, without any sign-in file.
        run.env["DEEPSEEK_API_KEY"] = "sk-x";
        // A key or a language from the developer's own environment would change the accounts and
        // the wording, so these are dropped.
        run.unset = {"QUARNEL_CONFIG_DIR", "QUARNEL_LANG", "LANG", "LC_ALL", "LC_MESSAGES", "APPDATA",
                     "LOCALAPPDATA", "OPENAI_API_KEY"};
        // Applied last, so that a test can replace any of the values above.
        for (const auto& [name, value] : extra)
            run.env[name] = value;
        return lead.empty() ? quarnel::test::run_quarnel(run) : quarnel::test::run_program("/bin/sh", run);
    }
};

// This replaces the whole file, so a test changes state by writing it anew. The stream is closed
// at the end of the statement, before the next run starts, and binary mode keeps tabs, line feeds
// and odd bytes as given.
void composites_write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Whole seconds since the epoch are the unit of the first field in pool-cooldowns, where tests add
// 600 or 7200 to get a pause that is still open. The fields after it are account, scope and kind,
// separated by tabs; a missing kind reads as a limit, and `-` in place of the time marks a
// permanent entry.
uint64_t composites_now()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count());
}

TEST(CompositesProgram, NothingConfiguredStillGivesEveryList)
{
    const CompositesFolders folders;
    // A reader of the JSON can rely on the four keys: with no files at all they are present and
    // empty, not left out.
    const ProgramOutput json = folders.run({"composites", "--json"});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.out, "{\"composites\":[],\"roles\":{},\"cooldowns\":[],\"warnings\":[]}\n");
    const ProgramOutput text = folders.run({"composites"});
    EXPECT_EQ(text.out, "No composites configured in pools.toml (add one in /accounts → Composites or edit "
                        "pools.toml).\n\nCooldowns:\n  (none)\n");
}

TEST(CompositesProgram, PairsShowTheirStateAndTheNextStart)
{
    const CompositesFolders folders;
    composites_write(folders.config() / "pools.toml",
               "[composite.work]\npolicy = \"sticky\"\nsources = [\"openai/two = gpt-5\", \"deepseek = "
               "deepseek-flash\", \"deepseek = deepseek-pro high\"]\npolicy = \"Bad\"\n");
    // A permanent sign-in mark on openai/two, an account-wide limit on nothing the pairs use.
    composites_write(folders.cooldowns(), std::to_string(composites_now() + 7200) + "\tother\n" +
                                        "-\topenai/two\t\tkey\n");
    const ProgramOutput run = folders.run({"composites"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The listing is compared only up to the cool-downs, because the time left there depends on
    // the clock. The first pair waits for a sign-in, so the next start falls to the second one.
    // The second source on the same provider is labelled `deepseek#2`, yet its pair uses the same
    // `deepseek/env` account.
    EXPECT_EQ(run.out.substr(0, run.out.find("\nCooldowns:")),
              "❖ work  [sticky]\n"
              "  [1] openai/two → gpt-5\n"
              "  [2] deepseek → deepseek-flash\n"
              "  [3] deepseek#2 → deepseek-pro · high\n"
              "  Pairs:\n"
              "    gpt-5@openai/two  (needs sign-in)\n"
              "  → deepseek-flash@deepseek/env  (ready · next start)\n"
              "    deepseek-pro@deepseek/env  (ready)\n");
    // The text stops just before the time left, which may already be a little under two hours when
    // the program prints it.
    EXPECT_NE(run.out.find("\nCooldowns:\n  openai/two  (key, until sign-in)\n  other  (limit, in "), std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("\nWarnings:\n  ! pools.toml:4: unknown policy \"Bad\" (expected sticky, "
                                  "round-robin, or least-used)\n"))
        << run.out;
    const ProgramOutput json = folders.run({"composites", "work", "--json"});
    EXPECT_NE(json.out.find(R"({"account":"openai/two","scope":"","kind":"key","permanent":true})"), std::string::npos)
        << json.out;
    // In JSON the pair's state is a fixed word, `needs_sign_in`, not the phrase of the listing.
    EXPECT_NE(json.out.find(R"({"model":"gpt-5","account":"openai/two","reserve":false,"next_start":false,)"
                            R"("status":"needs_sign_in"})"),
              std::string::npos);
}

// Names, models and warnings of hand-edited files reach the terminal with their controls shown
// as text; JSON carries them as they are, escaped.
TEST(CompositesProgram, ControlsInTheFilesShowAsText)
{
    const CompositesFolders folders;
    // Each place that can carry a name has a control sequence of its own: the composite's name, a
    // model and an unknown section, which comes back in a warning.
    composites_write(folders.config() / "pools.toml",
                     "[composite.w\x1b[31m]\nsources = [\"deepseek = m\x1bZ\"]\n[x\x1b]0;t\x07]\n");
    composites_write(folders.cooldowns(), std::to_string(composites_now() + 600) + "\tdeep\x1b[5mseek\n");
    const ProgramOutput run = folders.run({"composites"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The output is captured here, not shown on a terminal, and still may not contain a raw ESC.
    // This differs from `cleanup`, which gives a pipe the bytes as they are.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    for (const char* shown : {"\u2756 w^[[31m  [round-robin]\n", "  [1] deepseek \u2192 m^[Z\n",
                              "\n  deep^[[5mseek  (limit, in ", "  ! pools.toml:3: unknown section [x^[]0;t^G]\n"})
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << "\n" << run.out;
    const ProgramOutput json = folders.run({"composites", "--json"});
    EXPECT_NE(json.out.find(R"("name":"w\u001b[31m")"), std::string::npos) << json.out;
}

// Bytes of pool-cooldowns that are no UTF-8 come out of --json as U+FFFD, so that the answer
// stays JSON.
TEST(CompositesProgram, JsonStaysUtf8WhateverTheBytes)
{
    const CompositesFolders folders;
    const std::string until = std::to_string(composites_now() + 600);
    // Neither 0xFF nor 0xC0 can occur in valid UTF-8. One stands in an account and the other in a
    // scope, so both fields are covered, and each bad byte becomes one replacement character.
    composites_write(folders.cooldowns(), until + "\tab\xff\n" + until + "\tcd\tm\xc0\n");
    const std::string replaced = "\xEF\xBF\xBD";
    const ProgramOutput shown = folders.run({"composites", "--json"});
    EXPECT_NE(shown.out.find("{\"account\":\"ab" + replaced + "\",\"scope\":\"\",\"kind\":\"limit\""),
              std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("{\"account\":\"cd\",\"scope\":\"m" + replaced + "\",\"kind\":\"limit\""),
              std::string::npos) << shown.out;
}

// In Russian, chosen by QUARNEL_LANG or by the settings' `language`, every word of the listing, the
// cooldowns' kinds and times, the unpause answer and the usage errors are the Russian twins.
TEST(CompositesProgram, RussianListingCooldownsAndRefusals)
{
    const CompositesFolders folders;
    // Run before any file is written, to get the texts for no composites and no cool-downs.
    const ProgramOutput empty = folders.run({"composites"}, {{"QUARNEL_LANG", "ru"}});
    EXPECT_EQ(empty.out, "В pools.toml нет настроенных композитов (создайте в /accounts → Композиты или "
                         "отредактируйте pools.toml).\n\nОхлаждения:\n  (нет)\n");
    composites_write(folders.config() / "pools.toml",
                     "[composite.work]\npolicy = \"sticky\"\nsources = [\"openai/two = gpt-5\", \"deepseek = "
                     "deepseek-flash\", \"deepseek = deepseek-pro high\"]\n");
    composites_write(folders.cooldowns(), std::to_string(composites_now() + 7200) + "\tother\n" +
                                              "-\topenai/two\t\tkey\n");
    // One string covers the end of the pairs and the start of the cool-downs, and again stops
    // before the time left. Both ways of choosing Russian are checked against it.
    const std::string pairs = "  Пары:\n"
                              "    gpt-5@openai/two  (нужен вход)\n"
                              "  → deepseek-flash@deepseek/env  (готов · следующий старт)\n"
                              "    deepseek-pro@deepseek/env  (готов)\n"
                              "\nОхлаждения:\n  openai/two  (ключ, до повторного входа)\n  other  (лимит, через ";
    const ProgramOutput by_variable = folders.run({"composites"}, {{"QUARNEL_LANG", "ru"}});
    ASSERT_EQ(by_variable.exit_code, 0) << by_variable.err;
    EXPECT_NE(by_variable.out.find(pairs), std::string::npos) << by_variable.out;
    // From here on the settings choose Russian for every run that passes no variable of its own.
    composites_write(folders.config() / "settings.toml", "language = \"ru\"\n");
    const ProgramOutput by_settings = folders.run({"composites"});
    EXPECT_NE(by_settings.out.find(pairs), std::string::npos) << by_settings.out;
    // The variable wins over the settings: with `en` the listing is English although the file says
    // `ru`.
    const ProgramOutput english = folders.run({"composites"}, {{"QUARNEL_LANG", "en"}});
    EXPECT_NE(english.out.find("  Pairs:\n    gpt-5@openai/two  (needs sign-in)\n"), std::string::npos) << english.out;

    const ProgramOutput bad = folders.run({"composites", "--bad"});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_TRUE(bad.err.starts_with("quarnel composites: --bad: неизвестный флаг composites\n\n")) << bad.err;
    const ProgramOutput extra = folders.run({"composites", "work", "more"});
    EXPECT_TRUE(extra.err.starts_with("quarnel composites: лишний аргумент `more`\n\n")) << extra.err;
    const ProgramOutput unknown = folders.run({"composites", "play"});
    // An unknown composite gets this single line without the help, so the whole error text can be
    // compared.
    EXPECT_EQ(unknown.err, "quarnel composites: композит ❖ play не найден в pools.toml\n");
    const ProgramOutput none = folders.run({"composites", "unpause", "nobody"});
    EXPECT_EQ(none.out, "Активных пауз не найдено.\n");
    // Both entries go: the limit on `other` and the sign-in mark on `openai/two`, which --all
    // includes. The run before matched nobody and so left the two in place.
    const ProgramOutput cleared = folders.run({"composites", "unpause", "--all"});
    EXPECT_EQ(cleared.out, "Снято пауз: 2.\n");
}

// A source that names only the provider codex takes every Codex sign-in kept outside auth.json:
// the codex program's home and drovik's profiles.
TEST(CompositesProgram, ACodexSourceTakesTheSignInsOfTheCodexHomes)
{
    const CompositesFolders folders;
    // This is the folder `run_under` passes as HOME, so sign-ins written below it are the ones the
    // program finds.
    const std::filesystem::path home = folders.root / "home";
    const std::filesystem::path store = home / ".subs" / "codex";
    // Permissions are replaced, not added to, which leaves these sign-in files readable and
    // writable by their owner alone.
    const auto private_file = [](const std::filesystem::path& path, const std::string& text) {
        composites_write(path, text);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    };
    private_file(home / ".codex" / "auth.json", R"({"OPENAI_API_KEY":"sk-home","tokens":null})");
    // The profile's folder is called `1`, but its account is shown by the alias, as `codex/work`.
    private_file(store / "profiles.json", R"({"profiles":{"1":{"alias":"work"}}})");
    private_file(store / "profiles" / "1" / "auth.json", R"({"OPENAI_API_KEY":"sk-work","tokens":null})");
    composites_write(folders.config() / "pools.toml", "[composite.cx]\nsources = [\"codex = gpt-5\"]\n");
    const ProgramOutput run = folders.run({"composites", "cx"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // One source line gives two pairs here, one for each sign-in. No policy is written, so
    // `round-robin` applies, and with no cursor file the first pair is the next start.
    EXPECT_EQ(run.out.substr(0, run.out.find("\nCooldowns:")),
              "❖ cx  [round-robin]\n"
              "  [1] codex → gpt-5\n"
              "  Pairs:\n"
              "  → gpt-5@codex  (ready · next start)\n"
              "    gpt-5@codex/work  (ready)\n");
}

// A rotating composite lists its pairs in the order its next turn tries them: after the pair the
// last turn took (the cursor file beside pool-cooldowns), so that pair is not the next start; a
// sticky one ignores the cursor.
TEST(CompositesProgram, ARotatingCompositeStartsAfterThePairItsLastTurnTook)
{
    const std::string sources = "sources = [\"deepseek = deepseek-flash\", \"deepseek = deepseek-pro\"]\n";
    // Both cases read the same sources and the same cursor; only the policy differs, so the order
    // of the pairs must come from it.
    const struct {
        const char* policy;
        const char* pairs;
    } cases[] = {
        {"round-robin", "  → deepseek-pro@deepseek/env  (ready · next start)\n    deepseek-flash@deepseek/env  (ready)\n"},
        {"sticky", "  → deepseek-flash@deepseek/env  (ready · next start)\n    deepseek-pro@deepseek/env  (ready)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        // New folders for each policy keep the files of the first case out of the second.
        const CompositesFolders folders;
        composites_write(folders.config() / "pools.toml",
                         std::string("[composite.work]\npolicy = \"") + c.policy + "\"\n" + sources);
        // The line holds composite, model and account of the pair taken last. After
        // `deepseek-flash` the rotation goes on with `deepseek-pro` and wraps round, so
        // `deepseek-flash` is printed second.
        composites_write(folders.cooldowns().parent_path() / "composite-cursors",
                         "work\tdeepseek-flash\tdeepseek/env\n");
        const ProgramOutput run = folders.run({"composites", "work"});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("  Pairs:\n") + c.pairs), std::string::npos) << run.out;
    }
}

TEST(CompositesProgram, UnpauseClearsAllButSignInMarksUnlessAskedTo)
{
    const CompositesFolders folders;
    const std::string limit = std::to_string(composites_now() + 600) + "\twork\n";
    // The same account carries a limit that runs out and a permanent sign-in mark, so the counts
    // below show which of the two each call takes.
    composites_write(folders.cooldowns(), limit + "-\twork\t\tkey\n");
    // The order of these calls matters. The first takes the limit and leaves the mark; the next
    // two clear nothing, because only the mark remains; --all then takes the mark, and the final
    // listing is empty.
    EXPECT_EQ(folders.run({"composites", "unpause"}).out, "Cleared 1 pause(s).\n");
    EXPECT_EQ(folders.run({"composites", "unpause", "ALL", "--json"}).out,
              "{\"cleared\":0,\"target\":\"ALL\",\"include_key\":false}\n");
    EXPECT_EQ(folders.run({"composites", "unpause", "nobody"}).out, "No active pauses matched.\n");
    EXPECT_EQ(folders.run({"composites", "unpause", "--all"}).out, "Cleared 1 pause(s).\n");
    EXPECT_EQ(folders.run({"composites", "--json"}).out.find("\"cooldowns\":[]") != std::string::npos, true);
}

// A file that cannot be replaced keeps its pauses: the person is told so, not that they went.
TEST(CompositesProgram, UnpauseThatCannotWriteTheFileSaysSo)
{
    const CompositesFolders folders;
    // Both calls below have something to clear here, the limit on `work`, so each of them really
    // tries to write.
    const std::string held = std::to_string(composites_now() + 600) + "\twork\n-\twork\t\tkey\n";
    composites_write(folders.cooldowns(), held);
    // With no file allowed to grow, the new file's first byte fails; locks and reads still work.
    const std::string no_growth = "trap '' XFSZ; ulimit -f 0";
    // Ignoring XFSZ is needed because that signal would otherwise kill the program at the limit;
    // an ignored signal stays ignored across exec, so the write returns an error instead. Output
    // through a pipe is not subject to the file size limit, so the message still gets out.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"composites", "unpause"}, {"composites", "unpause", "work", "--json"}}) {
        const ProgramOutput run = folders.run_under(no_growth, args);
        EXPECT_EQ(run.exit_code, 1) << args.back();
        // Even with --json nothing may appear on standard output: a count there would read as
        // success.
        EXPECT_EQ(run.out, "") << args.back();
        EXPECT_TRUE(run.err.starts_with("quarnel composites: pool-cooldowns was not written: ")) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The old file has to be intact byte for byte, which also gives the next run the same
        // pauses to try again.
        EXPECT_EQ(quarnel::test::read_file(folders.cooldowns()), held) << args.back();
    }
    const ProgramOutput russian = folders.run_under(no_growth, {"composites", "unpause"}, {{"QUARNEL_LANG", "ru"}});
    EXPECT_TRUE(russian.err.starts_with("quarnel composites: pool-cooldowns не записан: ")) << russian.err;
    // Nothing to clear writes nothing, so nothing can fail.
    const ProgramOutput none = folders.run_under(no_growth, {"composites", "unpause", "nobody"});
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, "No active pauses matched.\n");
}

TEST(CompositesProgram, MistakesAreRefusedWithTheHelp)
{
    const CompositesFolders folders;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err_start;
    };
    // Code 2 stands for a wrong call and comes with the help; code 1 for a well-formed call naming
    // a composite that is not there. In the third row the unknown flag wins over --help. In the
    // last the name is given with its ❖ mark, and the answer shows the mark once, not twice.
    const Case cases[] = {
        {{"composites", "--all"}, 2, "quarnel composites: --all: not a flag of composites\n\nquarnel composites — "},
        {{"composites", "a", "b"}, 2, "quarnel composites: unexpected argument `b`\n\n"},
        {{"composites", "--help", "-x"}, 2, "quarnel composites: -x: not a flag of composites\n"},
        {{"composites", "❖ nope"}, 1, "quarnel composites: no composite named ❖ nope in pools.toml\n"},
    };
    for (const Case& c : cases) {
        const ProgramOutput run = folders.run(c.args);
        EXPECT_EQ(run.exit_code, c.code) << c.args.back();
        EXPECT_TRUE(run.err.starts_with(c.err_start)) << run.err;
        // The help that follows a mistake goes to standard error; only help that was asked for is
        // printed on standard output.
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(folders.run({"composites", "help"}).out.starts_with("quarnel composites — inspect"));

    // In Russian the help, alone or after a usage error, is the Russian one.
    const std::map<std::string, std::string> russian{{"QUARNEL_LANG", "ru"}};
    const std::string ru_top = "quarnel composites — композитные модели, живое состояние пар и охлаждения\n\n";
    // The same Russian opening is expected twice: at the very start when help is requested, and
    // after the refusal and an empty line when it follows a mistake.
    const ProgramOutput help = folders.run({"composites", "--help"}, russian);
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with(ru_top)) << help.out;
    const ProgramOutput refused = folders.run({"composites", "--all"}, russian);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_TRUE(refused.err.starts_with("quarnel composites: --all: неизвестный флаг composites\n\n" + ru_top))
        << refused.err;
}

TEST(CompositesDuration, ShortTexts)
{
    // At most two units are shown, and a zero second unit is left out. 3660 seconds are one hour
    // and one minute, `1h 1m`; 3659 are one hour, no full minute and 59 seconds, and as seconds
    // are dropped once there are hours, `1h` remains. Zero still gives a text, `0s`.
    const std::pair<uint64_t, std::string> cases[] = {
        {3600, "1h"}, {3660, "1h 1m"}, {3659, "1h"}, {59, "59s"}, {60, "1m"}, {61, "1m 1s"}, {0, "0s"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(quarnel::cli::duration_short_text(seconds), text) << seconds;
}

} // namespace
