#include "tests/support/run_program.h"
#include "tools/shell/spawner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace quarnel;
using namespace quarnel::tools;

namespace {

constexpr size_t SPAWNER_TEST_PROLOGUE = 250;
constexpr size_t SPAWNER_TEST_EPILOGUE = 111;

// Python decodes -EncodedCommand's value as PowerShell would: Base64, then UTF-16LE.
std::string spawner_test_decode(const std::string& encoded)
{
    const auto run = quarnel::test::run_python(
        "import base64,sys\nsys.stdout.write(base64.b64decode(sys.stdin.read()).decode('utf-16-le'))", encoded);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

bool spawner_test_has(const std::vector<std::string>& env, const std::string& entry)
{
    return std::find(env.begin(), env.end(), entry) != env.end();
}

bool spawner_test_names(const std::vector<std::string>& env, const std::string& name)
{
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name + "="); });
}

} // namespace

TEST(ShellSpawner, PosixCommandsGoAfterDashC)
{
    const ShellInvocation invocation = shell_invocation(false, "echo 'a b'");
    EXPECT_EQ(invocation.args, (std::vector<std::string>{"-c", "echo 'a b'"}));
    EXPECT_FALSE(invocation.stdin_script);
}

TEST(ShellSpawner, ShortPowerShellScriptsTravelEncodedLongOnesOnStandardInput)
{
    const std::vector<std::string> fixed = {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                            "Bypass", "-OutputFormat", "Text"};
    const std::string fits(8081 - SPAWNER_TEST_PROLOGUE, 'x');
    const ShellInvocation short_one = shell_invocation(true, fits);
    ASSERT_EQ(short_one.args.size(), fixed.size() + 2);
    EXPECT_TRUE(std::equal(fixed.begin(), fixed.end(), short_one.args.begin()));
    EXPECT_EQ(short_one.args[7], "-EncodedCommand");
    EXPECT_FALSE(short_one.stdin_script);
    const std::string script = spawner_test_decode(short_one.args[8]);
    EXPECT_EQ(script.size(), 8081 + SPAWNER_TEST_EPILOGUE);
    EXPECT_TRUE(script.starts_with("[Console]::InputEncoding = [Console]::OutputEncoding"));
    EXPECT_NE(script.find("\n" + fits + "\nif (-not $?) {"), std::string::npos);

    const ShellInvocation long_one = shell_invocation(true, fits + "y");
    ASSERT_EQ(long_one.args.size(), fixed.size() + 2);
    EXPECT_EQ(long_one.args[7], "-Command");
    EXPECT_EQ(long_one.args[8], "-");
    ASSERT_TRUE(long_one.stdin_script);
    EXPECT_EQ(long_one.stdin_script->size(), SPAWNER_TEST_PROLOGUE + fits.size() + 1 + SPAWNER_TEST_EPILOGUE);
}

TEST(ShellSpawner, CharactersBeyondTheBasicPlaneBecomeSurrogatePairs)
{
    const ShellInvocation invocation = shell_invocation(true, "echo \xF0\x9F\x98\x80 й");
    const std::string script = spawner_test_decode(invocation.args[8]);
    EXPECT_NE(script.find("echo \xF0\x9F\x98\x80 й"), std::string::npos);
}

TEST(ShellSpawner, PowerShellChildrenGetEmptyPagersAndNoEditorVariables)
{
    ::unsetenv("EDITOR");
    ::unsetenv("VISUAL");
    const auto env = shell_child_environment(true, {}, std::nullopt);
    EXPECT_TRUE(spawner_test_has(env, "PAGER="));
    EXPECT_TRUE(spawner_test_has(env, "GIT_PAGER="));
    EXPECT_TRUE(spawner_test_has(env, "GIT_EDITOR=true"));
    EXPECT_TRUE(spawner_test_has(env, "GIT_TERMINAL_PROMPT=0"));
    EXPECT_TRUE(spawner_test_has(env, "DEBIAN_FRONTEND=noninteractive"));
    EXPECT_FALSE(spawner_test_names(env, "EDITOR"));
    EXPECT_FALSE(spawner_test_names(env, "VISUAL"));
}

TEST(ShellSpawner, ProviderKeysAreRemovedEvenWhenTheSettingsSetThem)
{
    ::setenv("ANTHROPIC_API_KEY", "sk-secret", 1);
    shell_env_overlay_set({}, {{"OPENAI_API_KEY", "sk-other"}, {"KEEP_ME", "1"}});
    const auto env = shell_child_environment(false, {}, std::nullopt);
    shell_env_overlay_set({}, {});
    ::unsetenv("ANTHROPIC_API_KEY");
    EXPECT_FALSE(spawner_test_names(env, "ANTHROPIC_API_KEY"));
    EXPECT_FALSE(spawner_test_names(env, "OPENAI_API_KEY"));
    EXPECT_TRUE(spawner_test_has(env, "KEEP_ME=1"));
}

TEST(ShellSpawner, TheSessionIdReachesChildrenUnlessTheProgramHadOne)
{
    const char* outer = std::getenv("QUARNEL_SESSION");
    const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
    ::unsetenv("QUARNEL_SESSION");
    session_export_env("sess-1");
    EXPECT_EQ(session_id_for_children(), "sess-1");
    EXPECT_TRUE(spawner_test_has(shell_child_environment(false, {}, std::nullopt), "QUARNEL_SESSION=sess-1"));
    ::setenv("QUARNEL_SESSION", "outer", 1);
    session_export_env("sess-2"); // children inherit the program's own
    EXPECT_EQ(session_id_for_children(), "sess-1");
    session_export_env("");
    if (saved)
        ::setenv("QUARNEL_SESSION", saved->c_str(), 1);
    else
        ::unsetenv("QUARNEL_SESSION");
}

TEST(ShellSpawner, AnOverlayPathEntryThatCannotBeJoinedKeepsTheInheritedPath)
{
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    shell_env_overlay_set({"/odd:dir"}, {});
    const auto env = shell_child_environment(false, {}, std::nullopt);
    shell_env_overlay_set({}, {});
    EXPECT_TRUE(spawner_test_has(env, std::string("PATH=") + path));
}
