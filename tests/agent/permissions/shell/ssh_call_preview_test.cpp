// The ssh tools' argument checks and their equivalent command lines.
#include "agent/permissions/shell/ssh_call_preview.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Flattens the three outcomes of ssh_call_preview into one string, so that the tests can compare a
// command line, a refusal or no judgement in the same way. CommandLines compares the whole string,
// while Refusals goes through refused_with and compares only its start. RuleCandidates skips this
// helper and checks the lists from ssh_rule_candidates directly.
std::string preview_text(std::string_view tool, std::string_view arguments)
{
    const SshPreview preview = ssh_call_preview(tool, arguments);
    if (std::holds_alternative<SshNoJudgement>(preview))
        return "(none)";
    if (const auto* refused = std::get_if<SshRefused>(&preview))
        return "refused: " + refused->message;
    // The other two outcomes are ruled out above; std::get throws if the variant holds anything
    // but a command line.
    return std::get<SshCommandLine>(preview).line;
}

bool refused_with(std::string_view tool, std::string_view arguments, std::string_view start)
{
    // Only the start of the message is compared, so its ending may change freely. An accepted call
    // lacks the "refused: " prefix and gives false.
    return preview_text(tool, arguments).starts_with("refused: " + std::string(start));
}

TEST(SshCallPreview, CommandLines)
{
    // Each host gets its own command, and a port moves out of the host word: `admin@db:2222`
    // becomes `-p 2222` for ssh, while `h:2200` becomes `-P 2200` for scp. Input becomes a
    // here-document whose end word gains an underscore when a line of the input equals it, even
    // with a trailing carriage return. Empty `stdin` still makes a here-document, unless
    // `stdin_file` is given too, which then wins.
    const struct {
        std::string_view tool;
        std::string_view arguments;
        std::string_view line;
    } cases[] = {
        {"ssh_run", R"({"host":"web1,web2","command":"uptime"})", "ssh web1 uptime; ssh web2 uptime"},
        {"ssh_run", R"({"host":"web1, web2","command":"uptime"})", "ssh web1 uptime; ssh web2 uptime"},
        {"ssh_run", R"({"host":"admin@db:2222","command":"uptime","key":"~/.ssh/id_ed25519","accept_new":true})",
         "ssh -p 2222 -i ~/.ssh/id_ed25519 -o IdentitiesOnly=yes -o StrictHostKeyChecking=accept-new admin@db uptime"},
        {"ssh_run", R"({"host":"h","command":"uptime","key":"C:\\keys\\id"})",
         "ssh -i 'C:\\keys\\id' -o IdentitiesOnly=yes h uptime"},
        {"ssh_run", R"({"host":"h","command":"ls -la /var/log"})", "ssh h ls -la /var/log"},
        {"ssh_run", R"({"host":"h","command":"df -h | head"})", "ssh h 'df -h | head'"},
        {"ssh_run", R"({"host":"h","command":"echo it's"})", "ssh h 'echo it'\"'\"'s'"},
        {"ssh_run", R"({"host":"h","command":"cmd","stdin":"hi"})", "ssh h cmd <<'QUARNEL_STDIN'\nhi\nQUARNEL_STDIN"},
        {"ssh_run", R"({"host":"h","command":"cmd","stdin":"a\nQUARNEL_STDIN\r\n"})",
         "ssh h cmd <<'QUARNEL_STDIN_'\na\nQUARNEL_STDIN\r\nQUARNEL_STDIN_"},
        {"ssh_run", R"({"host":"a,b","command":"cmd","stdin":""})",
         "ssh a cmd <<'QUARNEL_STDIN'\n\nQUARNEL_STDIN\nssh b cmd <<'QUARNEL_STDIN'\n\nQUARNEL_STDIN"},
        {"ssh_run", R"({"host":"h","command":"wc -l","stdin_file":"data.txt","stdin":""})", "ssh h wc -l < data.txt"},
        {"ssh_run", R"({"host":"h","command":"x","jump":"ops@bastion:2200"})", "ssh -J ops@bastion:2200 h x"},
        {"ssh_put", R"({"host":"host","local":"build/","remote":"/srv/app"})", "scp -r build/ host:/srv/app"},
        {"ssh_put", R"({"host":"host","local":"./a:b","remote":"/srv"})", "scp ./a:b host:/srv"},
        {"ssh_get", R"({"host":"h:2200","remote":"/var/log/app.log","local":"logs/"})",
         "scp -r -P 2200 h:/var/log/app.log logs/"},
        {"ssh_close", R"({})", "(none)"},
        {"ssh_close", R"({"host":"web1"})", "(none)"},
        {"bash", R"({"command":"ls"})", "(none)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(preview_text(c.tool, c.arguments), c.line) << c.arguments;
}

TEST(SshCallPreview, Refusals)
{
    const std::string_view host = "`host` is not an ssh destination";
    // `a:0` and `a:65536` sit just outside the valid ports 1 to 65535. `-p22` would reach ssh as
    // an option rather than a host.
    for (const char* bad : {"-p22", "a b", "a,,b", "a@", "@a", "a:", "a:0", "a:65536", "a:+22", ""}) {
        const std::string arguments = std::string(R"({"command":"uptime","host":")") + bad + "\"}";
        EXPECT_TRUE(refused_with("ssh_run", arguments, host)) << bad;
    }
    // A command whose first character after the blanks is a dash gets the same message as a
    // missing one.
    EXPECT_TRUE(refused_with("ssh_run", R"({"host":"h","command":" -V"})", "`command` is empty"));
    EXPECT_TRUE(refused_with("ssh_run", R"({"host":"h"})", "`command` is empty"));
    // Builds h0 to h16, one name past the limit of 16.
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += (i ? "," : "") + std::string("h") + std::to_string(i);
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":")" + seventeen + "\"}", "`host` names more than 16"));
    // A repeated host shares the message of the host limit. The next case shows that blanks after
    // a comma do not hide the repeat.
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":"a,a"})", "`host` names more than 16"));
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":"a, a"})", "`host` names more than 16"));
    // This list is both too long and malformed, and the malformed name decides the message.
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":")" + seventeen + ",-b\"}", host));
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":"h","stdin":"a","stdin_file":"f"})",
                             "`stdin` and `stdin_file` are both given"));
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":"h","stdin_file":"~/f"})", "`stdin_file` holds"));
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":"h","key":"-oProxyCommand=x"})", "`key` holds"));
    EXPECT_TRUE(refused_with("ssh_run", R"({"command":"x","host":"h","jump":"-J"})", "`jump` is not"));
    // scp takes the text before a colon as a host unless a slash comes first, which is why `./a:b`
    // passes in CommandLines and `a:b` is refused here.
    EXPECT_TRUE(refused_with("ssh_put", R"({"host":"h","local":"a:b","remote":"/x"})", "`local` is empty"));
    EXPECT_TRUE(refused_with("ssh_put", R"({"host":"h","local":"~/x","remote":"/x"})", "`local` is empty"));
    // scp on this platform reads a drive letter as a host name.
    EXPECT_TRUE(refused_with("ssh_put", R"({"host":"h","local":"C:\\out\\a.txt","remote":"/x"})", "`local` is empty"));
    EXPECT_TRUE(refused_with("ssh_put", R"({"host":"h","local":"a","remote":""})", "`remote` is empty"));
    // ssh_get takes a single host, so a comma list that suits ssh_run is refused as a bad
    // destination.
    EXPECT_TRUE(refused_with("ssh_get", R"({"host":"h,g","local":"a","remote":"b"})", host));
    EXPECT_TRUE(refused_with("ssh_close", R"({"host":"-x"})", host));
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

TEST(SshCallPreview, RuleCandidates)
{
    using Lines = std::vector<std::string>;
    // With a key there are two candidates, the full line and one without the key options, so a
    // rule that names just host and command can still match. The blanks around `uptime` are
    // trimmed.
    EXPECT_EQ(ssh_rule_candidates("ssh_run", R"({"host":"admin@db","command":" uptime ","key":"~/.ssh/k"})"),
              (Lines{"ssh -i ~/.ssh/k -o IdentitiesOnly=yes admin@db uptime", "ssh admin@db uptime"}));
    // A port written in the host stays in the candidate, even the usual 22, and no second line
    // without it is added.
    EXPECT_EQ(ssh_rule_candidates("ssh_run", R"({"host":"web1,web2:22","command":"df -h"})"),
              (Lines{"ssh web1 df -h", "ssh -p 22 web2 df -h"}));
    // A copy offers no scp line as a candidate, only an ssh line for the jump host, with its port
    // 2200 turned into `-p 2200`.
    EXPECT_EQ(ssh_rule_candidates("ssh_put", R"({"host":"h","local":"a","remote":"/b","jump":"ops@bastion:2200"})"),
              (Lines{"ssh -p 2200 ops@bastion"}));
    // A refused call and a tool that is not an ssh tool both give an empty list.
    EXPECT_EQ(ssh_rule_candidates("ssh_run", R"({"host":"-x","command":"uptime"})"), Lines{});
    EXPECT_EQ(ssh_rule_candidates("bash", R"({"command":"ssh h x"})"), Lines{});
}

} // namespace
} // namespace quarnel::agent
