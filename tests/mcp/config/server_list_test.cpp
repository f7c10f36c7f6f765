#include "mcp/config/server_list.h"

#include "accounts/credentials/scrub_env.h"

#include <gtest/gtest.h>

namespace quarnel::mcp {
namespace {

struct Failing {
    const char* text;
    const char* message;
};

TEST(McpConfig, LinesAndRecordsFailWithTheirMessages)
{
    const Failing cases[] = {
        {"[ [server] ]", "line 1: unknown section `[ [server] ]`"},
        {"[server]", "line 1: unknown section `[server]`"},
        {"\n[[servers]]", "line 2: unknown section `[[servers]]`"},
        {"name = a", "line 1: a field outside a `[[server]]` section"},
        {"[[server]]\nname", "line 2: expected `key = value`"},
        {"[[server]]\nName = a", "line 2: unknown field `Name`"},
        {"[[server]]\nheader = X Y: z", "line 2: `header` is `name: value` on one line, and `X Y: z` is not"},
        {"[[server]]\nheader = : z", "line 2: `header` is `name: value` on one line, and `: z` is not"},
        {"[[server]]\nheader = novalue", "line 2: `header` is `name: value` on one line, and `novalue` is not"},
        {"[[server]]\ntimeout = 0", "line 2: `timeout` is seconds, a positive number, and `0` is not"},
        {"[[server]]\ntimeout = -1", "line 2: `timeout` is seconds, a positive number, and `-1` is not"},
        {"[[server]]\ntimeout = 1e9", "line 2: `timeout` is seconds, a positive number, and `1e9` is not"},
        {"[[server]]\ntimeout = inf", "line 2: `timeout` is seconds, a positive number, and `inf` is not"},
        {"[[server]]\ntimeout = 10 s", "line 2: `timeout` is seconds, a positive number, and `10 s` is not"},
        {"[[server]]\ntimeout = ten", "line 2: `timeout` is seconds, a positive number, and `ten` is not"},
        {"[[server]]\ncommand = x", "server ``: a `name` and exactly one of `command` or `url` are needed"},
        {"[[server]]\nname = a", "server `a`: a `name` and exactly one of `command` or `url` are needed"},
        {"[[server]]\nname = a\ncommand = x\nurl = https://h", "server `a`: a `name` and exactly one of `command` or `url` are needed"},
        {"[[server]]\nname = a\nurl = https://h\nargs = x", "server `a`: `args` is for a `command`, a `url` takes none"},
        {"[[server]]\nname = a\nurl = https://h\ntoken_env = T\ntoken_file = f",
         "server `a`: `token_env` and `token_file` name the same token — one of them"},
        {"[[server]]\nname = a\nurl = h", "server `a`: `url` must be http:// or https://"},
        {"[[server]]\nname = a\nurl = HTTPS://h", "server `a`: `url` must be http:// or https://"},
        {"[[server]]\nname = a\nurl = ftp://h", "server `a`: `url` must be http:// or https://"},
        {"[[server]]\nname = a\nurl = https://u:p@h/x",
         "server `a`: credentials go in `token_env` or `token_file`, not in the `url`"},
        {"[[server]]\nname = a\nurl = http://example.com/mcp\ntoken_env = T",
         "server `a`: a token goes over https only (or to localhost)"},
        {"[[server]]\nname = a\ncommand = x\nheader = A: b",
         "server `a`: `token_env`, `token_file` and `header` are for a `url` server"},
        {"[[server]]\nname = a\ncommand = x\n[[server]]\nname = a\ncommand = y", "server `a` is described twice"},
        {"[[server]]\nname = a\ncommand = x\n[[server]]\nname = a\nurl = nope", "server `a`: `url` must be http:// or https://"},
        {"[[server]]\nname = a\ncommand = x\nsummary = caf\xe9", "line 4: not UTF-8 text"},
        {"[[server]]\r\nname = \"a \xff # quoted\"", "line 2: not UTF-8 text"},
        {"[[ser\xc3ver]]", "line 1: not UTF-8 text"},
    };
    for (const Failing& c : cases) {
        const auto parsed = mcp_config_parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.message) << c.text;
    }
}

TEST(McpConfig, SecretHeadersDoNotGoToAnotherHostInClear)
{
    const char* refused[] = {
        "header = Authorization: Bearer abc", "header = Cookie: s=1", "header = X-Api-Token: t",
        "header = X-Key: k",                  "header = My-Secret: s", "header = X-Repo: {git_origin}",
    };
    for (const char* header : refused) {
        const std::string text = std::string("[[server]]\nname = a\nurl = http://10.1.2.3/mcp\n") + header;
        const auto parsed = mcp_config_parse(text);
        ASSERT_FALSE(parsed) << header;
        EXPECT_EQ(parsed.error(), "server `a`: a token goes over https only (or to localhost)");
        EXPECT_TRUE(mcp_config_parse("[[server]]\nname = a\nurl = https://h/mcp\n" + std::string(header))) << header;
        EXPECT_TRUE(mcp_config_parse("[[server]]\nname = a\nurl = http://localhost:1/mcp\n" + std::string(header)));
    }
    EXPECT_TRUE(mcp_config_parse("[[server]]\nname = a\nurl = http://10.1.2.3/mcp\nheader = X-Trace: 1"));
}

TEST(McpConfig, ValuesCommentsAndRepeatedKeys)
{
    const auto parsed = mcp_config_parse(
        "# servers\n"
        "[[server]] # main\r\n"
        "name = \"a # b\"\n"
        "summary=one line # cut here\n"
        "command = npx\n"
        "args = \"-y  pkg\"\n"
        "args = -y  pkg2 = x\n"
        "timeout = 30s\n"
        "\n"
        "[[server]]\n"
        "name = c\n"
        "url = http://[::1]:8080/mcp?x=@\n"
        "token_env = MY_MCP_TOKEN_FOR_TEST\n"
        "header = X-A: 1: 2\n"
        "header = X-B:\n"
        "timeout = 1e3\n");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 2u);
    const McpServerSpec& a = (*parsed)[0];
    EXPECT_EQ(a.name, "a # b");
    EXPECT_EQ(a.summary, "one line");
    EXPECT_EQ(a.args, (std::vector<std::string>{"-y", "pkg2", "=", "x"}));
    EXPECT_EQ(a.timeout, std::chrono::seconds(30));
    const McpServerSpec& c = (*parsed)[1];
    EXPECT_EQ(c.headers, (std::vector<std::string>{"X-A: 1: 2", "X-B:"}));
    EXPECT_EQ(c.timeout, std::chrono::seconds(1000));
    // The token's variable is kept from every child from now on.
    EXPECT_TRUE(accounts::credential_env_is_secret("MY_MCP_TOKEN_FOR_TEST"));

    const auto quoted = mcp_config_parse("[[server]]\nname = \"\nargs = [\"-y\", \"pkg\"]\ncommand = x\ntimeout = 2.5\n");
    ASSERT_TRUE(quoted) << quoted.error();
    EXPECT_EQ((*quoted)[0].name, "\"");
    EXPECT_EQ((*quoted)[0].args, (std::vector<std::string>{"[\"-y\",", "\"pkg\"]"}));
    EXPECT_EQ((*quoted)[0].timeout, std::chrono::milliseconds(2500));

    // Only what the comment cut leaves has to be UTF-8.
    const auto commented = mcp_config_parse("# caf\xe9\n[[server]]\nname = a # \xff\ncommand = x\n");
    ASSERT_TRUE(commented) << commented.error();
    EXPECT_EQ((*commented)[0].name, "a");
}

// A file an editor saved with a byte order mark reads as the same file without it; a mark
// anywhere else is the line's own text.
TEST(McpConfig, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt)
{
    const auto marked = mcp_config_parse("\xEF\xBB\xBF[[server]]\r\nname = a\r\ncommand = x\r\n");
    ASSERT_TRUE(marked) << marked.error();
    ASSERT_EQ(marked->size(), 1u);
    EXPECT_EQ((*marked)[0].name, "a");
    const auto inside = mcp_config_parse("[[server]]\n\xEF\xBB\xBFname = a\ncommand = x\n");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(), "line 2: unknown field `\xEF\xBB\xBFname`");
}

TEST(McpConfig, EmptyTextsAreEmptyLists)
{
    for (const char* text : {"", "# nothing\n\n   \n", "\n"}) {
        const auto parsed = mcp_config_parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_TRUE(parsed->empty());
    }
}

TEST(McpConfig, LoopbackHostsTakeATokenOverHttp)
{
    for (const char* url : {"http://localhost/mcp", "http://LOCALHOST:3/x", "http://127.0.0.1:9/mcp", "http://[::1]:80/"})
        EXPECT_TRUE(mcp_config_parse(std::string("[[server]]\nname = a\ntoken_env = T\nurl = ") + url)) << url;
    EXPECT_TRUE(mcp_config_parse("[[server]]\nname = a\nurl = http://example.com/mcp"));
}

} // namespace
} // namespace quarnel::mcp
