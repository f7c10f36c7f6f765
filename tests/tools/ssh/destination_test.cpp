// Which texts are ssh destinations, how they split, and the refusal of the others.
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
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->host, c.host) << c.text;
        EXPECT_EQ(parsed->user, c.user) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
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
    const std::pair<std::string, std::string> cases[] = {
        {"", "host \"\": empty, or longer than 255 bytes"},
        {std::string(256, 'a'), "host \"" + std::string(256, 'a') + "\": empty, or longer than 255 bytes"},
        {"a b", "host \"a b\": " + chars},
        {"-oProxyCommand=x", "host \"-oProxyCommand=x\": " + chars},
        {"h\nx", "host \"h\\nx\": " + chars},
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

TEST(SshDestination, JumpIsOneDestination)
{
    const std::string refusal = "`jump` is not an ssh destination: one host, `[user@]host[:port]` or an alias of "
                                "~/.ssh/config, of letters, digits, `.`, `_` and `-` only";
    EXPECT_EQ(ssh_check_jump(std::nullopt), std::nullopt);
    EXPECT_EQ(ssh_check_jump("bastion:2200"), std::nullopt);
    for (const std::string bad : {"a,b", "-oProxyCommand=sh", "", "host:0"})
        EXPECT_EQ(ssh_check_jump(bad), refusal) << bad;
}

} // namespace
} // namespace quarnel::tools
