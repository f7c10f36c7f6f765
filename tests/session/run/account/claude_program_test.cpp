// Whether the claude program is to be found, without starting it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/claude/home.h"
#include "tests/session/run/account/account_fixture.h"

namespace {

using namespace quarnel;

// A home with a bin directory holding an executable "claude", and optionally a settings.toml.
class ClaudeProgramHome {
public:
    ClaudeProgramHome()
    {
        std::filesystem::create_directories(bin());
        std::ofstream(bin() / "claude") << "#!/bin/sh\n";
        std::filesystem::permissions(bin() / "claude", std::filesystem::perms::owner_all);
        home.vars["HOME"] = home.dir.path().string();
    }

    std::filesystem::path bin() const { return home.dir.path() / "bin"; }

    void configure(std::string_view program) const
    {
        std::filesystem::create_directories(home.config_dir());
        std::ofstream(home.config_dir() + "/settings.toml") << "claude_code_program = \"" << program << "\"\n";
    }

    bool locate() const { return accounts::claude_program_locate(home.env_source()); }

    test::AccountHome home;
};

TEST(ClaudeProgramLocate, VariableSettingAndPathInThatOrder)
{
    {
        ClaudeProgramHome h;
        h.home.vars["QUARNEL_CLAUDE"] = ""; // set, even empty, is the answer
        EXPECT_TRUE(h.locate());
    }
    {
        ClaudeProgramHome h;
        EXPECT_FALSE(h.locate()) << "no setting and no PATH";
        h.home.vars["PATH"] = "/nonexistent:" + h.bin().string();
        EXPECT_TRUE(h.locate());
        h.home.vars["PATH"] = "/nonexistent";
        EXPECT_FALSE(h.locate());
    }
    {
        // A setting that names a directory is not the program, whatever PATH holds.
        ClaudeProgramHome h;
        h.home.vars["PATH"] = h.bin().string();
        h.configure(h.bin().string());
        EXPECT_FALSE(h.locate());
    }
    {
        ClaudeProgramHome h;
        h.configure("~/bin/claude");
        EXPECT_TRUE(h.locate());
        h.configure("~/bin/missing");
        EXPECT_FALSE(h.locate());
    }
    {
        // Links are followed to the file they name.
        ClaudeProgramHome h;
        std::filesystem::create_symlink(h.bin() / "claude", h.home.dir.path() / "link");
        h.configure((h.home.dir.path() / "link").string());
        EXPECT_TRUE(h.locate());
        std::filesystem::create_directory_symlink(h.bin(), h.home.dir.path() / "dirlink");
        h.configure((h.home.dir.path() / "dirlink").string());
        EXPECT_FALSE(h.locate());
    }
}

} // namespace
