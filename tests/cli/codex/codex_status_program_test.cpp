// `quarnel login codex/?` through the built program: the Codex sign-ins this program can use,
// one line each (the own home, drovik's profiles, codex-auth's accounts), then the count; nothing
// is run and nothing written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {
namespace {

void write_private(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(CodexStatusProgram, ListsTheHomeTheProfilesAndCodexAuthsAccounts)
{
    TempDir dir;
    const std::filesystem::path store = dir / ".subs" / "codex";
    write_private(dir / ".codex" / "auth.json", R"({"OPENAI_API_KEY":"sk-home","tokens":null})");
    write_private(store / "profiles.json", R"({"profiles":{"1":{"alias":"work"},"2":{"disabled":true}}})");
    write_private(store / "profiles" / "1" / "auth.json", R"({"OPENAI_API_KEY":"sk-work","tokens":null})");
    std::filesystem::create_directories(store / "profiles" / "2");
    write_private(dir / ".codex" / "accounts" / "registry.json",
                  R"({"accounts":[{"account_key":"k1","email":"ann@example.com","alias":"ann"}]})");

    ProgramRun run;
    run.args = {"login", "codex/?"};
    run.env = {{"HOME", dir.path().string()}, {"XDG_CONFIG_HOME", (dir / "config").string()}, {"QUARNEL_LANG", "en"}};
    run.unset = {"QUARNEL_CONFIG_DIR", "CODEX_HOME", "APPDATA", "USERPROFILE"};
    const ProgramOutput out = run_quarnel(run);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // codex-auth's account has no sign-in file of its own in this home.
    EXPECT_EQ(out.out, "codex  signed in\ncodex/work  signed in\ncodex/2 (held)  signed out\n"
                       "codex/ann (codex-auth)  signed out\n4 accounts, 2 signed out\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "config" / "quarnel" / "auth.json"));

    // Nothing signed in anywhere: the home's line says so.
    TempDir empty;
    run.env["HOME"] = empty.path().string();
    const ProgramOutput none = run_quarnel(run);
    EXPECT_EQ(none.exit_code, 0) << none.err;
    EXPECT_EQ(none.out, "codex  signed out\n1 account, 1 signed out\n");
}

} // namespace
} // namespace quarnel::test
