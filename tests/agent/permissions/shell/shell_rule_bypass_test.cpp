// The forms a deny rule must see, whatever the line does to hide the program: the gate's deny
// search against `bash(rm *)` and `bash(git config *)`. Also the read-only judgement with the real
// path checks.
#include "agent/permissions/call_target.h"
#include "agent/permissions/deny_ask.h"
#include "agent/permissions/rules/rule_grammar.h"
#include "agent/permissions/shell/command_prefixes.h"
#include "agent/permissions/shell/command_read_only.h"
#include "json/writer.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Whether the deny search the gate runs finds `bash(PATTERN)` for the line.
bool deny_covers(const PermitSession& session, std::string_view pattern, std::string_view line)
{
    const std::vector<PermissionRule> rules{*rule_parse("bash(" + std::string(pattern) + ")", RuleOrigin::Personal)};
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "command");
    json::jsonw_string(writer, line);
    json::jsonw_end_object(writer);
    const ToolCall call{"call_1", "bash", writer.buffer};
    return permit_find_matching_rule(session, rules, call, permit_call_target(call.name, call.arguments, session.working_dir))
               .rule != nullptr;
}

TEST(ShellRuleBypass, DenyRuleSeesEveryHiddenForm)
{
    PermitSession session;
    session.working_dir = "/work";
    session.shell_kind = PermitShellKind::Posix;
    const std::string_view covered[] = {
        "rm -rf x",
        "/bin/rm -rf x",
        "\\rm x",
        "\"rm\" x",
        "'rm' x",
        "env rm x",
        "env -i PATH=/bin rm x",
        "sudo rm x",
        "sudo -u root /usr/bin/rm -f x",
        "doas rm x",
        "xargs rm < list",
        "find . -name '*.o' | xargs -0 rm -f",
        "exec rm x",
        "command rm x",
        "nice -n 5 rm x",
        "timeout 5 rm x",
        "time -p rm x",
        "nohup rm x &",
        "FOO=1 rm x",
        "rm\tx",
        "ls; rm x",
        "ls && rm x",
        "ls || rm x",
        "ls | rm x",
        "(rm x)",
        "{ rm x; }",
        "echo $(rm x)",
        "echo \"$(rm x)\"",
        "echo `rm x`",
        "cat <<EOF | sh\nrm x\nEOF",
        "script -qc \"rm x\" /dev/null",
        "script -qc 'sudo rm x' /dev/null",
        "timeout 5 sudo env FOO=1 nice /bin/rm x",
        "env -S 'rm -rf x'",
        "bash -c 'rm x'",
        "sudo sh -c \"cd /; rm -rf x\"",
        "bash -lc 'bash -c \"rm x\"'",
        // npx runs a program on the search path by its name when no package provides it.
        "npx rm x",
        "npx --yes -p rimraf rm x",
        "npx --package=rimraf -- rm x",
        "npx -c 'rm x'",
        "npx --call='ls; rm x'",
        "npm exec -- rm x",
        "npm x -c 'rm x'",
    };
    for (const std::string_view line : covered)
        EXPECT_TRUE(deny_covers(session, "rm *", line)) << line;
    // A here-document is data for its command, unless a shell reads it.
    const std::string_view left_alone[] = {"echo rm", "grep rm notes.txt", "ls -la", "farm x", "rmdir x",
                                           "cat <<EOF\nrm x\nEOF", "npx eslint rm", "npm exec eslint rm"};
    for (const std::string_view line : left_alone)
        EXPECT_FALSE(deny_covers(session, "rm *", line)) << line;
    // A tab-separated write is split as the shell splits it.
    EXPECT_TRUE(deny_covers(session, "git config *", "git\tconfig\tcore.pager\tevil"));
    EXPECT_TRUE(deny_covers(session, "git config *", "git  config core.pager evil"));
}

// Whether the deny search finds `bash(PATTERN)` for an ssh_run of the command on the host.
bool ssh_deny_covers(const PermitSession& session, std::string_view pattern, std::string_view host,
                     std::string_view command, std::string_view input = {})
{
    const std::vector<PermissionRule> rules{*rule_parse("bash(" + std::string(pattern) + ")", RuleOrigin::Personal)};
    json::JsonWriter writer;
    json::jsonw_begin_object(writer);
    json::jsonw_key(writer, "host");
    json::jsonw_string(writer, host);
    json::jsonw_key(writer, "command");
    json::jsonw_string(writer, command);
    if (!input.empty()) {
        json::jsonw_key(writer, "stdin");
        json::jsonw_string(writer, input);
    }
    json::jsonw_end_object(writer);
    const ToolCall call{"call_1", "ssh_run", writer.buffer};
    return permit_find_matching_rule(session, rules, call, permit_call_target(call.name, call.arguments, session.working_dir))
               .rule != nullptr;
}

// A rule for one command on a host meets every simple command the host's shell runs of the
// remote line, as the command alone would; not the commands of other hosts.
TEST(ShellRuleBypass, AHostsDenyRuleSeesEveryCommandOfTheRemoteLine)
{
    const quarnel::test::TempDir home; // no ssh configuration that runs a command
    PermitSession session;
    session.home_dir = home.path();
    session.working_dir = "/work";
    session.shell_kind = PermitShellKind::Posix;
    const std::string_view covered[] = {"rm x",           "uptime; rm x",     "uptime && rm x",   "uptime\nrm x",
                                        "FOO=1 rm x",     "/bin/rm x",        "sh -c 'rm x'",     "cd /tmp && rm -f x",
                                        "ls | xargs rm"};
    for (const std::string_view command : covered) {
        EXPECT_TRUE(ssh_deny_covers(session, "ssh 127.0.0.1 rm *", "127.0.0.1", command)) << command;
        EXPECT_TRUE(ssh_deny_covers(session, "ssh 127.0.0.1 rm *", "127.0.0.1:22", command)) << command;
        EXPECT_FALSE(ssh_deny_covers(session, "ssh 192.0.2.7 rm *", "127.0.0.1", command)) << command;
    }
    EXPECT_TRUE(ssh_deny_covers(session, "ssh 127.0.0.1 rm *", "127.0.0.1", "sh", "rm x\n"));
    // The same remote lines typed as ssh commands of a bash line.
    for (const std::string_view line : {"ssh 127.0.0.1 'uptime; rm x'", "ssh -p 22 127.0.0.1 uptime \\&\\& rm x",
                                        "ssh 127.0.0.1 \"FOO=1 /bin/rm x\"", "ssh 127.0.0.1 sh -c \"'rm x'\""})
        EXPECT_TRUE(deny_covers(session, "ssh 127.0.0.1 rm *", line)) << line;
    EXPECT_FALSE(deny_covers(session, "ssh 127.0.0.1 rm *", "ssh 127.0.0.1 'uptime; echo rm x'"));
    for (const std::string_view command : {"echo rm x", "ls -la", "rmdir x", "uptime; farm x"})
        EXPECT_FALSE(ssh_deny_covers(session, "ssh 127.0.0.1 rm *", "127.0.0.1", command)) << command;
}

TEST(ShellRuleBypass, ReadOnlyJudgementWithTheRealPathChecks)
{
    quarnel::test::TempDir dir;
    std::filesystem::create_directories(dir / "work" / "src");
    std::ofstream(dir / "work" / "src" / "a.rs") << "x\n";
    PermitSession session;
    session.working_dir = dir / "work";
    session.shell_kind = PermitShellKind::Posix;
    const struct {
        std::string_view statement;
        bool read_only;
    } cases[] = {
        {"ls -la src", true},
        {"cat src/a.rs", true},
        {"cat ../outside", false},
        {"cat /etc/passwd", false},
        {"rm src/a.rs", false},
        {"cargo build", false},
        {"cargo clippy", false},
        {"cargo doc", false},
        {"cargo fmt --check", false},
        {"cargo metadata", false},
        {"git status", true},
        {"echo hi > src/out.txt", false},
        {"wc -l < src/a.rs", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_read_only_here(session, c.statement), c.read_only) << c.statement;
    session.shell_kind = PermitShellKind::PowerShell;
    EXPECT_TRUE(command_read_only_here(session, "Get-Content src/a.rs"));
    EXPECT_FALSE(command_read_only_here(session, "Get-Content /etc/passwd"));
    EXPECT_FALSE(command_read_only_here(session, "Remove-Item src/a.rs"));
}

} // namespace
} // namespace quarnel::agent
