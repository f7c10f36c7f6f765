// The git and gh runner: the fixed environment of each kind of run, what a child that cannot
// start reads, and the gone working directory.
#include "tools/git/process_runner.h"

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace quarnel::tools::git {
namespace {

namespace fs = std::filesystem;

// Sets variables of this process for one test and puts their old values back.
class EnvOverlay {
public:
    void set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvOverlay()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

bool env_has(const std::string& env, const std::string& entry)
{
    return ("\n" + env).find("\n" + entry + "\n") != std::string::npos;
}

bool env_names(const std::string& env, const std::string& name)
{
    return ("\n" + env).find("\n" + name + "=") != std::string::npos;
}

const std::vector<std::string> PRINT_ENV = {"-c", "env"};

TEST(GitProcessRunner, EachKindOfRunGetsItsFixedEnvironmentWithoutProviderKeys)
{
    quarnel::test::TempDir dir;
    // A fake git that writes its environment where the test reads it.
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    {
        std::ofstream git(bin / "git");
        git << "#!/bin/sh\nenv > \"" << (dir.path() / "fetch.env").string() << "\"\n";
    }
    fs::permissions(bin / "git", fs::perms::owner_all);
    EnvOverlay overlay;
    overlay.set("PATH", bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    overlay.set("ANTHROPIC_API_KEY", "sk-ant-secret");
    overlay.set("CURSOR_ACCESS_TOKEN", "cursor-secret");
    overlay.set("GIT_OPTIONAL_LOCKS", "1");
    overlay.set("GIT_EDITOR", "vi");

    const RunResult read = system_process_runner().run(dir.path(), "sh", PRINT_ENV);
    const RunResult change = system_process_runner().run_for_change(dir.path(), "sh", PRINT_ENV);
    const RunResult input = system_process_runner().run_with_input(dir.path(), "sh", PRINT_ENV, "");
    (void)system_process_runner().fetch(dir.path(), std::chrono::seconds(20));
    const std::string fetch = quarnel::test::read_file(dir.path() / "fetch.env");
    ASSERT_TRUE(read.ok && change.ok && input.ok) << read.err << change.err << input.err;
    ASSERT_FALSE(fetch.empty());

    const struct {
        const char* kind;
        const std::string& env;
        bool optional_locks;
        bool editors;
    } kinds[] = {
        {"read", read.out, true, false},
        {"change", change.out, false, true},
        {"input", input.out, true, false},
        {"fetch", fetch, true, true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        EXPECT_FALSE(env_names(k.env, "ANTHROPIC_API_KEY")) << k.env;
        EXPECT_FALSE(env_names(k.env, "CURSOR_ACCESS_TOKEN")) << k.env;
        for (const char* fixed : {"GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "PAGER=cat", "GH_PROMPT_DISABLED=1",
                                  "GH_NO_UPDATE_NOTIFIER=1", "NO_COLOR=1"})
            EXPECT_TRUE(env_has(k.env, fixed)) << fixed;
        EXPECT_EQ(env_has(k.env, "GIT_OPTIONAL_LOCKS=0"), k.optional_locks);
        if (!k.optional_locks) {
            EXPECT_FALSE(env_names(k.env, "GIT_OPTIONAL_LOCKS"));
        }
        if (k.editors) {
            for (const char* editor : {"GIT_EDITOR=true", "EDITOR=true", "VISUAL=true", "DEBIAN_FRONTEND=noninteractive"})
                EXPECT_TRUE(env_has(k.env, editor)) << editor;
        } else {
            EXPECT_TRUE(env_has(k.env, "GIT_EDITOR=vi")); // left as the person set it
        }
    }
}

TEST(GitProcessRunner, AChildThatCannotStartOrAGoneDirectorySaySo)
{
    quarnel::test::TempDir dir;
    const RunResult missing = system_process_runner().run(dir.path(), "quarnel-no-such-program", PRINT_ENV);
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.err.starts_with("quarnel-no-such-program did not start: ")) << missing.err;

    const fs::path gone = dir.path() / "gone";
    const RunResult moved = system_process_runner().run(gone, "sh", PRINT_ENV);
    EXPECT_FALSE(moved.ok);
    EXPECT_EQ(moved.err, "the working directory " + gone.string() + " is gone");
}

} // namespace
} // namespace quarnel::tools::git
