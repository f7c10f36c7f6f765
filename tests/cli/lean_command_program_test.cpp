// `quarnel lean` as a person runs it: checking files with and without --json, the exit codes,
// and the usage errors.
#include "cli/lean_command.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <utility>

namespace quarnel::test {
namespace {

// Writes in binary mode, so bytes such as 0xff and line ends reach the file unchanged. The stream
// closes before the path is returned, so the program started next reads the complete text; a
// second call with the same name replaces the file.
std::string write_file(const TempDir& dir, const std::string& name, const std::string& text)
{
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Pins the JSON report field by field, in order, for one theorem that passes.
TEST(LeanCommand, CheckJsonOfAVerifiedFile)
{
    TempDir dir;
    const std::string path = write_file(dir, "ok.lean", "theorem t : 2 + 2 = 4 := rfl\n");
    const auto result = run_quarnel({.args = {"lean", "check", path, "--json"}});
    EXPECT_EQ(result.exit_code, 0);
    // The expected start ends at the elapsed time, whose value differs from run to run. The rest
    // is compared from the declarations on, so the number itself is the one thing left open.
    const std::string head = "{\"source\":\"" + path + "\",\"passed\":true,\"ok\":1,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,\"elapsed_us\":";
    ASSERT_TRUE(result.out.starts_with(head)) << result.out;
    const size_t tail = result.out.find(",\"declarations\":");
    // Must be fatal: substr throws when it is given npos as its start.
    ASSERT_NE(tail, std::string::npos);
    EXPECT_EQ(result.out.substr(tail), ",\"declarations\":[{\"kind\":\"theorem\",\"name\":\"t\",\"line\":1,\"status\":\"ok\"}]}\n");
    EXPECT_EQ(result.err, "");
}

// Each row is a file that must not pass. The exit code and the passed flag are the same for all,
// so the texts in wanted tell whether it was refused for the right reason.
TEST(LeanCommand, CheckFailuresExitOneWithTheirReason)
{
    struct Row {
        const char* text;
        std::vector<std::string> wanted;
    };
    const Row rows[] = {
        {"axiom ax : 1 = 2\ntheorem t : 1 = 2 := ax\n",
         {"custom `axiom` rejected under strict policy", "declaration depends on custom axiom(s): ax"}},
        {"inductive Bad where\n  | mk : (Bad → Nat) → Bad\n", {"strict positivity violation: "}},
        {"def a : Nat := 1\ndef a : Nat := 2\n", {"duplicate declaration `a`"}},
        {"theorem t : foo = foo := rfl\n", {"unknown identifier `foo`"}},
        {"theorem t : 2 + 2 = 5 := rfl\n", {"type mismatch: expected `"}},
        {"theorem t : 1 = 2 := sorry\n", {"declaration depends on `sorry`/`admit`"}},
        {"theorem t : 1 = 1 := rfl\n#eval 1\n", {"\"parse_error\":\"line 2:1: unsupported `#` command `#eval`\""}},
        {"theorem t : 1 = 2 := by done\n", {"unsolved goal (1 remaining):"}},
        // A constructor that shares the recursor's name once let `False` through without an axiom.
        {"inductive Foo : Type where\n  | rec : Foo\n  | other : Foo\n"
         "def G (x : Foo) : Foo := @Foo.rec (fun _ => Foo) Foo.other Foo.other x\n"
         "def F (x : Foo) : Bool := @Foo.rec (fun _ => Bool) true false (G x)\n"
         "theorem h1 (x : Foo) : F x = true := rfl\n"
         "theorem h2 : F Foo.other = false := rfl\n"
         "theorem bad : False := Bool.false_ne_true (Eq.trans (Eq.symm h2) (h1 Foo.other))\n",
         {"duplicate declaration `Foo.rec`"}},
        {"inductive Bad : Type where\n  | mk : Bad\n  | mk : Bool → Bad\n", {"duplicate declaration `Bad.mk`"}},
        {"theorem t : (Sort 4294967296) = Prop := rfl\n", {"universe level 4294967295 is too large"}},
    };
    TempDir dir;
    for (const Row& row : rows) {
        // The rows share one file name, and each write replaces the text of the row before.
        const std::string path = write_file(dir, "bad.lean", row.text);
        const auto result = run_quarnel({.args = {"lean", "check", path, "--json"}});
        EXPECT_EQ(result.exit_code, 1) << row.text;
        EXPECT_NE(result.out.find("\"passed\":false"), std::string::npos) << result.out;
        for (const std::string& w : row.wanted)
            EXPECT_NE(result.out.find(w), std::string::npos) << row.text << "\n" << result.out;
    }
}

// The tactics a model reaches for most, in one file checked as a person runs it.
TEST(LeanCommand, CheckTacticProofsOfAFile)
{
    // Five theorems hold and the last does not: a = 1 and b = 0 make `a ≤ b` false. It stands at
    // the end and alone makes the exit code 1, while the other lines must still say ok.
    TempDir dir;
    // In the first theorem `simp` has to use the hypothesis: with x = 3 the left side is 3 + 0 +
    // 1, which is 4. Without h the goal would not follow.
    const std::string path = write_file(dir, "tactics.lean",
                                        "theorem s (x : Nat) (h : x = 3) : x + 0 + 1 = 4 := by simp\n"
                                        "theorem o (a b k : Nat) (h1 : a ≤ b) (h2 : b ≤ k) : a ≤ k := by omega\n"
                                        "theorem d : 3 < 10 := by decide\n"
                                        "theorem n (a b : Nat) (h : b < a) : ¬ (a ≤ b) := by\n  push_neg\n  exact h\n"
                                        "theorem r : Ratchet 5 4 := by omega\n"
                                        "theorem bad (a b : Nat) : a ≤ b := by omega\n");
    const auto result = run_quarnel({.args = {"lean", "check", path}});
    EXPECT_EQ(result.exit_code, 1);
    for (const char* line : {"  [ok] theorem s\n", "  [ok] theorem o\n", "  [ok] theorem d\n", "  [ok] theorem n\n",
                             "  [ok] theorem r\n", "  [fail] theorem bad \u2014 `omega` could not prove `"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
}

// Orders between numerals a small gap apart, past the unary range: their proofs once spelled
// the numbers out in unary, past the kernel's depth limit or, for large ones, memory.
TEST(LeanCommand, CheckOrdersBetweenLargeNumerals)
{
    // All four must pass, so the exit code is 0. The last one has a false hypothesis, 100001 ≤
    // 100000, and `omega` must derive False from it, whereas the others prove an order with a gap
    // of 1 or 2.
    TempDir dir;
    const std::string path = write_file(dir, "big.lean",
                                        "theorem s : 200 ≤ 201 := by decide\n"
                                        "theorem d : 100000 ≤ 100001 := by decide\n"
                                        "theorem o : (100000 : Int) ≤ 100002 := by omega\n"
                                        "theorem c (h : (100001 : Int) ≤ 100000) : False := by omega\n");
    const auto result = run_quarnel({.args = {"lean", "check", path}});
    EXPECT_EQ(result.exit_code, 0) << result.out;
    for (const char* line : {"  [ok] theorem s\n", "  [ok] theorem d\n", "  [ok] theorem o\n", "  [ok] theorem c\n"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;
}

// A tactic draws on one budget however much it reduces: once each successor layer of a numeral
// `decide` read, each check of one `omega` and each hypothesis one step compared had a budget of
// its own, so terms slow to reduce multiplied one tactic's work by their count.
TEST(LeanCommand, CheckTacticsWithinTheirBudget)
{
    // A slow way to write zero. The recursion builds a function that hands its argument through n
    // layers, and that function is then applied to 0, so `it 20000` equals 0 but takes 20000 steps
    // to show it.
    const std::string it =
        "def it (n : Nat) : Nat := @Nat.rec (fun _ => Nat → Nat) (fun a => a) (fun _ r a => r a) n 0\n";
    // Writes count hypotheses named h0, h1 and so on, each with a slow term in it. The separator
    // goes in front when before is a space and behind when it is empty, so the text fits either
    // after another binder or ahead of one.
    const auto slow_hypotheses = [](int count, const char* before) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += before + std::string("(h") + std::to_string(i) + " : it 20000 + b ≤ c)" + (*before ? "" : " ");
        return text;
    };
    struct Row {
        const char* tactic;
        std::string theorem;
        const char* failure;
    };
    // The theorems are true; what makes them fail is the work they take. Each `it 2000` reduces to
    // 0 and selects r, so `slow 120` is 120 and the goal reads 120 ≤ 121. In the other two, h
    // states the goal itself among the slow hypotheses. The message must be the tactic's ordinary
    // one, so running out of budget ends as a normal failure of that theorem.
    const Row rows[] = {
        {"decide",
         "def slow (k : Nat) : Nat := @Nat.rec (fun _ => Nat) 0 (fun _ r => Nat.succ "
         "(@Nat.rec (fun _ => Nat) r (fun _ x => x) (it 2000))) k\n"
         "theorem t : slow 120 ≤ 121 := by decide\n",
         "  [fail] theorem t \u2014 `decide` could not evaluate `((Nat.le (slow 120)) 121)` to true\n"},
        {"omega", "theorem t (a b c : Nat) " + slow_hypotheses(5, "") + "(h : a ≤ c) : a ≤ c := by omega\n",
         "  [fail] theorem t \u2014 `omega` could not prove `((Nat.le ?fv0) ?fv2)`\n"},
        {"assumption", "theorem t (a b c : Nat) (h : a ≤ c)" + slow_hypotheses(6, " ") + " : a ≤ c := by assumption\n",
         "  [fail] theorem t \u2014 `assumption` found no matching hypothesis\n"},
    };
    for (const Row& row : rows) {
        // Adds the tactic's name to a failure message, since the rows share the same checks.
        SCOPED_TRACE(row.tactic);
        TempDir dir;
        // Each theorem uses `it`, so its definition goes first in the file.
        const std::string path = write_file(dir, "slow.lean", it + row.theorem);
        const auto result = run_quarnel({.args = {"lean", "check", path}});
        EXPECT_EQ(result.exit_code, 1) << result.out;
        EXPECT_NE(result.out.find(row.failure), std::string::npos) << result.out;
    }
}

// Runs the program inside the directory with a bare file name, to show how a relative path is
// resolved and reported.
TEST(LeanCommand, CheckTextReportAndRelativePaths)
{
    TempDir dir;
    write_file(dir, "p.lean", "theorem t (p : Prop) (h : p) : p := by exact h\n");
    const auto ok = run_quarnel({.args = {"lean", "check", "p.lean"}, .cwd = dir.path().string()});
    EXPECT_EQ(ok.exit_code, 0);
    // The report repeats the path as it was typed. The comparison stops after the fail count, so
    // what follows on that line is left open.
    EXPECT_TRUE(ok.out.starts_with("lean4 check p.lean: OK (ok=1, sorry=0, axiom=0, fail=0, ")) << ok.out;
    EXPECT_NE(ok.out.find("  [ok] theorem t\n"), std::string::npos) << ok.out;

    const auto missing = run_quarnel({.args = {"lean", "check", "absent.lean", "--json"}, .cwd = dir.path().string()});
    EXPECT_EQ(missing.exit_code, 1);
    // Here the message gives the path joined to the working directory, although the argument was
    // just the file's name.
    EXPECT_NE(missing.out.find("\"parse_error\":\"cannot read `" + (dir.path() / "absent.lean").string() + "`: "),
              std::string::npos)
        << missing.out;
}

// A module the file imports that cannot be read as UTF-8 text stops the check, named once with
// the reason.
TEST(LeanCommand, CheckImportThatCannotBeReadStopsWithItsReason)
{
    TempDir dir;
    // The byte 0xff cannot occur in UTF-8, so this module exists but is not valid text. The other
    // row names a module with no file, which needs a different reason.
    write_file(dir, "Latin.lean", "theorem t : True := \xff\n");
    const std::pair<const char*, const char*> rows[] = {
        {"Missing", "no such file"},
        {"Latin", "stream did not contain valid UTF-8"},
    };
    for (const auto& [module, why] : rows) {
        const std::string path = write_file(dir, "main.lean", "import " + std::string(module) + "\n");
        const auto result = run_quarnel({.args = {"lean", "check", path, "--json"}});
        EXPECT_EQ(result.exit_code, 1) << module;
        const std::string wanted = "\"parse_error\":\"line 1:1: failed to import `" + std::string(module) + "` (" +
                                   (dir.path() / (std::string(module) + ".lean")).string() + "): " + why + "\"}\n";
        EXPECT_TRUE(result.out.ends_with(wanted)) << result.out;
    }
}

// The text report quotes what it could not read of the file: an escape sequence in it is shown,
// not obeyed by the terminal.
TEST(LeanCommand, CheckTextReportShowsTheFilesControlsHarmlessly)
{
    TempDir dir;
    const std::string path = write_file(dir, "esc.lean", "theorem t : 1 = 1 := rfl\n\x1b]0;owned\x07\n");
    const auto result = run_quarnel({.args = {"lean", "check", path}});
    EXPECT_EQ(result.exit_code, 1);
    // Neither raw control byte may appear anywhere in the output. The check further down wants the
    // escape in caret form, `^[`, so the report has to show the character instead of dropping it.
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\x07'), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("unexpected character `^[`"), std::string::npos) << result.out;
}

// Usage errors end with 2 and a file that fails its check with 1, so a script can tell a wrong
// call from a failed proof. The messages are compared on standard output.
TEST(LeanCommand, UsageErrorsAndHelp)
{
    struct Row {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    const std::string help = cli::lean_help_text();
    // Help asked of `lean` itself ends with 0, but `check --help` ends with 2 and has one more
    // line break after the text. The remaining rows each name the argument at fault, or the one
    // that is missing.
    const Row rows[] = {
        {{"lean"}, 0, help},
        {{"lean", "--help"}, 0, help},
        {{"lean", "check", "--help"}, 2, help + "\n"},
        {{"lean", "check"}, 2, "quarnel lean check: missing <FILE.lean>\n"},
        {{"lean", "check", "a.lean", "b.lean"}, 2, "quarnel lean check: unexpected argument `b.lean`\n"},
        {{"lean", "check", "a.lean", "-x"}, 2, "quarnel lean check: unknown option `-x`\n"},
        {{"lean", "prove"}, 2, "quarnel lean: unknown subcommand `prove` (use `check` or `audit`)\n"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = row.args;
        // QUARNEL_LANG is removed so that a value set where the tests run cannot alter the texts
        // compared.
        const auto result = run_quarnel({.args = args, .unset = {"QUARNEL_LANG"}});
        EXPECT_EQ(result.exit_code, row.code) << row.args.back();
        EXPECT_EQ(result.out, row.out) << row.args.back();
    }
    // The rows above compare the output with the same function that produces it, so a change of
    // wording would pass them. The fixed length makes such a change show up here.
    EXPECT_EQ(help.size(), 408u);
    // A file that cannot be read is no usage error: the report carries the reason and the check
    // ends as one that could not verify (1), in both forms.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"lean", "check", "/nonexistent/a.lean"},
                                                  std::vector<std::string>{"lean", "check", "/nonexistent/a.lean", "--json"}}) {
        const auto missing = run_quarnel({.args = args, .unset = {"QUARNEL_LANG"}});
        EXPECT_EQ(missing.exit_code, 1) << missing.out;
        EXPECT_NE(missing.out.find("cannot read `/nonexistent/a.lean`: no such file"), std::string::npos) << missing.out;
    }
}

// An audit that finds nothing passes with exit code 0 in both forms, since no block has failed.
// The text form also says that there was nothing to check.
TEST(LeanCommand, AuditOfAnEmptyDirectory)
{
    TempDir dir;
    const auto text = run_quarnel({.args = {"lean", "audit", "--dir", dir.path().string()}, .unset = {"QUARNEL_LANG"}});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.out, "Lean 4 session audit: 0 session(s), 0 block(s) \u2014 ok=0, sorry=0, axiom=0, fail=0\n"
                        "No ```lean blocks found in the selected session(s).\n");
    const auto json = run_quarnel({.args = {"lean", "audit", "--dir", dir.path().string(), "--json"}});
    EXPECT_EQ(json.exit_code, 0);
    EXPECT_TRUE(json.out.starts_with("{\"passed\":true,\"sessions_count\":0,")) << json.out;

    struct Row {
        std::vector<std::string> args;
        std::string out;
    };
    // The number after `--last` must be the whole argument: a leading space and a trailing letter
    // are both refused, and the message quotes the value as given. The last row names a session
    // that the empty directory does not hold.
    const Row rows[] = {
        {{"lean", "audit", "--last"}, "--last requires a number\n"},
        {{"lean", "audit", "--last", " 3"}, "invalid --last value: ` 3`\n"},
        {{"lean", "audit", "--last", "3x"}, "invalid --last value: `3x`\n"},
        {{"lean", "audit", "--dir"}, "--dir requires a path\n"},
        {{"lean", "audit", "--nope"}, "quarnel lean audit: unknown option `--nope`\n"},
        {{"lean", "audit", "--dir", dir.path().string(), "nosuch"}, "quarnel lean audit: session not found: nosuch\n"},
    };
    for (const Row& row : rows) {
        const auto result = run_quarnel({.args = row.args, .unset = {"QUARNEL_LANG"}});
        EXPECT_EQ(result.exit_code, 2) << row.out;
        EXPECT_EQ(result.out, row.out);
    }
}

// A journal that cannot be read fails the whole audit, its path named once with the reason.
TEST(LeanCommand, AuditOfAJournalThatCannotBeRead)
{
    TempDir dir;
    // A directory with a journal's name is listed like a journal but cannot be read as one. Unlike
    // a file with its permissions removed, it also fails when the tests run as root.
    std::filesystem::create_directory(dir.path() / "a.jsonl");
    const auto result = run_quarnel({.args = {"lean", "audit", "--dir", dir.path().string(), "--all"}, .unset = {"QUARNEL_LANG"}});
    // The code is 2, not the 1 of a failed proof, because the audit itself could not be carried
    // out.
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "quarnel lean audit: cannot read " + (dir.path() / "a.jsonl").string() + ": not a regular file\n");
}

TEST(LeanCommand, AuditOverAllProjects)
{
    TempDir data;
    // Sessions lie in one directory per project below the data directory, so pointing
    // XDG_DATA_HOME at a temporary one keeps the audit away from real sessions.
    const std::filesystem::path project = data.path() / "quarnel" / "sessions" / "0123456789abcdef";
    std::filesystem::create_directories(project);
    // In a raw string the two characters \n stay as they are, so JSON decodes them into line
    // breaks and the journal entry remains on a single line. The decoded text is a fenced block
    // with a false theorem, 1 = 2.
    std::ofstream(project / "s1.jsonl")
        << R"({"id":1,"time":1,"kind":"message","role":"assistant","blocks":[{"t":"text","text":"```lean\ntheorem t : 1 = 2 := rfl\n```"}]})"
        << "\n";
    const auto result = run_quarnel({.args = {"lean", "audit", "--all-projects"},
                                     .env = {{"XDG_DATA_HOME", data.path().string()}},
                                     .unset = {"QUARNEL_LANG"}});
    EXPECT_EQ(result.exit_code, 1) << result.out;
    // The session is named by its project directory and its file name without the extension, which
    // keeps sessions of the same name in two projects apart.
    EXPECT_NE(result.out.find("0123456789abcdef/s1"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fail=1"), std::string::npos) << result.out;
}

} // namespace
} // namespace quarnel::test
