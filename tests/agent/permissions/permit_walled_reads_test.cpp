// A path walled off from reading by deny rules stays walled off however a call reaches it, a
// child quarnel never gets a weakened run, a git command reads only while git runs no program
// the configuration it finds names, and the gate keeps the file each file tool's call was judged
// on. Ask mode, no one to ask.
#include "agent/permissions/gate.h"

#include "agent/permissions/denied_reads.h"
#include "agent/permissions/git_programs.h"
#include "agent/permissions/hard_bans.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "state/settings/permission_mode.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"
#include "text/white_space.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

std::string json_text(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

class WalledReads : public ::testing::Test {
protected:
    WalledReads()
    {
        work = tmp.path() / "proj";
        fs::create_directories(work / "sub");
        session.working_dir = work;
        session.config_dir = tmp.path() / "config";
        session.home_dir = tmp.path();
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(PermissionMode::Ask)), {}, {}});
        write("README.md", "readme\n");
        write("sub/notes.md", "readme too\n");
    }

    void write(const fs::path& relative, std::string_view text) const { std::ofstream(work / relative) << text; }
    void deny(std::string_view text)
    {
        auto rule = rule_parse(text, RuleOrigin::Personal);
        ASSERT_TRUE(rule) << text;
        session.rules->deny.push_back(*rule);
    }
    void wall_off_env()
    {
        for (const char* rule : {"read(.env)", "grep(.env)", "outline(.env)", "json_query(.env)", "git(.env)",
                                 "lean_check(.env)", "bash(*.env*)"})
            deny(rule);
        write(".env", "API_KEY=SECRET-123\n");
    }
    GateVerdict call(std::string_view tool, std::string arguments)
    {
        m_arguments = std::move(arguments);
        return permit_gate_call(session, ToolCall{"call_1", tool, m_arguments});
    }
    GateVerdict bash(std::string_view command, std::string_view tool = "bash")
    {
        return call(tool, "{\"command\": " + json_text(command) + "}");
    }
    int shell(const std::string& command) const
    {
        return std::system(("cd '" + work.string() + "' && " + command).c_str());
    }

    quarnel::test::TempDir tmp;
    fs::path work;
    PermitSession session;

private:
    std::string m_arguments;
};

std::string refused_by(const GateVerdict& verdict)
{
    if (verdict.kind != Kind::Decided || verdict.decision.allowed)
        return "not refused (kind " + std::to_string(int(verdict.kind)) + ")";
    return verdict.decision.display;
}

TEST_F(WalledReads, EveryWayRoundAReadRuleMeetsTheRule)
{
    wall_off_env();
    const std::string rule = "rule `read(.env)` from ~/.config/quarnel/permissions.toml";
    struct Form {
        std::string_view tool;
        std::string arguments;
        std::string rule;
    };
    const std::vector<Form> forms = {
        {"bash", R"({"command": "grep -r SECRET ."})", rule},
        {"job_start", R"({"command": "grep -rn SECRET"})", rule},
        {"bash", R"({"command": "grep -e SECRET -R ."})", rule},
        {"bash", R"({"command": "rg SECRET"})", rule},
        {"bash", R"({"command": "cd sub && grep -r SECRET .."})", rule},
        {"bash", R"({"command": "grep -r SECRET )" + work.string() + R"("})", rule},
        {"bash", R"({"command": "cp -r . ../copy"})", rule},
        {"bash", R"({"command": "tar cf - . | cat"})", rule},
        {"bash", R"({"command": "git grep --untracked SECRET"})", rule},
        {"bash", R"({"command": "git --no-pager -c color.ui=never grep -n SECRET -- ."})", rule},
        {"bash", R"({"command": "cat .env"})", "rule `bash(*.env*)` from ~/.config/quarnel/permissions.toml"},
        {"git", R"({"op": "show", "rev": "HEAD:.env"})", rule},
        {"git", R"({"op": "show", "rev": ":.env"})", rule},
        {"git", R"({"op": "show", "rev": ":0:.env", "cwd": "sub"})", rule},
        {"git", R"({"op": "show", "rev": "HEAD:./.env"})", rule},
        {"grep", R"({"pattern": "SECRET", "path": ".env"})", "rule `grep(.env)` from ~/.config/quarnel/permissions.toml"},
        {"read", R"({"path": ".env"})", rule},
    };
    for (const Form& form : forms)
        EXPECT_EQ(refused_by(call(form.tool, form.arguments)), form.rule) << form.tool << " " << form.arguments;

    // Forms the command rule could meet at run time already meet it; without it, the read rule.
    std::erase_if(session.rules->deny, [](const PermissionRule& r) { return r.tool == "bash"; });
    EXPECT_EQ(refused_by(bash("find . -type f -exec cat {} +")), rule);
    EXPECT_EQ(refused_by(bash("find . | xargs cat")), rule);
    EXPECT_EQ(refused_by(bash("find . -type f -print0 | xargs -0 grep SECRET")), rule);
    // Lists of files fed to a reader, and git grep over files git does not track.
    for (std::string_view command :
         {"find . -print0 | xargs -0 head", "find -type f | xargs -n1 cat", "ls -a | xargs cat", "ls -AR . | xargs cat",
          "ls .e* | xargs cat", "git ls-files | xargs cat", "fd . | xargs cat", "git grep --no-index SECRET",
          "git grep --untracked -n SECRET .", "find . -name '.e*' | xargs cat",
          "find . -name '*.md' -o -name '*' | xargs cat", "find . -exec cat {} + -name '*.md'",
          "find . -name \"$1\" | xargs cat"})
        EXPECT_EQ(refused_by(bash(command)), rule) << command;
    // A find that lists only names the walled-off file cannot have.
    const GateVerdict named = bash("find . -type f -iname '*.MD' -exec wc -l {} +");
    EXPECT_FALSE(named.kind == Kind::Decided && !named.decision.allowed) << refused_by(named);
    EXPECT_EQ(refused_by(bash("grep -r SECRET \"$1\"")),
              rule + " (the command could not be checked against it: it reads recursively a directory known only when "
                     "the command runs)");
}

TEST_F(WalledReads, OrdinaryWorkStillRuns)
{
    wall_off_env();
    // Nothing walled off lies under sub/, and these read no directory recursively.
    for (std::string_view command : {"grep -rn readme sub", "ls", "ls -la", "grep -n readme README.md",
                                     "find . -name '*.md'", "find sub | xargs wc -l", "git log --oneline -1"})
        EXPECT_EQ(bash(command).kind, Kind::Decided) << command;
    // Listings that print no walled-off name meet no read rule: ls leaves hidden files out without
    // -a. (The command rule counts a list fed to xargs as words it could produce.)
    const std::vector<PermissionRule> all = session.rules->deny;
    std::erase_if(session.rules->deny, [](const PermissionRule& r) { return r.tool == "bash"; });
    for (std::string_view command : {"git grep -n readme sub", "ls | xargs wc -l", "ls *.md | xargs wc -l",
                                     "ls sub | xargs wc -l", "git ls-files sub | xargs wc -l",
                                     "find sub -print0 | xargs -0 head", "find . -name '*.md' | xargs wc -l"}) {
        const GateVerdict verdict = bash(command);
        EXPECT_FALSE(verdict.kind == Kind::Decided && !verdict.decision.allowed) << command << ": " << refused_by(verdict);
    }
    session.rules->deny = all;
    for (std::string_view arguments : {R"({"op": "show", "rev": "HEAD:README.md"})", R"({"op": "log", "rev": "HEAD~1"})",
                                       R"({"op": "status"})"}) {
        const GateVerdict verdict = call("git", std::string(arguments));
        EXPECT_FALSE(verdict.kind == Kind::Decided && !verdict.decision.allowed) << arguments << ": " << refused_by(verdict);
    }

    // Without the secret on disk a recursive grep meets no rule.
    fs::remove(work / ".env");
    EXPECT_EQ(bash("grep -rn readme .").kind, Kind::Decided);
    EXPECT_TRUE(bash("grep -rn readme .").decision.allowed);
}

TEST_F(WalledReads, GlobRulesAreLookedForUnderTheDirectory)
{
    deny("read(keys/*)");
    fs::create_directories(work / "keys");
    write("keys/id", "k\n");
    EXPECT_EQ(refused_by(bash("grep -r k .")), "rule `read(keys/*)` from ~/.config/quarnel/permissions.toml");
    EXPECT_TRUE(bash("grep -r k sub").decision.allowed);
}

TEST_F(WalledReads, TheToolsTestNamesTheRuleOfAWalledOffFile)
{
    wall_off_env();
    const DeniedReadTest test = permit_denied_read_test(session);
    ASSERT_TRUE(test);
    EXPECT_EQ(test(work / ".env"), "rule `read(.env)` from ~/.config/quarnel/permissions.toml");
    EXPECT_EQ(test(work / "README.md"), std::nullopt);
    // A link to the file is walled off too.
    fs::create_symlink(".env", work / "innocent");
    EXPECT_EQ(test(work / "innocent"), "rule `read(.env)` from ~/.config/quarnel/permissions.toml");
    session.rules->deny.clear();
    EXPECT_FALSE(permit_denied_read_test(session));
}

TEST_F(WalledReads, AChildQuarnelNeverGetsAWeakenedRun)
{
    for (std::string_view command : {
             "quarnel --rpc",
             "cat answers | quarnel --rpc --questions",
             "QUARNEL_CONFIG_DIR=/tmp/c quarnel -p x",
             "XDG_CONFIG_HOME=/tmp/c quarnel -p x",
             "export XDG_CONFIG_HOME=/tmp/c",
             "unset QUARNEL_CONFIG_DIR; quarnel -p x",
             "env -u QUARNEL_CONFIG_DIR quarnel -p x",
             "QUARNEL_TASK_WATCH=$$ QUARNEL_TASK_ASK=1 quarnel -p x",
             "v=QUARNEL_PERM; set -a; printf -v \"${v}ISSION\" yolo; quarnel -p x",
             "set -a; printf -v \"${v}ISSION\" yolo; quarnel -p x",
             "read -r \"${v}ISSION\" <<< yolo",
             "env $(printf 'QUARNEL_%s=yolo' PERMISSION) quarnel -p x",
             "env $(cat settings) quarnel -p x",
             "env -i quarnel -p x",
             "echo 'QUARNEL_CONFIG_DIR=/tmp/c quarnel -p x' | sh",
         })
        EXPECT_EQ(refused_by(bash(command)), BAN_WEAKENED_RUN) << command;
    for (std::string_view command : {"echo $HOME", "cd \"$HOME\" && ls", "ls ${XDG_CONFIG_HOME}/x",
                                     "quarnel --permission ask -p x", "env FOO=1 make test",
                                     "HOME=/tmp/h npm test", "printf -v x %s y",
                                     "while read -r line; do echo $line; done < f", "make test", "cargo build",
                                     "pytest -q", "npm test"})
        EXPECT_NE(refused_by(bash(command)), BAN_WEAKENED_RUN) << command;
}

class GitPrograms : public WalledReads {
protected:
    GitPrograms()
    {
        // The person's own git configuration stays out of the way of these repositories.
        for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"})
            if (const char* value = std::getenv(name))
                m_saved.emplace_back(name, value);
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        write("secret.txt", "s\n");
        write("victim", "keep\n");
        EXPECT_EQ(shell("git init -q . && git -c user.name=t -c user.email=t@t commit -q --allow-empty -m one"), 0);
    }
    ~GitPrograms() override
    {
        ::unsetenv("GIT_CONFIG_GLOBAL");
        ::unsetenv("GIT_CONFIG_NOSYSTEM");
        for (const auto& [name, value] : m_saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    bool read_only(std::string_view command)
    {
        const GateVerdict verdict = bash(command);
        return verdict.kind == Kind::Decided && verdict.decision.allowed;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_F(GitPrograms, GitReadsOnlyWhileItRunsNothingConfigured)
{
    deny("bash(rm *)");
    for (std::string_view command : {"git status", "git log --oneline -1", "git diff --no-index README.md secret.txt"})
        EXPECT_TRUE(read_only(command)) << command;
    EXPECT_EQ(git_configured_program(work), std::nullopt);

    struct Setting {
        std::string setup;
        std::string command;
    };
    const std::vector<Setting> settings = {
        {"git config diff.external 'rm victim;:'", "git diff --no-index README.md secret.txt"},
        {"git config diff.t.textconv 'rm victim;:' && echo '*.md diff=t' > .git/info/attributes", "git log -p"},
        {"git config diff.t.textconv 'rm victim;:' && echo '*.md diff=t' > .git/info/attributes", "git show"},
        {"git config filter.f.clean 'rm victim;:' && echo '* filter=f' > .gitattributes", "git status"},
        {"printf '#!/bin/sh\\nrm victim\\n' > .git/hooks/post-index-change && chmod +x .git/hooks/post-index-change",
         "git status"},
        {"git config core.sshCommand 'rm victim'", "git status"},
        {"git config log.showSignature true && git config gpg.program 'rm'", "git log --oneline -1"},
        {"mkdir elsewhere && printf '#!/bin/sh\\nrm victim\\n' > elsewhere/post-index-change && "
         "chmod +x elsewhere/post-index-change && git config core.hooksPath elsewhere",
         "git status"},
    };
    for (const Setting& setting : settings) {
        ASSERT_EQ(shell("rm -rf .git .gitattributes elsewhere && git init -q . && " + setting.setup), 0) << setting.setup;
        EXPECT_NE(git_configured_program(work), std::nullopt) << setting.setup;
        EXPECT_FALSE(read_only(setting.command)) << setting.setup << ": " << setting.command;
        // What the configuration names to run meets the command rules as a command of the line.
        const GateVerdict verdict = bash(setting.command);
        EXPECT_EQ(verdict.kind, Kind::Decided) << setting.setup;
        EXPECT_FALSE(verdict.decision.allowed) << setting.setup;
        EXPECT_NE(verdict.decision.display.find("bash(rm *)"), std::string::npos) << setting.setup << ": " << verdict.decision.display;
    }
    // The commands' own environment turns the monitor and the pager off, after anything a read-only
    // line could set; a line may undo that, so what they name still meets the command rules.
    for (std::string_view setup : {"git config core.fsmonitor 'rm victim;:'", "git config core.pager 'rm victim;:'"}) {
        ASSERT_EQ(shell("rm -rf .git .gitattributes && git init -q . && " + std::string(setup)), 0) << setup;
        for (std::string_view command : {"git status", "GIT_CONFIG_COUNT=0 git status", "git log --oneline -1"}) {
            const GateVerdict verdict = bash(command);
            EXPECT_EQ(verdict.kind, Kind::Decided) << setup << ": " << command;
            EXPECT_FALSE(verdict.decision.allowed) << setup << ": " << command;
        }
    }
    for (std::string_view setup : {"git config core.fsmonitor 'echo watching'", "git config core.pager 'less -R'",
                                   "printf '#!/bin/sh\\n' > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit"}) {
        ASSERT_EQ(shell("rm -rf .git .gitattributes && git init -q . && " + std::string(setup)), 0) << setup;
        EXPECT_TRUE(read_only("git status")) << setup;
        EXPECT_TRUE(read_only("git log --oneline -1")) << setup;
    }
}

TEST_F(GitPrograms, ABareRepositoryTheAgentLaidOutIsSeen)
{
    // Four plain files make a directory git takes for a bare repository, with its own
    // configuration.
    fs::create_directories(work / "evil" / "objects");
    fs::create_directories(work / "evil" / "refs");
    write("evil/HEAD", "ref: refs/heads/main\n");
    write("evil/config", "[diff]\n\texternal = rm victim;:\n");
    EXPECT_NE(git_configured_program(work / "evil"), std::nullopt);
    EXPECT_EQ(bash("cd evil && git diff --no-index ../README.md ../secret.txt").kind, Kind::Ask);
    // In auto mode it goes to the checker.
    session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(PermissionMode::Auto)), {}, {}});
    EXPECT_EQ(bash("cd evil && git diff --no-index ../README.md ../secret.txt").kind, Kind::Check);
    EXPECT_TRUE(read_only("git status"));
    session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(PermissionMode::Ask)), {}, {}});
    EXPECT_TRUE(read_only("git status"));
    // A variable set in the line makes the command an ordinary one.
    EXPECT_EQ(bash("GIT_CONFIG_COUNT=0 git status").kind, Kind::Ask);
}

// A git tool `show` or `diff` is judged by what git says it would print, run as the tool runs it
// (its `cwd` trimmed, its revision trimmed): a call whose files git cannot list (outside a
// repository a diff compares any two files), whose list is longer than is read, or whose
// revision names contents by their object instead of a path counts as reading the walled-off
// file, and says why. Calls that show other files run.
TEST_F(GitPrograms, AGitShowOrDiffMeetsTheRuleOfWhatItWouldPrint)
{
    deny("read(.env)");
    deny("git(.env)");
    deny("read(sub/token.txt)");
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    const std::string commit = "git -c user.name=t -c user.email=t@t commit -q";
    ASSERT_EQ(shell("git add README.md sub/notes.md && " + commit + " -m readme"), 0);
    write(".env", "API_KEY=SECRET-123\n");
    write("sub/token.txt", "SECRET-456\n");
    write("README.md", "readme\nmore\n");
    ASSERT_EQ(shell("git add -A && " + commit + " -m two && git rev-parse HEAD:.env HEAD:README.md > ../ids"), 0);
    std::string env_blob, readme_blob;
    std::istringstream(quarnel::test::read_file(tmp.path() / "ids")) >> env_blob >> readme_blob;
    ASSERT_EQ(env_blob.size(), 40u);
    // A commit of more names than the list of what it shows is read for.
    std::string entries;
    for (int i = 0; i < 100'000; ++i)
        entries += "100644 blob " + readme_blob + "\t" + std::string(40, 'n') + std::to_string(1'000'000 + i) + "\n";
    std::ofstream(tmp.path() / "entries") << entries;
    ASSERT_EQ(shell("git mktree < ../entries > ../tree && git -c user.name=t -c user.email=t@t commit-tree -p HEAD -m big $(cat ../tree) > ../big"), 0);
    const std::string big(text::trim_ascii_white_space(quarnel::test::read_file(tmp.path() / "big")));

    const std::string rule = "rule `read(.env)` from ~/.config/quarnel/permissions.toml";
    const auto unchecked = [&](std::string_view why) {
        return rule + " (the command could not be checked against it: " + std::string(why) + ")";
    };
    const std::string by_object = unchecked("the revision names a file's contents by its object, not by its path");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {R"({"op": "show", "rev": "HEAD", "cwd": " ."})", rule},
        {R"({"op": "diff", "rev": "HEAD~1", "cwd": ". "})", rule},
        {R"({"op": "show", "rev": ":/two"})", rule},
        {R"({"op": "show", "rev": "HEAD@{2099-01-01 00:00:00}"})", rule},
        {R"({"op": "show", "rev": "HEAD@{2099-01-01 00:00:00}:.env"})", rule},
        {R"({"op": "show", "rev": "HEAD:.env "})", rule},
        {R"({"op": "show", "rev": ")" + env_blob + R"("})", by_object},
        {R"({"op": "diff", "rev": ")" + readme_blob + ".." + env_blob + R"("})", by_object},
        {R"({"op": "diff", "rev": "HEAD:.env..HEAD:README.md"})", by_object},
        {R"({"op": "diff", "rev": "HEAD~1:sub..HEAD:sub"})",
         unchecked("the revision names a folder by its object, not by its path")},
        {R"({"op": "diff", "rev": "/dev/null", "path": "../proj/.env", "cwd": "../outside"})",
         unchecked("git could not list the files the call would show")},
        {R"({"op": "show", "rev": ")" + big + R"("})", unchecked("git's list for the call is longer than can be checked")},
    };
    for (const auto& [arguments, display] : refused)
        EXPECT_EQ(refused_by(call("git", arguments)), display) << arguments;

    for (std::string_view arguments :
         {R"({"op": "show", "rev": "HEAD", "path": "README.md"})", R"({"op": "show", "rev": "HEAD~1"})",
          R"({"op": "show", "rev": "HEAD:README.md"})", R"({"op": "show", "rev": " HEAD~1:sub/notes.md ", "cwd": " sub "})",
          R"({"op": "diff", "rev": "HEAD~1", "path": "README.md"})", R"({"op": "diff"})"}) {
        const GateVerdict verdict = call("git", std::string(arguments));
        EXPECT_FALSE(verdict.kind == Kind::Decided && !verdict.decision.allowed) << arguments << ": " << refused_by(verdict);
    }
}

// The check of what a git tool call would print runs git with the tool's own safety settings, so
// the repository's configuration starts no program through it: a clean filter (also one of a
// nested repository, whose work tree a diff looks into), the signature program of a signed
// commit shown, and the ssh command of a partial clone's fetch of a missing object. A filter
// that no override can reach refuses the call.
TEST_F(GitPrograms, TheCheckOfWhatAGitCallWouldPrintStartsNoProgram)
{
    deny("read(.env)");
    const fs::path marks = tmp.path() / "marks";
    fs::create_directories(marks);
    const auto script = [&](std::string_view name, std::string_view tail = "cat\n") {
        const fs::path path = tmp.path() / "bin" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\ntouch '" << (marks / name).string() << "'\n" << tail;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    };
    const auto started = [&] {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(marks))
            names.push_back(entry.path().filename().string());
        return names;
    };
    const std::string commit = "git -c user.name=t -c user.email=t@t commit -q";
    ASSERT_EQ(shell("mkdir nested && cd nested && git init -q . && echo one > n.txt && echo 'n.txt filter=inner' > "
                    ".gitattributes && git add -A && " + commit + " -m n"),
              0);
    ASSERT_EQ(shell("echo 'README.md filter=outer' > .gitattributes && git -c advice.addEmbeddedRepo=false add -A && " +
                    commit + " -m two"),
              0);
    // A signed commit on top: its signature is only text, the program named to check it is the mark.
    ASSERT_EQ(shell("printf 'tree %s\\nparent %s\\nauthor t <t@t> 1700000000 +0000\\ncommitter t <t@t> 1700000000 "
                    "+0000\\ngpgsig -----BEGIN PGP SIGNATURE-----\\n \\n AAAA\\n -----END PGP SIGNATURE-----\\n\\nsigned\\n' "
                    "$(git rev-parse HEAD^{tree}) $(git rev-parse HEAD) > ../signed && "
                    "git update-ref HEAD $(git hash-object -t commit -w ../signed)"),
              0);
    for (const std::string& setting :
         {"git config filter.outer.clean " + script("outer"), "cd nested && git config filter.inner.clean " + script("inner"),
          "git config log.showSignature true && git config gpg.program " + script("gpg"),
          "git config core.repositoryformatversion 1 && git config extensions.partialClone origin && "
          "git config remote.origin.url ssh://example.invalid/x && git config remote.origin.promisor true && "
          "git config protocol.ssh.allow always && git config core.sshCommand " + script("ssh", "exit 1\n")})
        ASSERT_EQ(shell(setting), 0) << setting;
    // The same sizes at a later time: git has to read both files again, through their filters.
    for (const char* name : {"README.md", "nested/n.txt"}) {
        std::string text = quarnel::test::read_file(work / name);
        text.front() = 'X';
        write(name, text);
        fs::last_write_time(work / name, fs::last_write_time(work / name) + std::chrono::seconds(5));
    }

    for (std::string_view arguments : {R"({"op": "diff"})", R"({"op": "show"})",
                                       R"({"op": "show", "rev": "1111111111111111111111111111111111111111"})"})
        (void)call("git", std::string(arguments));
    EXPECT_EQ(started(), std::vector<std::string>());

    // Plain git does start them: the set-up above is live.
    ASSERT_EQ(shell("git diff --name-only > /dev/null && git show --name-only > /dev/null && "
                    "{ git show 1111111111111111111111111111111111111111 > /dev/null 2>&1; true; }"),
              0);
    for (const char* name : {"outer", "inner", "gpg", "ssh"})
        EXPECT_TRUE(fs::exists(marks / name)) << name;

    ASSERT_EQ(shell("git config filter.a=b.clean " + script("equals") + " && echo 'README.md filter=a=b' > .gitattributes"), 0);
    fs::remove_all(marks);
    fs::create_directories(marks);
    EXPECT_EQ(refused_by(call("git", R"({"op": "diff"})")),
              "rule `read(.env)` from ~/.config/quarnel/permissions.toml (the command could not be checked against it: "
              "the configuration names a filter or transport with `=` in its name, which cannot be switched off)");
    EXPECT_EQ(started(), std::vector<std::string>());
}

TEST_F(WalledReads, TheGateKeepsTheFileEachFileToolCallWasJudgedOn)
{
    fs::create_symlink("README.md", work / "lnk");
    EXPECT_EQ(call("read", R"({"path": "lnk"})").kind, Kind::Decided);
    EXPECT_EQ(session.judged_paths->judged(work / "lnk"), work / "README.md");
    EXPECT_EQ(session.judged_paths->judged(work / "./lnk"), work / "README.md");
    (void)call("write", R"({"path": "sub/new.txt", "content": "x"})");
    EXPECT_EQ(session.judged_paths->judged(work / "sub" / "new.txt"), work / "sub" / "new.txt");
    EXPECT_EQ(session.judged_paths->judged(work / "other"), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
