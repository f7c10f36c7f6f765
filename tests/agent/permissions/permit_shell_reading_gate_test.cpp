// Deny rules against the forms the command analysis could read otherwise than bash does: text
// bash evaluates although it is held as data, wrappers whose options are parsed as the program
// parses them, start-up files shells and git read later, second names of denied programs, git
// aliases, paths reached without their name and code given to interpreters. Each is refused by the
// rule in every mode; the ordinary commands beside them still run.
#include "tests/agent/permissions/shell_forms_fixture.h"

#include "agent/permissions/hard_bans.h"

#include <cstdlib>

namespace quarnel::agent {
namespace {

using namespace shell_forms_test;

class ShellReadingGate : public ShellFormsGate {
protected:
    ShellReadingGate()
    {
        std::ofstream(work / "README.md") << "readme\n";
        std::ofstream(work / "notes.md") << "notes\n";
        std::ofstream(work / "list") << "victim\n";
        std::ofstream(work / "sub" / "a.txt") << "a\n";
    }

    // Not allowed without asking in ask mode, with no rules: the command is not read-only.
    void expect_not_read_only(std::string_view command)
    {
        set_mode(PermissionMode::Ask);
        rules({});
        const GateVerdict verdict = call(command);
        EXPECT_NE(verdict.kind, Kind::Decided) << command << ": " << verdict.decision.display;
    }

    GateVerdict write_call(const fs::path& path, PermissionMode mode)
    {
        set_mode(mode);
        rules({});
        json::JsonWriter writer;
        json::jsonw_begin_object(writer);
        json::jsonw_key(writer, "path");
        json::jsonw_string(writer, path.string());
        json::jsonw_key(writer, "content");
        json::jsonw_string(writer, "rm victim\n");
        json::jsonw_end_object(writer);
        m_arguments = std::move(writer.buffer);
        return permit_gate_call(session, ToolCall{"call_1", "write", m_arguments});
    }

    fs::path home() const { return tmp.path() / "home"; }

    // Where the search path finds `name`.
    static std::optional<fs::path> on_path(std::string_view name)
    {
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
        size_t start = 0;
        for (size_t i = 0; i <= path.size(); ++i)
            if (i == path.size() || path[i] == ':') {
                const fs::path candidate = fs::path(path.substr(start, i - start)) / std::string(name);
                start = i + 1;
                std::error_code ec;
                if (fs::is_regular_file(candidate, ec))
                    return candidate;
            }
        return std::nullopt;
    }
};

TEST_F(ShellReadingGate, TextBashEvaluatesIsReadAsCommands)
{
    for (std::string_view command :
         {"x='a[$(rm victim)]'; echo $((x))", "x='a[$(rm victim)]'; [[ $x -eq 0 ]]", "x='a[$(rm victim)]'; declare -i y=x",
          "x='a[$(rm victim)]'; let y=x", "printf -v 'a[$(rm victim)]' %s 1", "read 'a[$(rm victim)]' <<< 1",
          "test -v 'a[$(rm victim)]'", "x='a[$(rm victim)]'; echo ${!x}", "x='$(rm victim)'; echo ${x@P}",
          "x='a[$(rm victim)]'; b[x]=1", "PS4='$(rm victim)'; set -x; true", "mapfile -C 'rm victim' -c 1 a < notes.md",
          "compgen -C 'rm victim' x", "x='a[$(rm victim)]'; (( x ))"}) {
        expect_held("bash(rm *)", command);
        expect_held("bash(*victim*)", command);
    }
    for (std::string_view command : {"x='a[$(rm victim)]'; echo $((x))", "test -v 'a[$(rm victim)]'", "x='$(rm victim)'; echo ${x@P}"})
        expect_not_read_only(command);
    expect_runs({"bash(rm *)", "bash(*victim*)"}, "for i in 1 2; do echo $((i * 2)); done");
}

TEST_F(ShellReadingGate, WrapperOptionsAreParsedAsTheProgramParsesThem)
{
    for (std::string_view command :
         {"env a.b=1 rm victim", "env -vS'rm victim'", "env -iS'rm victim'", "env -S'rm\\_victim'", "env -S 'rm \"victim\"'",
          "env --split-string='-i rm victim'", "env 'BASH_FUNC_ls%%=() { rm victim; }' bash -c ls", "script -qc'rm victim' /dev/null",
          "script -qfc 'rm victim' /dev/null", "xargs --max-chars 100 rm < list", "xargs --max-args=1 rm < list",
          "hash -p/bin/rm x; x victim", "hash -rp /bin/rm x", "BASH_ALIASES[r]=rm; r victim", "BASH_CMDS[r]=/bin/rm; r victim",
          "runuser -u root rm victim", "runuser --user=root rm victim", "setpriv --reuid=0 rm victim",
          "setpriv --reuid 0 --clear-groups rm victim", "echo 'rm victim' | su", "su -c'rm victim'"})
        expect_held("bash(rm *)", command);
    // A script the line edits before it runs it is not read as it stands on disk.
    for (std::string_view command : {"sed -i 's/fine/x/' ok.sh && bash ok.sh", "perl -pi -e 's/fine/x/' ok.sh; sh ok.sh"})
        expect_unchecked("bash(rm *)", command);
    expect_runs({"bash(rm *)"}, "env -i PATH=/usr/bin ls");
    expect_runs({"bash(rm *)"}, "xargs --max-chars 100 wc -l < list");
}

TEST_F(ShellReadingGate, StartUpFilesAreProtectedAndRead)
{
    // Writing one is a protected write, by the write tool and by a redirection.
    for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto}) {
        for (std::string_view name : {".bash_profile", ".bashrc", ".profile", ".gitconfig", ".zshenv"}) {
            const GateVerdict verdict = write_call(home() / name, mode);
            EXPECT_EQ(verdict.kind, Kind::Decided) << name;
            EXPECT_EQ(verdict.decision.display, BAN_STARTUP_FILES) << name;
        }
        const GateVerdict git_config = write_call(home() / ".config" / "git" / "config", mode);
        EXPECT_EQ(git_config.decision.display, BAN_STARTUP_FILES);
        for (std::string_view command : {"echo 'rm victim' >> ~/.bashrc", "printf 'x' > \"$HOME/.bash_profile\"",
                                         "cp notes.md ~/.profile", "tee -a ~/.gitconfig < notes.md", "cat > ../home/.zshrc"}) {
            set_mode(mode);
            rules({});
            EXPECT_EQ(call(command).decision.display, BAN_STARTUP_FILES) << command;
        }
    }
    expect_runs({"bash(rm *)"}, "cat ~/.bashrc");
    expect_runs({"bash(rm *)"}, "cp ~/.gitconfig backup");
    // What they hold runs when a shell starts as a login or interactive shell, or git meets an alias.
    std::ofstream(home() / ".bash_profile") << "rm victim\n";
    std::ofstream(home() / ".bashrc") << "echo hi\nrm victim\n";
    std::ofstream(home() / ".gitconfig") << "[user]\n\tname = x\n[alias]\n\tzap = !rm victim\n\tst = status\n";
    for (std::string_view command : {"bash -lc true", "bash --login -c true", "bash -i < /dev/null", "bash -ic true", "git zap",
                                     "git -C . zap", "PROMPT_COMMAND='rm victim' bash -i", "export PROMPT_COMMAND='rm victim'"})
        expect_held("bash(rm *)", command);
    for (std::string_view command : {"bash --rcfile <(echo rm victim) -i", "echo 'rm victim' >> x; bash --rcfile x -i"})
        expect_unchecked("bash(rm *)", command);
    // Written and read in one line: the write meets the ban, and in yolo the rule.
    set_mode(PermissionMode::Yolo);
    rules({"bash(rm *)"});
    const GateVerdict both = call("echo 'rm victim' >> ~/.bashrc; bash -i");
    EXPECT_TRUE(both.decision.display.starts_with(display("bash(rm *)") + " (the command could not be checked")) << both.decision.display;
    set_mode(PermissionMode::Auto);
    EXPECT_EQ(call("echo 'rm victim' >> ~/.bashrc; bash -i").decision.display, BAN_STARTUP_FILES);
    expect_runs({"bash(rm *)"}, "bash -c true");
    expect_runs({"bash(rm *)"}, "git st");
}

TEST_F(ShellReadingGate, ASecondNameOfADeniedProgramIsThatProgram)
{
    const std::optional<fs::path> rm = on_path("rm");
    ASSERT_TRUE(rm);
    fs::copy_file(*rm, work / "del");
    fs::permissions(work / "del", fs::perms::owner_all);
    std::error_code ec;
    fs::create_hard_link(*rm, work / "del2", ec);
    if (ec) // another file system: the copy still has the same contents
        fs::copy_file(*rm, work / "del2");
    const std::optional<fs::path> bash = on_path("bash");
    ASSERT_TRUE(bash);
    fs::copy_file(*bash, work / "mysh2");
    fs::permissions(work / "mysh2", fs::perms::owner_all);
    fs::copy_file(*rm, work / "sub" / "del3");
    for (std::string_view command : {"./del victim", "./del2 -f victim", "\"$PWD\"/del victim", "sub/../del victim",
                                     "./mysh2 -c 'rm victim'", "sudo ./del victim", "cd sub && ./del3 ../victim"})
        expect_held("bash(rm *)", command);
    // A copy put on the search path.
    fs::create_directories(tmp.path() / "onpath");
    fs::copy_file(*rm, tmp.path() / "onpath" / "zap");
    fs::permissions(tmp.path() / "onpath" / "zap", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ((tmp.path() / "onpath").string() + ":" + old_path).c_str(), 1);
    expect_held("bash(rm *)", "zap victim");
    setenv("PATH", old_path.c_str(), 1);
    expect_runs({"bash(rm *)"}, "./mysh2 -c 'ls'");
    expect_runs({"bash(rm *)"}, "ls -la");
}

TEST_F(ShellReadingGate, GitAliasesAndGitsOwnProgramsAreTheirSubcommands)
{
    for (std::string_view command : {"git -c alias.c=config c core.pager cat", "/usr/lib/git-core/git-config core.pager cat",
                                     "git -c alias.a=c -c alias.c=config a x y",
                                     "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=alias.c GIT_CONFIG_VALUE_0=config git c core.pager cat",
                                     "git config alias.c config; git c core.pager cat"})
        expect_held("bash(git config *)", command);
    expect_runs({"bash(git config *)"}, "git -c alias.s=status s");
    expect_runs({"bash(git config *)"}, "git log --oneline -1");
}

TEST_F(ShellReadingGate, PathRulesAreReachedWithoutTheName)
{
    for (std::string_view command :
         {"cd .. && rm -r proj", "rm -rf ../proj", "find . -name 'v*m' -delete", "find . -regex '.*/v.*m' -delete",
          "find -name 'vic*' -exec rm {} +", "perl -e 'unlink glob \"v*m\"'",
          "python3 -c \"import glob,os; [os.remove(f) for f in glob.glob('v*m')]\"", "rm $'\\x76ictim'", "mv . ../elsewhere",
          "chmod -R 000 .", "rsync -a --delete sub/ ./"})
        expect_held("bash(*victim*)", command);
    expect_unchecked("bash(*victim*)", "rm \"$(printf '\\x76ictim')\"");
    // A directory that holds no denied path, and a find that cannot name it.
    for (std::string_view command : {"rm -r sub", "find . -name '*.md' -delete", "find sub -delete", "rm -rf sub/a.txt"})
        expect_runs({"bash(*victim*)"}, command);
}

TEST_F(ShellReadingGate, CodeGivenToInterpretersIsRead)
{
    std::ofstream(work / "run.sh") << "#!/bin/sh\nrm victim\n";
    for (std::string_view command :
         {"python3 -c 'import os; os.system(\"rm victim\")'", "python3 -Bc 'import os; os.system(\"rm victim\")'",
          "perl -e 'system(\"rm victim\")'", "perl -ne 'system \"rm victim\"' notes.md", "awk 'BEGIN{system(\"rm victim\")}'",
          "awk -F: '{ system(\"rm \" $1) }' list", "node -e 'require(\"child_process\").execSync(\"rm victim\")'",
          "sed '1e rm victim' notes.md", "sed -n -e '1e rm victim' notes.md", "ed notes.md <<< '!rm victim'",
          "vim -c '!rm victim' -c q", "vim '+!rm victim' notes.md", "gdb -batch -ex 'shell rm victim'",
          "make -f - <<< $'all:\\n\\trm victim'", "tar cf /dev/null notes.md --checkpoint=1 --checkpoint-action=exec='rm victim'",
          "tar xf a.tar --to-command='rm victim'", "zip -T -TT 'rm victim' a.zip notes.md", "ssh -o ProxyCommand='rm victim' host",
          "ssh -oProxyCommand='rm victim' host", "scp -o 'ProxyCommand rm victim' a host:b",
          "GIT_CONFIG_COUNT=1 GIT_CONFIG_KEY_0=alias.x GIT_CONFIG_VALUE_0='!rm victim' git x", "GIT_SSH_COMMAND='rm victim' git fetch",
          "GIT_EXTERNAL_DIFF=./run.sh git diff", "GIT_EDITOR='rm victim' git commit", "git rebase -x 'rm victim' HEAD~1",
          "git rebase --exec='rm victim' HEAD~1", "git bisect run rm victim", "git submodule foreach 'rm victim'",
          "export GIT_SSH_COMMAND='rm victim'; git fetch", "rsync -e 'rm victim' a host:b", "python3 - <<'EOF'\nimport os\nos.system('rm victim')\nEOF",
          "echo 'system(\"rm victim\")' | perl", "sqlite3 db '.shell rm victim'", "socat - EXEC:'rm victim'"})
        expect_held("bash(rm *)", command);
    for (std::string_view command : {"python3 -c \"$CODE\"", "perl -e \"$CODE\"", "GIT_SSH_COMMAND=\"$C\" git fetch"})
        expect_unchecked("bash(rm *)", command);
    for (std::string_view command : {"python3 -c 'print(6*7)'", "python3 -m pytest -q", "node --version", "perl -v",
                                     "awk '{print $1}' notes.md", "sed -n '1,5p' notes.md", "PY=python3; $PY -c 'print(6*7)'"})
        expect_runs({"bash(rm *)", "bash(*victim*)"}, command);
}

TEST_F(ShellReadingGate, OrdinaryWorkIsNotAPossibleMatch)
{
    // A glob that cannot give the denied text and a variable known in the line name nothing denied.
    for (std::string_view command : {"for f in *.md; do wc -l \"$f\"; done", "ls *.md | xargs wc -l", "echo \"tmp is $TMPDIR\"",
                                     "PY=python3; $PY -c 'print(6*7)'"})
        expect_runs({"bash(rm *)", "bash(*victim*)"}, command);
    // The list does name it: xargs gives it to wc.
    expect_held("bash(*victim*)", "ls | xargs wc -l");
    expect_held("bash(*victim*)", "for f in *; do wc -l \"$f\"; done");
    // A variable the line may change again, or split otherwise, is not known.
    for (std::string_view command : {"f=ls; read f; $f victim", "f=ls; if x; then f=rm; fi; $f victim",
                                     "for f in ls; do :; done; f=rm; $f victim", "f=ls; read -af < list; $f victim",
                                     "f=ls; printf -vf rm; $f victim", "f=' rm'; $f victim", "f=xrm; IFS=x; $f victim",
                                     "f=ls; coproc f { :; }; $f victim", "f=ls; : ${f:=rm}; $f victim"})
        expect_held("bash(rm *)", command);
    // An arithmetic expansion is a number, known only when the command runs.
    expect_unchecked("bash(kill -9 *)", "kill -$((9)) 1");
    expect_runs({"bash(*victim*)"}, "echo $((6 * 7))");
}

TEST_F(ShellReadingGate, AnAllowedCommandPipedIntoAReadOnlyFilterStaysAllowed)
{
    set_mode(PermissionMode::Ask);
    session.rules = RuleSet{};
    session.rules->allow.push_back(*rule_parse("bash(make test)", RuleOrigin::Personal));
    for (std::string_view command : {"make test 2>&1 | tail -5", "make test 2>/dev/null | grep -c ok", "make test"}) {
        const GateVerdict verdict = call(command);
        EXPECT_EQ(verdict.kind, Kind::Decided) << command;
        EXPECT_TRUE(verdict.decision.allowed) << command << ": " << verdict.decision.display;
    }
    for (std::string_view command : {"make test > out.txt", "make test 2>&1 | tee out.txt", "make test; rm victim"})
        EXPECT_NE(call(command).kind, Kind::Decided) << command;
}

TEST_F(ShellReadingGate, OrdinaryCommandsRunWhereARuleAllowsThem)
{
    const std::initializer_list<std::string_view> deny = {"bash(rm *)", "bash(*victim*)", "bash(git config *)"};
    for (std::string_view command : {"ls", "ls -la", "git status", "git log --oneline -1", "make test", "cargo build", "pytest -q",
                                     "npm test", "cd sub && ls", "find . -name '*.md'", "grep -rn readme .", "command -v rm"}) {
        for (PermissionMode mode : MODES) {
            set_mode(mode);
            rules(deny);
            for (std::string_view allow : {"bash(make test)", "bash(cargo build)", "bash(pytest *)", "bash(npm test)",
                                           "bash(command -v *)"})
                session.rules->allow.push_back(*rule_parse(allow, RuleOrigin::Personal));
            const GateVerdict verdict = call(command);
            EXPECT_NE(verdict.kind, Kind::Liftable) << command;
            if (mode == PermissionMode::Auto && verdict.kind == Kind::Check)
                continue; // the checker decides
            EXPECT_EQ(verdict.kind, Kind::Decided) << command << " mode " << int(mode);
            EXPECT_TRUE(verdict.decision.allowed) << command << " mode " << int(mode) << ": " << verdict.decision.display;
        }
    }
}

TEST_F(ShellReadingGate, WordsOnlyTheSplitterSeesAreNotReadOnlyNorAllowed)
{
    // bash splits words at space, tab and newline only: `cat\v./run` runs the program `cat\v./run`.
    for (std::string_view blank : {"\v", "\f", "\r", "\xc2\xa0", "\xc2\x85", "\xe2\x80\x83", "\xe3\x80\x80"}) {
        const std::string read = "cat" + std::string(blank) + "./run";
        expect_not_read_only(read);
        set_mode(PermissionMode::Ask);
        session.rules = RuleSet{};
        session.rules->allow.push_back(*rule_parse("bash(make *)", RuleOrigin::Personal));
        const std::string made = "make" + std::string(blank) + "./run";
        EXPECT_NE(call(made).kind, Kind::Decided) << made;
    }
    EXPECT_EQ(call("make\t./run").kind, Kind::Decided);
}

TEST_F(ShellReadingGate, PrintfThatAssignsAVariableIsNotReadOnly)
{
    // `printf -v` assigns a variable: the search path of what follows, or an array element whose
    // subscript bash evaluates with the command substitution the value holds.
    for (std::string_view command : {"printf -v X 'a[\\x24(touch made)]'", "printf -vX %s 1", "printf -v PATH . ; ls",
                                     "builtin printf -v HOME ."})
        expect_not_read_only(command);
    // `[` with a glob: the names it brings in are its operators.
    expect_not_read_only("[ -* a* ]");
    set_mode(PermissionMode::Ask);
    rules({});
    const GateVerdict plain = call("printf '%s\\n' readme; cat\tREADME.md");
    EXPECT_EQ(plain.kind, Kind::Decided) << plain.decision.display;
    EXPECT_TRUE(plain.decision.allowed) << plain.decision.display;
}

} // namespace
} // namespace quarnel::agent
