// System prompts cut at their stable head, continuation tokens added to request bodies (read
// back by Python's json), and the models with the long prompt cache.
#include "ai/prompt_split.h"

#include <gtest/gtest.h>

#include "json/text.h"
#include "tests/ai/codec_peer.h"

namespace quarnel::ai {
namespace {

TEST(PromptSplit, VolatileSectionsStartTheTail)
{
    struct Case {
        std::string_view prompt;
        std::string_view provider;
        std::string_view head;
        std::optional<std::string_view> tail;
    };
    const Case cases[] = {
        {"Rules.\n\n<env>\ncwd: /x\n", "deepseek", "Rules.\n\n<env>\ncwd: /x\n", std::nullopt},
        {"Rules.\n\n<env>\ncwd: /x\n", "openai", "Rules.", "<env>\ncwd: /x\n"},
        {"Rules.\n\n# Skills\n- a\n\n<env>\n", "codex", "Rules.", "# Skills\n- a\n\n<env>\n"},
        {"Rules.\n\n# /home/me/project\nnotes", "openai", "Rules.", "# /home/me/project\nnotes"},
        {"Rules.\n\n# Plain words\nx\n\n# C:\\work\\p\ny\n\n# Skills\n", "openai", "Rules.\n\n# Plain words\nx",
         "# C:\\work\\p\ny\n\n# Skills\n"},
        {"Rules.\n\n# d:/p\n", "openai", "Rules.", "# d:/p\n"},
        {"Rules.\n\n# \\\\server\\share\n", "openai", "Rules.", "# \\\\server\\share\n"},
        {"Rules.\n\n# C: drive\n", "openai", "Rules.\n\n# C: drive\n", std::nullopt},
        // A marker at the very start, or after blank lines only, does not count.
        {"\n\n<env>\nx", "openai", "\n\n<env>\nx", std::nullopt},
        {" \n\n\n<env>\nx", "openai", " \n\n\n<env>\nx", std::nullopt},
        // Only the first occurrence of a marker is a candidate.
        {"\n\n<env>\nA\n\n<env>\nB", "openai", "\n\n<env>\nA\n\n<env>\nB", std::nullopt},
        {"Rules.\n\n# Skills", "openai", "Rules.\n\n# Skills", std::nullopt},
        {"", "openai", "", std::nullopt},
        {"Rules.\n\n<env>\n", "OpenAI", "Rules.\n\n<env>\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system_prompt_split(c.prompt, c.provider), (PromptSplit{c.head, c.tail})) << c.prompt;
}

TEST(PromptSplit, ContinuationTokenIsTheLastMember)
{
    struct Case {
        std::string_view body;
        std::string_view token;
        std::string_view result;
    };
    const Case cases[] = {
        {R"({"model":"m","input":[]})", "tok", R"({"model":"m","input":[],"continuationToken":"tok"})"},
        {"{}", "tok", R"({"continuationToken":"tok"})"},
        {"{ \n}", "tok", R"({"continuationToken":"tok"})"},
        {"{\"a\":1}\n", "t\"k\n", R"({"a":1,"continuationToken":"t\"k\n"})"},
        {"{\"a\":1 }\r\n ", "", R"({"a":1,"continuationToken":""})"},
        {"{\"a\":1}", "\xFF", "{\"a\":1,\"continuationToken\":\"\xEF\xBF\xBD\"}"},
        // A body that does not end the object keeps all its bytes.
        {R"({"a":[1)", "t", R"({"a":[1,"continuationToken":"t"})"},
    };
    std::string lines;
    for (const auto& c : cases) {
        const std::string result = request_body_with_continuation_token(c.body, c.token);
        EXPECT_EQ(result, c.result) << c.body;
        // A valid object stays valid, with or without white space after it.
        if (json::json_text_is_valid(c.body)) {
            EXPECT_TRUE(json::json_text_is_valid(result)) << result;
            lines.append(result).append("\n");
        }
    }
    // Python reads each result of a valid body back as an object whose last key is the token.
    const auto out = test::python_lines(
        "import json, sys\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    print(list(o)[-1], json.dumps(o['continuationToken']))\n",
        lines);
    const std::vector<std::string> expected = {
        "continuationToken \"tok\"",  "continuationToken \"tok\"", "continuationToken \"tok\"",
        "continuationToken \"t\\\"k\\n\"", "continuationToken \"\"",   "continuationToken \"\\ufffd\""};
    EXPECT_EQ(out, expected);
}

TEST(PromptSplit, ExtendedCacheModelsAreNamedExactly)
{
    struct Case {
        std::string_view model;
        bool extended;
    };
    const Case cases[] = {
        {"openai/gpt-5.1", true},     {"gpt-5", true},          {"gpt-4.1", true},
        {"gpt-5.5-pro", true},        {"gpt-5.1-chat-latest", true}, {"gpt-5.3", false},
        {"gpt-5-mini", false},        {"gpt-5.1-codex", false}, {"GPT-5", false},
        {"gpt-5/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(openai_model_has_extended_cache(c.model), c.extended) << c.model;
}

} // namespace
} // namespace quarnel::ai
