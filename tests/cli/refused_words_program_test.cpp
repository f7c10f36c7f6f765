// A word of the command line that a subcommand refuses or does not find is quoted back to the
// person: an escape sequence in it is shown as text, not obeyed by the terminal.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {
namespace {

// Clears the screen when a terminal obeys it.
const std::string CLEAR = "a\x1b[2Jb";
// Caret notation: a control byte is shown as `^` and the character 0x40 above it, so ESC, 0x1b,
// becomes `^[` (0x5b). The sequence's own `[` follows, hence the two brackets.
const std::string CLEAR_SHOWN = "a^[[2Jb";
// A provider name stored in auth.json with the same sequence in it, as the file holds it.
const std::string STORED = "s\x1b[2Jt";
// Differs from `CLEAR_SHOWN` in its letters, so a row shows whether the text came from the command
// line or from the stored accounts.
const std::string STORED_SHOWN = "s^[[2Jt";
const std::string STORED_AUTH =
    R"({"version":2,"providers":{"openrouter":{"type":"api-key","key":"sk-1","models":["a\u001b[2Jb"]},)"
    R"("s\u001b[2Jt":{"type":"api-key","key":"sk-2"},"s\u001b[2Jt/two":{"type":"api-key","key":"sk-3"},)"
    R"("s\u001b[2Jt/three":{"type":"api-key","key":"sk-4"}}})";

// Runs the rows one after another against one home directory, so what a `login` or `logout`
// changes is still there for the rows after it. Moving, adding or removing an account row can
// change what the later ones must say.
TEST(RefusedWordsProgram, SubcommandsQuoteTheWordWithItsControlsShown)
{
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string quoted; // the line that names the word, on stdout or stderr
    };
    // Declared before the rows because the last of them builds its paths from it.
    TempDir home;
    // The `logout` rows near the end use the stored accounts up step by step. `/three` goes first,
    // then `--primary` forgets the main one and `/two` takes its place and its name, so `--all`
    // finds a single account to forget. Only then does the import bring in `/four`.
    const Row rows[] = {
        {{"--export", CLEAR}, 1, "quarnel: there is no session `" + CLEAR_SHOWN + "` for this directory\n"},
        {{"memory", "--" + CLEAR}, 2, "quarnel memory: --" + CLEAR_SHOWN + ": no such flag\n"},
        {{"memory", "get", CLEAR}, 1, "quarnel memory: no fact `" + CLEAR_SHOWN + "`\n"},
        {{"tokens", "--" + CLEAR}, 2, "quarnel tokens: --" + CLEAR_SHOWN + ": not a flag of tokens\n"},
        {{"tokens", CLEAR}, 1, "quarnel tokens: there is no session `" + CLEAR_SHOWN + "` for this directory\n"},
        {{"self-install", "--keep", CLEAR}, 2, "quarnel: --keep " + CLEAR_SHOWN + ": not a number\n"},
        {{"composites", "--" + CLEAR}, 2, "quarnel composites: --" + CLEAR_SHOWN + ": not a flag of composites\n"},
        {{"composites", CLEAR}, 1, "quarnel composites: no composite named \u2756 " + CLEAR_SHOWN + " in pools.toml\n"},
        {{"rsi", CLEAR}, 2, "quarnel rsi: unknown subcommand '" + CLEAR_SHOWN + "' (expected audit, run, log, undo)\n"},
        {{"rsi", "undo", CLEAR}, 2, "quarnel rsi: undo target '" + CLEAR_SHOWN + "': expected positive integer or 'all'\n"},
        {{"lean", CLEAR}, 2, "quarnel lean: unknown subcommand `" + CLEAR_SHOWN + "` (use `check` or `audit`)\n"},
        {{"lean", "audit", "--last", CLEAR}, 2, "invalid --last value: `" + CLEAR_SHOWN + "`\n"},
        {{"lean", "audit", CLEAR}, 2, "quarnel lean audit: session not found: " + CLEAR_SHOWN + "\n"},
        {{"update", CLEAR}, 2, "quarnel update: unknown argument `" + CLEAR_SHOWN + "` (see `quarnel update --help`)\n"},
        {{"usage", "--" + CLEAR}, 2, "quarnel: unknown `usage` flag `--" + CLEAR_SHOWN + "`; expected `--claim-reset`\n"},
        {{"usage", CLEAR}, 1, "unknown provider `" + CLEAR_SHOWN + "`; the known ones: "},
        {{"login", "deepseek/" + CLEAR}, 2, "quarnel: invalid alias in \"deepseek/" + CLEAR_SHOWN + "\": "},
        {{"auth", "use", CLEAR}, 2, "quarnel: unknown provider `" + CLEAR_SHOWN + "`; the known ones: "},
        {{"auth", "import", "/" + CLEAR}, 2, "quarnel: /" + CLEAR_SHOWN + ": no auth.json, models.toml, settings.toml there\n"},
        {{"logout", CLEAR}, 0, "quarnel: `" + CLEAR_SHOWN + "` was not saved anyway\n"},
        {{"logout", CLEAR + "/env"}, 2,
         "quarnel: `" + CLEAR_SHOWN + "/env` is a key from an environment variable: auth.json never has such an account\n"},
        {{"logout", CLEAR, "--all"}, 0, CLEAR_SHOWN + " had no accounts\n"},
        {{"logout", CLEAR + "/x", "--all"}, 2,
         "quarnel: --all forgets every account of a provider: `logout " + CLEAR_SHOWN + " --all`\n"},
        // The rows below read the accounts stored before the loop, in this order.
        {{"auth"}, 0, " " + CLEAR_SHOWN + "\n"},
        {{"auth", "use", "openrouter"}, 0, "default start: openrouter (" + CLEAR_SHOWN + ")\n"},
        {{"login", "deepseek/z", "--key", "k", "--no-check", "--model", CLEAR}, 0,
         "to run: quarnel --model " + CLEAR_SHOWN + "@deepseek/z\n"},
        {{"logout"}, 2, ", " + STORED_SHOWN + ", " + STORED_SHOWN + "/two, " + STORED_SHOWN + "/three"},
        {{"logout", STORED + "/x"}, 0,
         "quarnel: `" + STORED_SHOWN + "/x` was not saved anyway; " + STORED_SHOWN + " has: " + STORED_SHOWN + ", " +
             STORED_SHOWN + "/two, " + STORED_SHOWN + "/three\n"},
        {{"logout", STORED}, 2,
         "quarnel: " + STORED_SHOWN + " has several accounts: " + STORED_SHOWN + ", " + STORED_SHOWN + "/two, " +
             STORED_SHOWN + "/three \u2014 name one, `logout " + STORED_SHOWN + " --primary` or `logout " +
             STORED_SHOWN + " --all`\n"},
        {{"logout", STORED + "/three"}, 0, "forgotten: " + STORED_SHOWN + "/three\n"},
        {{"logout", STORED, "--primary"}, 0,
         "forgotten: " + STORED_SHOWN + "; " + STORED_SHOWN + "/two became the primary one\n"},
        {{"logout", STORED, "--all"}, 0, "forgotten: " + STORED_SHOWN + "\n"},
        {{"auth", "import", (home / CLEAR).string()}, 0,
         "from " + (home / CLEAR_SHOWN).string() + "\ninto " + (home / "config" / "quarnel").string() +
             "\n  accounts   " + STORED_SHOWN + "/four\n"},
    };
    // The directories come first: an `ofstream` does not create them and would fail without a
    // word. Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the first run.
    std::filesystem::create_directories(home / "config" / "quarnel");
    std::ofstream(home / "config" / "quarnel" / "auth.json") << STORED_AUTH;
    // Another installation to import from, in a directory whose name has the sequence.
    std::filesystem::create_directories(home / CLEAR);
    // Holds an account name that the first file lacks, so the import row can only get `/four` from
    // here.
    std::ofstream(home / CLEAR / "auth.json")
        << R"({"version":2,"providers":{"s\u001b[2Jt/four":{"type":"api-key","key":"sk-5"}}})";
    for (const Row& row : rows) {
        ProgramRun run;
        run.args = row.args;
        // Configuration, data and home all lie in the temporary directory, which keeps the rows
        // that log out or import away from the person's real accounts.
        run.env = {{"HOME", home.path().string()},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"QUARNEL_LANG", "en"},
                   {"QUARNEL_NO_UPDATE", "1"}};
        // These could otherwise reach the program from the machine running the tests and point it
        // to other directories.
        run.unset = {"APPDATA", "LOCALAPPDATA", "QUARNEL_CONFIG_DIR"};
        run.cwd = home.path().string();
        const ProgramOutput result = run_quarnel(run);
        // Some rows are answered on stdout and others on stderr; joined, one search serves both,
        // and the check for ESC covers everything that was printed.
        const std::string said = result.out + result.err;
        std::string named;
        for (const std::string& arg : row.args)
            named += arg + " ";
        EXPECT_EQ(result.exit_code, row.code) << named << ": " << said;
        // A search and not a comparison, since several rows give only part of a line, such as the
        // words before the list of known providers.
        EXPECT_NE(said.find(row.quoted), std::string::npos) << named << ": " << said;
        // The raw byte must be absent from the whole output, so a message that shows the word
        // properly in one place and prints it as it is in another still fails.
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << named << ": " << said;
    }
}

} // namespace
} // namespace quarnel::test
