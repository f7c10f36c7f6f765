// PowerShell statements are only read here: statements, words, keys, unjudged constructs,
// redirections, directory changes and the read-only tables.
#include "agent/permissions/shell/command_read_only.h"
#include "agent/permissions/shell/powershell_split.h"
#include "agent/permissions/shell/powershell_tables.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using Strings = std::vector<std::string>;

TEST(PowerShellSplit, Statements)
{
    // No value means that the line is not judged at all, which a caller must not confuse with a
    // list of statements. Separators inside quotes do not split, and the `&` in `2>&1` belongs to
    // the redirection, while a call operator or a trailing `&` makes the line unjudged. A line
    // with nothing but a comment also gives no value.
    const struct {
        std::string_view line;
        std::optional<Strings> statements;
    } cases[] = {
        {"Get-ChildItem src | Select-Object Name", Strings{"Get-ChildItem src", "Select-Object Name"}},
        {"a; b && c || d\r\ne", Strings{"a", "b", "c", "d", "e"}},
        {"Get-Content a.txt 2>&1", Strings{"Get-Content a.txt 2>&1"}},
        {"echo a#b", Strings{"echo a"}},
        {"echo a # c\nls", Strings{"echo a", "ls"}},
        {"  # only\n   ", std::nullopt},
        {"echo 'it''s; x'", Strings{"echo 'it''s; x'"}},
        {"echo \"a;b\"", Strings{"echo \"a;b\""}},
        {"echo \"a`b\"", std::nullopt},
        {"echo \"open", std::nullopt},
        {"echo 'open", std::nullopt},
        {"& notepad", std::nullopt},
        {"Start-Job x &", std::nullopt},
        {"{ ls }", std::nullopt},
        {"Get-Content $(pwd)", std::nullopt},
        {"@(1,2)", std::nullopt},
        {"@'\nx\n'@", std::nullopt},
        {"ls <# note #> -r", Strings{"ls <# note #> -r"}},
        {"ls <#", std::nullopt},
        {"ls <# open", std::nullopt},
        {"a < b", Strings{"a < b"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ps_split_statements(c.line), c.statements) << c.line;
}

TEST(PowerShellSplit, WordsKeysAndConstructs)
{
    // Quoted and bare parts that touch form one word, a doubled single quote inside single quotes
    // is one quote, and empty quotes still count as words.
    EXPECT_EQ(ps_split_words("a\"b\"c 'd''e' \"\" ''"), (Strings{"abc", "d'e", "", ""}));
    // The variable is filled in only at run time, so the word cannot be known here.
    EXPECT_EQ(ps_split_words("Write-Output \"hello $name\""), std::nullopt);
    EXPECT_EQ(ps_split_words("x (y)"), std::nullopt);
    // An empty text is a valid result with no words, unlike the refusals above.
    EXPECT_EQ(ps_split_words(""), Strings{});
    // The key drops the directory, the case and an `.exe` ending, so that a table needs one entry
    // per program. `.exe` alone leaves an empty key.
    EXPECT_EQ(command_key("C:\\Tools\\GIT.EXE"), "git");
    EXPECT_EQ(command_key(".exe"), "");
    EXPECT_EQ(command_key("Get-ChildItem"), "get-childitem");
    // A prefix such as `env:` leads away from the file system. A single letter is a drive, and a
    // prefix with a dash does not count.
    EXPECT_TRUE(has_provider_prefix("env:PATH"));
    EXPECT_TRUE(has_provider_prefix("HKLM:\\x"));
    EXPECT_FALSE(has_provider_prefix("C:\\x"));
    EXPECT_FALSE(has_provider_prefix("a-b:c"));

    // `$null` in any case is accepted as a target, but `$nullx` is a different variable. `$b` in
    // single quotes is plain text. `Get-Content < a.txt` is unjudged although the splitter accepts
    // `a < b`, so a successful split alone does not clear a statement.
    const struct {
        std::string_view text;
        bool unjudged;
    } cases[] = {
        {"Get-Content a.txt > $NULL", false},
        {"Get-Content $nullx", true},
        {"Get-Content \"$env:USERPROFILE\\x\"", true},
        {"Get-Content $(pwd)", true},
        {"{ ls }", true},
        {"[IO.File]::ReadAllText('x')", true},
        {"@(1,2)", true},
        {"Get-Content < a.txt", true},
        {"Write-Output 'a $b'", false},
        {"x 2>&1", false},
        {"& x", true},
        {"echo \"open", true},
        {"echo 'open", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ps_has_unjudged_construct(c.text), c.unjudged) << c.text;

    // Statements after the first are looked at too. A dot-sourced script runs in the caller's
    // scope and can change the directory, so it counts as a possible move.
    EXPECT_FALSE(ps_keeps_location("Get-Date; pushd x"));
    EXPECT_FALSE(ps_keeps_location(". .\\env.ps1"));
    EXPECT_TRUE(ps_keeps_location("Get-Date; Get-ChildItem"));
}

TEST(PowerShellSplit, Redirections)
{
    // Decides which files may be written; here that is whatever starts with `tmp/`.
    const PathInside temp = [](std::string_view t) { return t.starts_with("tmp/"); };
    // The result is the command without its redirection. No value means the redirection is
    // refused, and the statement must then not pass as read-only.
    EXPECT_EQ(ps_strip_redirections("Get-Content a.txt 2>&1", temp), "Get-Content a.txt");
    EXPECT_EQ(ps_strip_redirections("Get-Content a.txt > $NULL", temp), "Get-Content a.txt");
    EXPECT_EQ(ps_strip_redirections("Get-Content a.txt *>&1", temp), "Get-Content a.txt");
    EXPECT_EQ(ps_strip_redirections("Get-Content a.txt > out.txt", temp), std::nullopt);
    EXPECT_EQ(ps_strip_redirections("Get-Content a.txt >> tmp/x", temp), "Get-Content a.txt");
    // The same target as in the line above, but with an empty predicate no file is allowed.
    EXPECT_EQ(ps_strip_redirections("Get-Content a.txt > tmp/x", {}), std::nullopt);
    // From here on the forms are malformed or unclear: appending to a stream, a blank before `&1`,
    // no blank before `>`, three arrows and a missing target. They are refused and not guessed at.
    EXPECT_EQ(ps_strip_redirections("x 3>>&1", temp), std::nullopt);
    EXPECT_EQ(ps_strip_redirections("x 2> &1", temp), std::nullopt);
    EXPECT_EQ(ps_strip_redirections("abc>x", temp), std::nullopt);
    EXPECT_EQ(ps_strip_redirections("x >>> y", temp), std::nullopt);
    EXPECT_EQ(ps_strip_redirections("x >", temp), std::nullopt);
    EXPECT_EQ(ps_strip_redirections("x", temp), "x");
}

// Lexical stand-ins for the containment checks: plain relative paths only.
bool inside_lexically(std::string_view a)
{
    // Refuses absolute paths, home paths, drive letters and any `..`, even inside a name.
    // `env:PATH` would pass, because its second character is not a colon, so the code under test
    // has to catch provider prefixes itself.
    return !a.empty() && a[0] != '/' && a[0] != '\\' && a[0] != '~' && a.find("..") == std::string_view::npos &&
           !(a.size() >= 2 && a[1] == ':');
}

// Answers from the text alone, without touching the disk. The listing predicates are left unset
// here; the fallback test adds them one at a time.
ReadOnlyJudges lexical_judges()
{
    ReadOnlyJudges judges;
    // Options pass without a path check, so a harmful option has to be stopped by the command
    // tables.
    judges.posix.argument_ok = [](std::string_view a) { return a.starts_with("-") || inside_lexically(a); };
    judges.posix.may_read_redirect = inside_lexically;
    judges.posix.may_write_redirect = [](std::string_view) { return false; };
    judges.ps_inside = inside_lexically;
    judges.ps_inside_working = inside_lexically;
    return judges;
}

TEST(PowerShellTables, StatementsJudgedReadOnly)
{
    const ReadOnlyJudges judges = lexical_judges();
    // Parameters need their full name, so `-r` is refused where `-Recurse` passes, and one that
    // takes a value fails without it. Values that are paths go through the judges, as
    // `C:\elsewhere\x.txt` shows. Bare arguments depend on the command: `Get-Process code` passes,
    // `Get-Date 2024` does not. External programs are allowed by subcommand and exact form: `npm
    // ls --depth=1` passes and `--depth 2` does not. `where` differs from `where.exe` because
    // PowerShell has it as an alias of Where-Object.
    const struct {
        std::string_view statement;
        bool read_only;
    } cases[] = {
        {"Get-ChildItem -Recurse -Filter *.rs src", true},
        {"Get-ChildItem -r src", false},
        {"Get-ChildItem -Path:src", true},
        {"Get-ChildItem -Path", false},
        {"Get-Content -Tail 20 log.txt", true},
        {"Get-Content -Encoding utf8 a.txt", true},
        {"Get-Content -Stream s a.txt", false},
        {"Get-Content C:\\elsewhere\\x.txt", false},
        {"Get-Content \\\\srv\\docs\\x", false},
        {"Get-Content env:PATH", false},
        {"Get-Content a.txt 2>&1", true},
        {"Get-Content a.txt > out.txt", false},
        {"Select-String -Pattern needle -Path src\\*.ps1", true},
        {"Set-Location ..", false},
        {"cd sub", true},
        {"cd", false},
        {"cd -Path", false},
        {"Set-Location -StackName x", false},
        {"Get-Location", true},
        {"Get-Location -Stack", false},
        {"Measure-Object -Line", true},
        {"Measure-Object -Property Length", false},
        {"Sort-Object -Property Name -Descending", true},
        {"Select-Object -First 5", true},
        {"Select-Object -First", false},
        {"Select-Object @{n='x';e={1}}", false},
        {"Get-Date -Format yyyy/MM/dd", true},
        {"Format-Table -Property a/b", false},
        {"Get-Process -Name code", true},
        {"Get-Process code", true},
        {"Get-Date 2024", false},
        {"git status", true},
        {"git diff --output=x", false},
        {"git log ..\\other", false},
        {"git push", false},
        {"rg --pre-glob '*.gz' x", false},
        {"rg -n needle src", true},
        {"gh pr view 12", true},
        {"gh pr view 12 --web", false},
        {"gh auth status -t", false},
        {"gh pr merge 12", false},
        {"where.exe /R C:\\ x", false},
        {"where.exe git", true},
        {"where git", false},
        {"findstr /s /i needle *.txt", true},
        {"findstr /g:pats.txt x", false},
        {"findstr needle /elsewhere/x", false},
        {"findstr /c", false},
        {"findstr /c needle a.txt", true},
        {"npm ls --depth 2", false},
        {"npm ls --depth=1", true},
        {"ssh -V", true},
        {"ssh -v host", false},
        {"ssh -v", false},
        {"rustup which cargo", true},
        {"rustup which ..\\x", false},
        {"python --version", true},
        {"python x.py", false},
        {"cargo build", false},
        {"cargo metadata", false},
        {"cargo fmt --check", false},
        {"rustc --version", false},
        {"rustup --version", false},
        {"rustup show", false},
        {"rustup toolchain list", true},
        {"rustup show active-toolchain", true},
        {"Write-Output 'hello world'", true},
        {"Write-Output 'a $b'", false},
        {"Write-Output \"hello $name\"", false},
        {"& notepad", false},
        {". .\\setup.ps1", false},
        {"iex $code", false},
        {"Invoke-Expression 'x'", false},
        {"powershell -EncodedCommand abc", false},
        {"pwsh -c ls", false},
        {"cmd /c dir", false},
        {"Start-Process x", false},
        {"Remove-Item x", false},
        {"env:foo", false},
        {"C:\\Tools\\GIT.EXE status", true},
    };
    // The leading `true` selects the PowerShell tables; `false` in that place selects the POSIX
    // ones, as the next test does.
    for (const auto& c : cases)
        EXPECT_EQ(command_read_only_judged(true, c.statement, false, judges), c.read_only) << c.statement;
}

TEST(PowerShellTables, ListingFallbackAndPosix)
{
    // Not const, because the test changes one predicate at a time and asks again, so each change
    // in the answer has a single cause.
    ReadOnlyJudges judges = lexical_judges();
    // With no path inside, a listing can only pass through the fallback set two lines below.
    judges.ps_inside = [](std::string_view) { return false; };
    EXPECT_FALSE(command_read_only_judged(true, "Get-ChildItem other", false, judges));
    judges.ps_listing_inside = [](std::string_view a) { return a == "other"; };
    EXPECT_TRUE(command_read_only_judged(true, "Get-ChildItem other", false, judges));
    // The fallback is for listing names only; reading the contents of the same path stays refused.
    EXPECT_FALSE(command_read_only_judged(true, "Get-Content other", false, judges));

    EXPECT_TRUE(command_read_only_judged(false, "ls -la src", false, judges));
    EXPECT_FALSE(command_read_only_judged(false, "cargo fmt", false, judges));
    EXPECT_FALSE(command_read_only_judged(false, "cargo fmt", true, judges)); // writes allowed or not
    // `/srv` is absolute, so the lexical judge refuses it until a listing predicate accepts it.
    EXPECT_FALSE(command_read_only_judged(false, "ls /srv", false, judges));
    // Only the third predicate is filled in. It lets `ls` through for `/srv`, but `cat` would read
    // contents and is still judged by the first set.
    judges.posix_listing = ReadOnlyPredicates{{}, {}, [](std::string_view a) { return a == "/srv"; }};
    EXPECT_TRUE(command_read_only_judged(false, "ls /srv", false, judges));
    EXPECT_FALSE(command_read_only_judged(false, "cat /srv", false, judges));
}

TEST(PowerShellTables, DirectoryChanges)
{
    // Real directories are needed, because a change into a directory that does not exist yields no
    // result.
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir / "work" / "src");
    std::filesystem::create_directories(dir / "home");
    const std::filesystem::path work = dir / "work";
    const std::optional<std::filesystem::path> home = dir / "home";
    // The aliases, the `-LiteralPath` form and the spelling with `.\` and a trailing backslash
    // lead to the same path, which is compared in its cleaned form.
    for (const char* statement : {"cd src", "sl src", "Set-Location -LiteralPath src", "cd .\\src\\"})
        EXPECT_EQ(ps_cd_prefix_dir(statement, work, home), work / "src") << statement;
    // No result means that the new directory is not known: a parent, a variable, the previous
    // directory, a path under home, a missing directory, or a statement that changes nothing.
    for (const char* statement : {"cd ..", "cd $dir", "cd -", "cd ~\\x", "cd missing", "ls src"})
        EXPECT_EQ(ps_cd_prefix_dir(statement, work, home), std::nullopt) << statement;

    PermitSession session;
    session.working_dir = work;
    session.home_dir = home;
    ::unsetenv("CDPATH");
    // CDPATH is cleared first, since a value from the environment of the test run would change the
    // answer.
    EXPECT_EQ(posix_cd_prefix_dir("cd src", session), work / "src");
    // An option, `~` and `..` give no directory, even though `session.home_dir` is set.
    EXPECT_EQ(posix_cd_prefix_dir("cd -P src", session), std::nullopt);
    EXPECT_EQ(posix_cd_prefix_dir("cd ~", session), std::nullopt);
    EXPECT_EQ(posix_cd_prefix_dir("cd ..", session), std::nullopt);
    // An empty argument stays in the working directory and is not treated as a missing one.
    EXPECT_EQ(posix_cd_prefix_dir("cd ''", session), work);
    ::setenv("CDPATH", "/", 1);
    // With CDPATH set, the shell may look for `src` under `/` before the working directory, so the
    // target can no longer be told from the statement.
    EXPECT_EQ(posix_cd_prefix_dir("cd src", session), std::nullopt);
    ::unsetenv("CDPATH");
}

} // namespace
} // namespace quarnel::agent
