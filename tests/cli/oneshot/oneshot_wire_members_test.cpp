// What a chat-completions request carries for the connection it goes over, through the built
// program: the prompt-cache key where the provider takes one, cache breakpoints for a router's
// Anthropic models, the "@" before a Cloudflare model name; other connections get none of them.
#include "tests/cli/oneshot/oneshot_harness.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using quarnel::test::OneshotHome;
using quarnel::test::OneshotProvider;
using quarnel::test::ProgramOutput;
using quarnel::test::oneshot_python_reads;

TEST(OneshotWireMembers, AChatRequestCarriesWhatItsConnectionTakes)
{
    struct Case {
        std::string model;
        std::string key_variable;
        std::string read; // python over the request's body `b`
        std::string expected;
    };
    const std::string key = "bool(b.get('prompt_cache_key'))";
    const std::string marks = "'cache_control' in json.dumps(b['messages'])";
    const Case cases[] = {
        {"ultramarine-1@ultramarine", "ULTRAMARINE_API_KEY", key, "True"},
        {"some-model@abliteration", "ABLITERATION_API_KEY", key, "True"},
        {"deepseek-chat@deepseek", "DEEPSEEK_API_KEY", key, "False"},
        {"kimi-k2@moonshot", "MOONSHOT_API_KEY", key, "False"},
        {"anthropic/claude-sonnet-4-5@openrouter", "OPENROUTER_API_KEY", marks, "True"},
        {"anthropic/claude-sonnet-4-5@orcarouter", "ORCAROUTER_API_KEY", marks, "True"},
        {"anthropic/claude-sonnet-4-5@deepseek", "DEEPSEEK_API_KEY", marks, "False"},
        {"openai/gpt-5@openrouter", "OPENROUTER_API_KEY", marks, "False"},
        {"meta/llama-4@cloudflare", "CLOUDFLARE_API_TOKEN", "b['model']", "@meta/llama-4"},
        {"meta/llama-4@openrouter", "OPENROUTER_API_KEY", "b['model']", "meta/llama-4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        OneshotProvider server("chat", R"([{"text":"ok"}])");
        OneshotHome home;
        const std::map<std::string, std::string> env = {{c.key_variable, "sk-test"},
                                                        {"CLOUDFLARE_ACCOUNT_ID", "0123456789abcdef0123456789abcdef"}};
        const ProgramOutput run =
            home.quarnel({"-p", "hi", "--model", c.model, "--url", server.url("/v1/chat/completions")}, env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "ok\n");
        EXPECT_EQ(oneshot_python_reads(server.log(), "[str(" + c.read + ") for b in [l['body'] for l in lines]]"),
                  "['" + c.expected + "']\n");
    }
}

} // namespace
