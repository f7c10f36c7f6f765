// The path arguments of a tool call and the one check they pass: a control character anywhere in
// a path the system would open refuses the call; a read's line feeds part its targets.
#include "agent/tool_path_args.h"

#include <gtest/gtest.h>

#include <string>

namespace quarnel::agent {
namespace {

using namespace std::string_literals;

TEST(ToolPathArgs, EveryToolNamesItsPathKeys)
{
    struct Case {
        std::string_view tool;
        std::string arguments;
        std::vector<std::string_view> keys;
    } const CASES[] = {
        {"read", R"({"path":"a","symbol":"b"})", {"path"}},
        {"write", R"({"path":"a","content":"b"})", {"path"}},
        {"edit", R"({"path":"a","old":"b","new":"c"})", {"path"}},
        {"grep", R"({"pattern":"x","path":"src"})", {"path"}},
        {"find", R"({"pattern":"x","path":"src"})", {"path"}},
        {"outline", R"({"path":"a.cpp"})", {"path"}},
        {"json_query", R"({"path":"a.json","op":"schema"})", {"path"}},
        {"lean_check", R"({"path":"a.lean"})", {"path"}},
        {"inject", R"({"path":"src"})", {"path"}},
        {"git", R"({"op":"diff","cwd":"sub","path":"f"})", {"cwd", "path"}},
        {"image_generate", R"({"prompt":"p","out":"i.png"})", {"out"}},
        {"ssh_run", R"({"host":"h","command":"c","stdin_file":"in","key":"id"})", {"stdin_file", "key"}},
        {"ssh_put", R"({"host":"h","local":"l","remote":"r","key":"id"})", {"local", "key"}},
        {"ssh_get", R"({"host":"h","remote":"r","local":"l"})", {"local"}},
        // A repeated key gives each of its fields; a non-string field is no path.
        {"write", R"({"path":"a","path":"b","content":"c"})", {"path", "path"}},
        {"write", R"({"path":12,"content":"c"})", {}},
        {"bash", R"({"command":"cat a"})", {}},
        {"web_fetch", R"({"url":"https://x/"})", {}},
    };
    for (const Case& c : CASES) {
        const auto args = json::tool_args_parse_text(c.arguments);
        ASSERT_TRUE(args) << c.arguments;
        std::vector<std::string_view> keys;
        for (const ToolPathArg& arg : tool_path_args(c.tool, *args))
            keys.push_back(arg.key);
        EXPECT_EQ(keys, c.keys) << c.tool << " " << c.arguments;
    }
}

TEST(ToolPathArgs, AControlCharacterInAnyPathRefusesTheCall)
{
    struct Case {
        std::string_view tool;
        std::string arguments;
        bool refused;
    } const CASES[] = {
        {"read", R"({"path":"secret.txt\u0000"})", true},
        {"read", R"({"path":"secret.txt\u0000:1-5"})", true},
        {"read", R"({"path":"a.txt\nsecret.txt\u0000"})", true},
        {"write", R"({"path":"victim\u0000x","content":"c"})", true},
        {"edit", R"({"path":"victim\u0000x","old":"a","new":"b"})", true},
        {"write", R"({"path":".quarnel/permissions.toml\u0000x","content":"c"})", true},
        {"write", R"({"path":"a\u001b[2Jb","content":"c"})", true},   // an escape sequence
        {"write", R"({"path":"a\u007fb","content":"c"})", true},       // DEL
        {"write", R"({"path":"a\u0085b","content":"c"})", true},       // a C1 control
        {"write", R"({"path":"a\tb","content":"c"})", true},
        {"write", R"({"path":"notes.txt\n","content":"c"})", true},   // only read parts lines
        {"write", R"({"path":"ok","path":"victim\u0000","content":"c"})", true},
        {"git", R"({"op":"diff","cwd":".\u0000"})", true},
        {"image_generate", R"({"prompt":"p","out":"i\u0000.png"})", true},
        {"ssh_put", R"({"host":"h","local":"id_rsa\u0000x","remote":"r"})", true},
        {"ssh_run", R"({"host":"h","command":"c","key":"k\u0001"})", true},
        {"lean_check", R"({"path":"a\u0000.lean"})", true},
        // What passes: plain and Unicode names, a read of several lines, white space the read
        // tool trims from the ends of a line, control characters outside path arguments.
        {"read", R"({"path":"secret.txt"})", false},
        {"read", R"({"path":"a.txt\r\n\tb.txt:1-3\n"})", false},
        {"write", R"({"path":"caf\u00e9 \u00a0x.txt","content":"tab\there\u0000"})", false},
        {"edit", R"({"path":"a","old":"\u0000","new":"\u001b"})", false},
        {"bash", R"({"command":"printf '\u0000'"})", false},
        {"write", R"({"content":"c"})", false},
    };
    for (const Case& c : CASES) {
        const std::optional<std::string_view> refused = tool_path_refusal(c.tool, c.arguments);
        EXPECT_EQ(refused.has_value(), c.refused) << c.tool << " " << c.arguments;
        if (refused) {
            EXPECT_EQ(*refused, "the path holds a control character: nothing was done");
        }
    }
    // Arguments that are not one JSON object are the other checks' to refuse.
    EXPECT_EQ(tool_path_refusal("write", "{\"path\": \"a"), std::nullopt);
    EXPECT_EQ(tool_path_refusal("write", ""), std::nullopt);
}

TEST(ToolPathArgs, AReadJudgesEachTargetLine)
{
    EXPECT_FALSE(path_arg_has_control("read", "path", "a.txt\nb.txt\n"));
    EXPECT_FALSE(path_arg_has_control("read", "path", " a.txt\t\r\n"));
    EXPECT_TRUE(path_arg_has_control("read", "path", "a\rb.txt"));
    EXPECT_TRUE(path_arg_has_control("read", "path", "a.txt\n\x01"));
    EXPECT_TRUE(path_arg_has_control("read", "path", "a.txt\0"s));
    // Outside the read tool, every line feed and tab counts.
    EXPECT_TRUE(path_arg_has_control("grep", "path", "src\n"));
    EXPECT_TRUE(path_arg_has_control("read", "other", "a\nb"));
}

} // namespace
} // namespace quarnel::agent
