// The OpenAI Responses body of an assembled request: a prompt made by the full persona composition
// goes out split into its stable head (the instructions) and its session-specific tail (the
// developer message that opens the input), read back with Python's json module.
#include "agent/dialect_turn.h"
#include "agent/request_body.h"
#include "agent/request_parts.h"
#include "agent/request_prepare.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

constexpr ai::WireDialect BODY_RESPONSES = ai::WireDialect::OpenAiResponses;

// What Python reads of a Responses body: the instructions (null when absent), then per input item
// its role and its first text part, one JSON value per line.
std::vector<std::string> python_reading(const std::string& body)
{
    const auto read = quarnel::test::run_python("import json,sys\n"
                                       "d=json.loads(sys.stdin.read())\n"
                                       "print(json.dumps(d.get('instructions')))\n"
                                       "for item in d['input']:\n"
                                       "    print(json.dumps([item['role'], item['content'][0]['text']]))\n",
                                       body);
    EXPECT_EQ(read.exit_code, 0) << read.err << "\n" << body;
    return quarnel::test::output_lines(read.out);
}

std::string body_json_text(std::string_view text)
{
    const auto read = quarnel::test::run_python("import json,sys\nprint(json.dumps(sys.stdin.read()))", std::string(text));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return quarnel::test::output_lines(read.out).at(0);
}

TEST(RequestBody, ResponsesBodyOfAComposedPromptCarriesHeadAndTailApart)
{
    const std::string prompt = "Stable rules.\n\n# Skills\n\n- a (b)";
    TurnModel model{.name = "gpt-6.2-mini", .system_prompt = prompt, .default_output_limit = 1000};
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hello"}}}};
    std::optional<uint32_t> lowered;
    const RequestPrepareInputs in{.account = "openai/me", .dialect = ai::WireDialect::OpenAiResponses};
    RequestAssemblyState state;
    state.overlay.execution_overlay = true;
    const PreparedRequest prepared = request_prepare(state, model, in, lowered);
    ASSERT_EQ(prepared.system_split, std::string_view("Stable rules.").size());

    const std::optional<std::string> body =
        request_body_write(request_parts_of(prepared, model, in.account, history, nullptr), BODY_RESPONSES)
            .transform([](WrittenBody written) { return std::move(written.body); });
    ASSERT_TRUE(body);
    // The tail: everything after the head's closing blank line, the execution contract included.
    const std::string tail = prepared.system_prompt.substr(*prepared.system_split + 2);
    EXPECT_TRUE(tail.starts_with("# Skills\n\n- a (b)\n\n"));
    EXPECT_TRUE(tail.ends_with(EXECUTION_CONTRACT));
    EXPECT_EQ(python_reading(*body), (std::vector<std::string>{
                                         body_json_text("Stable rules."),
                                         "[\"developer\", " + body_json_text(tail) + "]",
                                         "[\"user\", \"hello\"]",
                                     }));
}

TEST(RequestBody, ResponsesBodyTakesThePromptWholeWithoutAUsableSplit)
{
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    struct Case {
        const char* what;
        std::string prompt;
        std::optional<size_t> split;
    };
    const Case cases[] = {
        {"no split and no volatile section", "Rules.\n\nMore rules.", std::nullopt},
        {"split at the end", "Rules.", 6},
        {"split past the end", "Rules.", 40},
        // A tail that does not open with a blank line would be dropped by a split write.
        {"tail without a blank line", "Duties first.\nContract.", 0},
    };
    for (const Case& c : cases) {
        RequestParts parts;
        parts.model = "gpt-6.2-mini";
        parts.provider = "openai";
        parts.system_prompt = c.prompt;
        parts.system_split = c.split;
        parts.history = history;
        const std::optional<std::string> body = request_body_write(parts, BODY_RESPONSES).transform(
            [](WrittenBody written) { return std::move(written.body); });
        ASSERT_TRUE(body) << c.what;
        EXPECT_EQ(python_reading(*body), (std::vector<std::string>{body_json_text(c.prompt), "[\"user\", \"hi\"]"}))
            << c.what;
    }
}

// A prompt whose composer reported no head is cut where the prompt's own volatile sections begin,
// for the two providers that take a developer message; any other provider gets it whole.
TEST(RequestBody, ResponsesBodyWithoutAReportedSplitCutsBeforeTheVolatileSections)
{
    const std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"hi"}}}};
    struct Case {
        const char* provider;
        std::string prompt;
        std::vector<std::string> reading;
    };
    const std::string env = "Rules.\n\n<env>\nWorking directory: /w\n</env>";
    const Case cases[] = {
        {"openai", env, {"\"Rules.\"", "[\"developer\", \"<env>\\nWorking directory: /w\\n</env>\"]", "[\"user\", \"hi\"]"}},
        {"codex", "Rules.\n\n# Skills\n\n- a", {"\"Rules.\"", "[\"developer\", \"# Skills\\n\\n- a\"]", "[\"user\", \"hi\"]"}},
        {"xai", env, {body_json_text(env), "[\"user\", \"hi\"]"}},
    };
    for (const Case& c : cases) {
        RequestParts parts;
        parts.model = "gpt-6.2-mini";
        parts.provider = c.provider;
        parts.system_prompt = c.prompt;
        parts.history = history;
        const std::optional<std::string> body = request_body_write(parts, BODY_RESPONSES).transform(
            [](WrittenBody written) { return std::move(written.body); });
        ASSERT_TRUE(body) << c.provider;
        EXPECT_EQ(python_reading(*body), c.reading) << c.provider;
    }
}

} // namespace
} // namespace quarnel::agent
