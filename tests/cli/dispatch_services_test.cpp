/*
 * Checks small services from several parts of the program, mostly through tables of inputs and
 * expected results. They cover address checks, provider error texts, session directories and
 * journals, the parent process check, removal of keys from a child's environment, and the JSON of
 * usage figures. The tests call the functions directly; those that need files use a temporary
 * directory, and the parent check gets its variables from an injected environment.
 */
#include "ai/http/url_check.h"
#include "session/run/modes.h"
#include "session/oneshot/task_parent.h"
#include "state/fs/path_key.h"
#include "agent/goals/goal_json.h"
#include "state/fs/session_dir.h"
#include "agent/journal/signature.h"
#include "lean/audit_select.h"
#include "accounts/credentials/scrub_env.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace quarnel {
namespace {

TEST(DispatchServices, SecureOrLoopbackAddresses)
{
    struct Case {
        std::string_view url;
        bool ok;
    };
    // For plain http the whole host must be a loopback name, so "127.0.0.1.nip.io" fails although
    // it begins like one, and a private address is not enough. The host is what follows "@": a
    // user part before it does not count. An https address still needs a host.
    const Case cases[] = {
        {"https://example.com/feed", true},   {"HTTPS://example.com", true},
        {"http://localhost:8080/x", true},    {"http://127.0.0.1/", true},
        {"http://[::1]:9000/", true},         {"http://LOCALHOST", true},
        {"http://example.com", false},        {"http://localhost.evil.com/", false},
        {"http://127.0.0.1.nip.io/", false},  {"http://10.0.0.1/", false},
        {"ftp://localhost/", false},          {"https://", false},
        {"localhost", false},                 {"", false},
        {"http://evil.com@localhost/", true}, {"http://localhost@evil.com/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ai::http::url_is_secure_or_loopback(c.url), c.ok) << c.url;
}

TEST(DispatchServices, ProvidersOwnWordsInAnErrorText)
{
    struct Case {
        std::string_view text;
        std::string_view message;
    };
    // The body may follow other text. The words come from error.message, from error when it is a
    // string, or from a top-level message; with none of these, or with no valid JSON, the whole
    // text comes back unchanged.
    const Case cases[] = {
        {R"(HTTP 401: {"error":{"message":"invalid key","type":"auth"}})", "invalid key"},
        {R"({"error":"quota exceeded"})", "quota exceeded"},
        {R"(429 {"message":"slow down"})", "slow down"},
        {R"(failed: {"detail":"x"})", R"(failed: {"detail":"x"})"},
        {"connection reset", "connection reset"},
        {"{{{ not json", "{{{ not json"},
        // Lines the program put after the body stay with the provider's words.
        {"the provider answered 400: {\"error\":{\"message\":\"too long\"}} \nsee /compact\nor /model",
         "too long\nsee /compact\nor /model"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(agent::goal_provider_error_text(c.text), c.message) << c.text;
}

TEST(DispatchServices, ProjectSessionDirectoryIsKeyedByTheNormalisedPath)
{
    // Case, a trailing slash and a doubled slash do not change the key, so the different spellings
    // of one project share a directory. Its name is 16 characters long.
    const auto dir = state::session_dir_for_project("/data/quarnel", "/Home/Me/Project/");
    EXPECT_EQ(dir, std::filesystem::path("/data/quarnel/sessions") / state::lock_name_for_key("/home/me/project"));
    EXPECT_EQ(dir.filename().string().size(), 16u);
    EXPECT_EQ(dir, state::session_dir_for_project("/data/quarnel", "/home/me//project"));
}

TEST(DispatchServices, JournalPickedByNameOrItsStart)
{
    quarnel::test::TempDir dir;
    for (const char* name : {"b-2.jsonl", "a-1.jsonl", "a-10.jsonl", "abc.idx", "abc.lock"})
        std::ofstream(dir / name) << "{}\n";
    // The name fits the start "a-d" and the extension, but a directory is not a journal, so that
    // case finds nothing.
    std::filesystem::create_directories(dir / "a-dir.jsonl");
    struct Case {
        std::string_view name;
        std::optional<std::string> picked;
    };
    // When several names fit, the first in byte order is expected: "a-" gives a-1.jsonl before
    // a-10.jsonl, because "." sorts before "0". An empty start fits all journals, and "abc" has
    // files but none ending in .jsonl.
    const Case cases[] = {
        {"a-1", "a-1.jsonl"}, {"a-", "a-1.jsonl"}, {"b", "b-2.jsonl"}, {"abc", std::nullopt},
        {"a-d", std::nullopt}, {"c", std::nullopt}, {"", "a-1.jsonl"},
    };
    for (const Case& c : cases) {
        const auto picked = lean::lean_audit_select_sessions(dir.path(), c.name);
        EXPECT_EQ(picked ? std::optional<std::string>(picked->filename().string()) : std::nullopt, c.picked) << c.name;
    }
    EXPECT_FALSE(lean::lean_audit_select_sessions(dir / "missing", "a"));
}

TEST(DispatchServices, TaskParentIsConfirmedOnlyForTheRealParent)
{
    // The function compares with the parent of the process that calls it, which here is the test
    // program.
    const uint32_t parent = static_cast<uint32_t>(getppid());
    struct Case {
        std::optional<std::string> value;
        std::pair<bool, uint32_t> result;
    };
    // A value that is no number, or that does not fit 32 bits such as 4294967296, gives 0. A valid
    // number of another process is returned but not confirmed, so a caller must look at the flag
    // as well as the number.
    const Case cases[] = {
        {std::nullopt, {false, 0}},
        {"", {false, 0}},
        {"+", {false, 0}},
        {"-5", {false, 0}},
        {"12x", {false, 0}},
        {"4294967296", {false, 0}},
        {std::to_string(parent), {true, parent}},
        {"+" + std::to_string(parent), {true, parent}},
        {std::to_string(parent + 1), {false, parent + 1}},
    };
    for (const Case& c : cases) {
        state::InjectedEnv::Vars vars;
        if (c.value)
            vars.emplace("QUARNEL_TASK_PARENT", *c.value);
        EXPECT_EQ(session::env_pid_is_parent(state::InjectedEnv(vars), "QUARNEL_TASK_PARENT"), c.result)
            << c.value.value_or("(unset)");
    }
}

TEST(DispatchServices, ProviderKeysLeaveTheChildsEnvironment)
{
    // This name is removed below because it was registered first; the call has to come before the
    // scrub.
    accounts::credential_env_register("MY_CUSTOM_KEY");
    std::vector<std::string> env = {"PATH=/bin", "OPENAI_API_KEY=a", "DEEPSEEK_API_KEY=b", "MY_CUSTOM_KEY=c",
                                    "HOME=/h", "ANTHROPIC_API_KEY=d", "NOEQUALS"};
    // A name in this list stays even though it is a provider key.
    const std::string_view keep[] = {"ANTHROPIC_API_KEY"};
    accounts::command_scrub_credential_env(env, keep);
    // The remaining entries keep their order, and one without "=" is left alone.
    EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "HOME=/h", "ANTHROPIC_API_KEY=d", "NOEQUALS"}));
}

TEST(DispatchServices, UsageObjectsAndTurnStatistics)
{
    struct Case {
        ai::Usage usage;
        std::string_view json;
    };
    // "in" and "out" are written even when zero, the other counts only when set. Web searches with
    // no cost mark the cost as partial, since the price of the searches is then unknown.
    const Case cases[] = {
        {{}, R"({"in":0,"out":0})"},
        {{.input = 1, .output = 2, .cache_read = 3, .web_search_requests = 2, .cost = 9}, R"({"in":1,"out":2,"cr":3,"ws":2,"cost":9})"},
        {{.web_search_requests = 2}, R"({"in":0,"out":0,"ws":2,"cost_partial":true})"},
        {{.cost = 1, .cost_partial = true}, R"({"in":0,"out":0,"cost":1,"cost_partial":true})"},
        // A one-hour cache write keeps its own count beside the whole cache write.
        {{.input = 40, .output = 1, .cache_write = 30, .cache_write_1h = 20, .web_search_requests = 1, .cost = 5},
         R"({"in":40,"out":1,"cw":30,"cw1h":20,"ws":1,"cost":5})"},
    };
    for (const Case& c : cases) {
        // The buffer grows with each write, so every case needs a fresh writer.
        json::JsonWriter w;
        agent::write_usage_object(c.usage, w);
        EXPECT_EQ(w.buffer, c.json);
    }
    agent::TurnSignature task{.subject = agent::SignatureSubject::Task, .task_id = "t1"};
    json::JsonWriter w;
    agent::write_usage_json(task, w);
    // Unlike write_usage_object, this writes members without braces around them; the caller
    // supplies the object.
    EXPECT_EQ(w.buffer, R"("of":"task","id":"t1","by":[],"ms":0,"input":0,"output":0)");
}

} // namespace
} // namespace quarnel
