// The other installation an import takes from unasked: only inside WSL, the Windows side's
// %APPDATA%\quarnel when exactly one user profile holds one (read under a scratch root).
#include "accounts/credentials/config_import.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace quarnel::accounts {
namespace other_installation_cases {

void write(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

constexpr std::string_view WSL_RELEASE = "5.15.153.1-microsoft-standard-WSL2\n";

std::filesystem::path profile_dir(const std::filesystem::path& drive, std::string_view user)
{
    return drive / "Users" / std::string(user) / "AppData" / "Roaming" / "quarnel";
}

TEST(OtherInstallation, InsideWslTheOneWindowsProfileWithAnInstallationIsFound)
{
    const test::TempDir root;
    write(root / "proc/sys/kernel/osrelease", WSL_RELEASE);
    write(profile_dir(root / "mnt/c", "ann") / "auth.json", "{}");
    // Profiles without an installation, and the shared ones, do not count.
    std::filesystem::create_directories(root / "mnt/c/Users/bob/AppData/Roaming");
    write(profile_dir(root / "mnt/c", "Public") / "auth.json", "{}");
    const std::optional<OtherInstallation> found = other_installation_find(root.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dir, profile_dir(root / "mnt/c", "ann"));
    EXPECT_EQ(found->name, "Windows");
    EXPECT_TRUE(running_inside_wsl(root.path()));
}

TEST(OtherInstallation, TheDriveIsWhereTheMountTableSaysCIsMounted)
{
    const test::TempDir root;
    write(root / "proc/sys/kernel/osrelease", WSL_RELEASE);
    write(root / "proc/self/mounts", "/dev/sdc / ext4 rw 0 0\n"
                                     "drvfs /win/c 9p rw,noatime,aname=drvfs;path=C:\\;uid=1000 0 0\n");
    write(profile_dir(root / "win/c", "ann") / "settings.toml", "");
    // A stray installation under the usual place is not the drive's.
    write(profile_dir(root / "mnt/c", "other") / "auth.json", "{}");
    const std::optional<OtherInstallation> found = other_installation_find(root.path());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dir, profile_dir(root / "win/c", "ann"));
}

TEST(OtherInstallation, NoneOutsideWslNoneWithoutFilesNoneWhenSeveralProfilesHoldOne)
{
    {
        // A plain Linux kernel: no other side, whatever the disk holds.
        const test::TempDir root;
        write(root / "proc/sys/kernel/osrelease", "6.8.0-45-generic\n");
        write(profile_dir(root / "mnt/c", "ann") / "auth.json", "{}");
        EXPECT_FALSE(other_installation_find(root.path()));
        EXPECT_FALSE(running_inside_wsl(root.path()));
    }
    {
        const test::TempDir root;
        write(root / "proc/sys/kernel/osrelease", WSL_RELEASE);
        std::filesystem::create_directories(profile_dir(root / "mnt/c", "ann"));
        EXPECT_FALSE(other_installation_find(root.path())) << "a folder without the import's files";
    }
    {
        // Whose profile is the person's own is theirs to say: `quarnel auth import DIR`.
        const test::TempDir root;
        write(root / "proc/sys/kernel/osrelease", WSL_RELEASE);
        write(profile_dir(root / "mnt/c", "ann") / "auth.json", "{}");
        write(profile_dir(root / "mnt/c", "bob") / "models.toml", "");
        EXPECT_FALSE(other_installation_find(root.path()));
    }
}

} // namespace other_installation_cases
} // namespace quarnel::accounts
