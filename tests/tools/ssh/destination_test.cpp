// Which texts are ssh destinations, how they split, and the refusal of the others.
#include "agent/permissions/shell/ssh_call_preview.h"
#include "tools/ssh/destination.h"

#include <gtest/gtest.h>

namespace quarnel::tools {
namespace {

TEST(SshDestination, WellFormedDestinationsSplit)
{
    struct Case {
        std::string text;
        std::string host;
        std::optional<std::string> user;
        std::optional<uint16_t> port;
    };
    // The user ends at the last `@`, so `a@b@host` has the user `a@b`. Brackets are dropped from
    // the host, and a bare `fe80::1` is all host, since with several colons none of them can mark
    // a port. Leading zeros are allowed: 0022 is port 22.
    const Case cases[] = {
        {"deploy@10.0.0.5:2222", "10.0.0.5", "deploy", 2222},
        {"[fe80::1%eth0]:22", "fe80::1%eth0", std::nullopt, 22},
        {"fe80::1", "fe80::1", std::nullopt, std::nullopt},
        {"[::1]", "::1", std::nullopt, std::nullopt},
        {"a@b@host", "host", "a@b", std::nullopt},
        {"build-box", "build-box", std::nullopt, std::nullopt},
        {"host:0022", "host", std::nullopt, 22},
        {"host:65535", "host", std::nullopt, 65535},
        {"me+x@[::1]:1", "::1", "me+x", 1},
    };
    for (const Case& c : cases) {
        auto parsed = ssh_destination_parse(c.text);
        // The streamed message is only evaluated when the assertion fails. That matters here, as
        // error() must not be called on a result that holds a value.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->user, c.user) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
        // The text stays as it was typed, brackets and zeros included, although the parts are
        // normalised.
        EXPECT_EQ(parsed->text, c.text);
    }
}

TEST(SshDestination, RefusalsNameTheDestinationAndTheReason)
{
    const std::string chars =
        "a destination is [user@]host[:port] or an ssh config alias, of letters, digits and . _ - + @ : % [ ] only";
    const std::string port = "the host or the port does not read as one";
    const std::string host = "the host does not read as one (an option is no host)";
    const std::string user = "the user does not read as one";
    // The cases also fix the order of the checks. `-oProxyCommand=x` fails on its `=` before its
    // dash is looked at, while `-oStrict` has only allowed characters and gets as far as the host
    // check. The 256 letters are one more than the limit.
    const std::pair<std::string, std::string> cases[] = {
        {"", "host \"\": empty, or longer than 255 bytes"},
        {std::string(256, 'a'), "host \"" + std::string(256, 'a') + "\": empty, or longer than 255 bytes"},
        {"a b", "host \"a b\": " + chars},
        {"-oProxyCommand=x", "host \"-oProxyCommand=x\": " + chars},
        {"h\nx", "host \"h\\nx\": " + chars},
        // Only `"` and `\` take a backslash; a control character shows as \u{hex}.
        {"it's", "host \"it's\": " + chars},
        {std::string("a\0b", 3), "host \"a\\u{0}b\": " + chars},
        {"a\x01\"\\", "host \"a\\u{1}\\\"\\\\\": " + chars},
        {"a%b@host", "host \"a%b@host\": " + user},
        {"@host", "host \"@host\": " + user},
        {"-u@host", "host \"-u@host\": " + user},
        {"host:0", "host \"host:0\": " + port},
        {"host:65536", "host \"host:65536\": " + port},
        {"host:+22", "host \"host:+22\": " + port},
        {"host:", "host \"host:\": " + port},
        {"[::1]x", "host \"[::1]x\": " + port},
        {"[::1", "host \"[::1\": " + port},
        {"-oStrict", "host \"-oStrict\": " + host},
        {":22", "host \":22\": " + host},
        {"a]b", "host \"a]b\": " + host},
    };
    for (const auto& [text, refusal] : cases) {
        auto parsed = ssh_destination_parse(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        EXPECT_EQ(parsed.error(), refusal);
    }
}

// A missing jump and an accepted one both give nullopt, which means no refusal. Unlike the
// parser's, the refusal here is one fixed text whatever the reason.
TEST(SshDestination, JumpIsOneDestination)
{
    const std::string refusal = "`jump` is not an ssh destination: one host, `[user@]host[:port]` or an alias of "
                                "~/.ssh/config, of letters, digits, `.`, `_` and `-` only";
    EXPECT_EQ(ssh_check_jump(std::nullopt), std::nullopt);
    EXPECT_EQ(ssh_check_jump("bastion:2200"), std::nullopt);
    // ssh itself reads a comma in a jump as a list of hosts, so `a,b` has to be refused to keep it
    // to one.
    for (const std::string bad : {"a,b", "-oProxyCommand=sh", "", "host:0"})
        EXPECT_EQ(ssh_check_jump(bad), refusal) << bad;
}

// The gate's preview reads destinations apart from the tool; whatever it lets through, the
// tool must take as the same host and port, and nothing the tool refuses may pass the gate.
TEST(SshDestination, TheGatesPreviewAcceptsNothingTheToolRefuses)
{
    // Lengths 255 and 256 stand on both sides of the size limit, and the other texts mix good
    // forms with ones that differ from them by a character or two.
    const std::string texts[] = {"box", "deploy@10.0.0.5:2222", "a@b@host", "-oProxyCommand=x", "box:", "box:0", "box:65536",
                           "box:+22", "box:0022", ":22", "@box", "-u@box", "u@-box", "u%x@box", "[::1]", "[::1]:22",
                           "fe80::1", "box;id", "box name", "box=1", "b\nx", "", std::string(256, 'a'),
                           std::string(255, 'a'), "user@host:22", "u:1@host", "host.example.org",
                           "under_score", "plus+host", "x@[fe80::1%eth0]:22", "h:1:2", "box]"};
    for (const std::string& text : texts) {
        const auto gate = agent::parse_ssh_destination(text);
        const auto tool = ssh_destination_parse(text);
        // The check goes one way: a gate stricter than the tool is fine, so texts it refuses are
        // passed over.
        if (!gate)
            continue;
        ASSERT_TRUE(tool.has_value()) << "the gate lets through what the tool refuses: " << text;
        // The gate keeps user and host in one name, so the tool's parts are joined again: `a@b`
        // and `host` give `a@b@host`.
        EXPECT_EQ(gate->name, tool->user ? *tool->user + "@" + tool->host : tool->host) << text;
        EXPECT_EQ(gate->port.has_value(), tool->port.has_value()) << text;
        if (gate->port) {
            // The gate holds the port as text, so it is compared as a number, where 0022 and 22
            // are equal.
            EXPECT_EQ(std::stoi(*gate->port), *tool->port) << text;
        }
    }
}

} // namespace
} // namespace quarnel::tools
