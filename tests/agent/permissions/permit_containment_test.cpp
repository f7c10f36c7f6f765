/*
 * Checks which path arguments count as staying inside a project directory, against a real tree
 * with symlinks on disk. The fixture builds the project next to an outside directory, so one ".."
 * from the root is enough to leave it. The tests go from shell arguments through PowerShell and
 * drive paths to visible files, and end with the factories that bind directories first and return
 * a predicate to be called with the argument.
 */
#include "agent/permissions/containment.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

class Containment : public ::testing::Test {
protected:
    // Two links are planted: "escape" leads out of the root, while "link.py" points at a file
    // within it. They let the tests tell a link that leaves from one that is refused just for
    // being a link.
    Containment()
    {
        root = tmp.path() / "proj";
        fs::create_directories(root / "src");
        fs::create_directories(root / "scripts");
        fs::create_directories(root / ".github");
        fs::create_directories(root / "src" / ".hidden");
        fs::create_directories(tmp.path() / "outside");
        std::ofstream(root / "scripts" / "build.py") << "x";
        std::ofstream(root / ".github" / "x.sh") << "x";
        std::ofstream(root / "src" / ".hidden" / "run.py") << "x";
        std::ofstream(tmp.path() / "outside" / "secret") << "x";
        fs::create_symlink(tmp.path() / "outside", root / "escape");
        fs::create_symlink(root / "scripts" / "build.py", root / "link.py");
    }
    quarnel::test::TempDir tmp;
    fs::path root;
};

TEST_F(Containment, ArgumentsAndOptionValues)
{
    // Home is the parent of the root, so "~/proj/src" expands to a path inside and "~/outside" to
    // one beside it.
    const std::optional<fs::path> home = tmp.path();
    EXPECT_TRUE(arg_path_inside("src/a.txt", root, root, home));
    EXPECT_TRUE(arg_path_inside("src/new/file.txt", root, root, home));
    // The directory src/new does not exist, yet the dots still count: two steps down and three up
    // end at x beside the root.
    EXPECT_FALSE(arg_path_inside("src/new/../../../x", root, root, home));
    EXPECT_FALSE(arg_path_inside("--output=../x", root, root, home));
    // The value glued to a short option is examined like the one after "=", while a bare "--color"
    // carries no path and passes.
    EXPECT_FALSE(arg_path_inside("-o../x", root, root, home));
    EXPECT_TRUE(arg_path_inside("--color", root, root, home));
    EXPECT_FALSE(arg_path_inside("escape/secret", root, root, home));
    EXPECT_FALSE(arg_path_inside("escape", root, root, home));
    // Variables are refused unexpanded, even though a home directory is supplied here.
    EXPECT_FALSE(arg_path_inside("$HOME/x", root, root, home));
    EXPECT_TRUE(arg_path_inside("~/proj/src", root, root, home));
    EXPECT_FALSE(arg_path_inside("~/outside", root, root, home));
    EXPECT_FALSE(arg_path_inside("~bob/x", root, root, home));
    // A root that is gone holds nothing.
    EXPECT_FALSE(arg_path_inside("a", tmp.path() / "gone", tmp.path() / "gone", home));
}

TEST_F(Containment, PowerShellAndDrivePaths)
{
    // Drive-like prefixes, network shares, variables and a tilde anywhere but in a leading "~/"
    // are refused. A bare "~" would be the root's parent.
    for (std::string_view bad : {"", "env:Path", "\\\\server\\docs\\x", "//server/x", "$HOME\\x", "a~b", "x/~/y", "~"})
        EXPECT_FALSE(ps_path_inside(bad, root, root, std::nullopt, tmp.path())) << bad;
    EXPECT_TRUE(ps_path_inside("src\\a.txt", root, root, std::nullopt, tmp.path()));
    EXPECT_TRUE(ps_path_inside("~/proj/src", root, root, std::nullopt, tmp.path()));
    EXPECT_FALSE(ps_path_inside("~/outside", root, root, std::nullopt, tmp.path()));
    // Drive paths are compared as text without regard to case, so no such drive has to exist.
    EXPECT_TRUE(drive_path_inside("C:\\Work\\Proj\\src", "c:\\work\\proj"));
    EXPECT_FALSE(drive_path_inside("C:\\Work\\Proj\\..\\other", "c:\\work\\proj"));
    // Climbing above the drive root gives no components at all, so such a path is not inside even
    // "c:\".
    EXPECT_FALSE(drive_path_components("C:/.."));
    EXPECT_FALSE(drive_path_inside("C:\\..", "c:\\"));
}

TEST_F(Containment, VisibleFiles)
{
    EXPECT_TRUE(visible_file_inside("scripts/build.py", root));
    // "link.py" fails although its target is an acceptable file in the root: the link itself is
    // what disqualifies it.
    for (std::string_view not_visible : {"src", ".github/x.sh", "src/.hidden/run.py", "link.py", "../outside/secret",
                                         "escape/secret", "missing.py"})
        EXPECT_FALSE(visible_file_inside(not_visible, root)) << not_visible;
}

TEST_F(Containment, Predicates)
{
    const fs::path temp = tmp.path() / "outside";
    EXPECT_TRUE(temp_write_allowed(true, temp, temp)("out.txt"));
    EXPECT_FALSE(temp_write_allowed(false, temp, temp)("out.txt"));
    EXPECT_FALSE(temp_write_allowed(true, temp, temp)("-x"));
    EXPECT_FALSE(temp_write_allowed(true, temp, temp)("~/x"));
    EXPECT_FALSE(temp_write_allowed(true, std::nullopt, temp)("out.txt"));
    // The path resolves to the secret file in the temp directory, which is readable in addition to
    // the root. The next line drops that directory and the same argument fails.
    EXPECT_TRUE(readable_arg(root, root, std::nullopt, temp)("../outside/secret"));
    EXPECT_FALSE(readable_arg(root, root, std::nullopt, std::nullopt)("../outside/secret"));
    EXPECT_TRUE(input_file_ok(root)("scripts/build.py"));
    EXPECT_TRUE(listing_arg_ok(root, tmp.path(), std::nullopt)("../outside"));
    EXPECT_FALSE(never("anything"));
}

} // namespace
} // namespace quarnel::agent
