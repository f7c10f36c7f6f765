// Which program a copy goes through, over a scratch PATH of stand-in programs: the display's own
// copier when one is found, else none (the terminal's clipboard).
#include <gtest/gtest.h>

#include <fstream>

#include "keys/commands/copy_command.h"
#include "tests/support/temp_dir.h"

namespace quarnel::keys {
namespace {

namespace fs = std::filesystem;

void stand_in(const fs::path& dir, const std::string& name)
{
    fs::create_directories(dir);
    std::ofstream(dir / name) << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir / name, fs::perms::owner_all);
}

TEST(CopyProgram, TheDisplaysCopierFirstThenTheTerminalsClipboard)
{
    test::TempDir dir;
    const fs::path all = dir / "all";
    for (const char* name : {"wl-copy", "xclip", "xsel"})
        stand_in(all, name);
    const fs::path only_xsel = dir / "xsel";
    stand_in(only_xsel, "xsel");
    const fs::path none = dir / "none";
    fs::create_directories(none);
    const std::optional<std::string> set = "x";
    const std::optional<std::string> unset;
    const struct {
        std::optional<std::string> wayland;
        std::optional<std::string> display;
        fs::path path;
        std::optional<app::ClipboardCandidate> want;
    } cases[] = {
        {set, set, all, app::ClipboardCandidate{(all / "wl-copy").string(), {}}},
        {unset, set, all, app::ClipboardCandidate{(all / "xclip").string(), {"-selection", "clipboard"}}},
        {set, set, only_xsel, app::ClipboardCandidate{(only_xsel / "xsel").string(), {"-b"}}},
        // An empty variable is no display; without one, even found programs are not used.
        {std::string(), std::string(), all, std::nullopt},
        {unset, unset, all, std::nullopt},
        {set, set, none, std::nullopt},
    };
    for (const auto& row : cases) {
        const std::optional<app::ClipboardCandidate> got =
            copy_program_choose(row.wayland, row.display, "relative:" + row.path.string());
        ASSERT_EQ(got.has_value(), row.want.has_value()) << row.path;
        if (got) {
            EXPECT_EQ(got->program, row.want->program);
            EXPECT_EQ(got->args, row.want->args);
        }
    }
}

} // namespace
} // namespace quarnel::keys
