// The install receipt written and read back (quotes and backslashes, an empty channel, a second
// write), the reader's rules on a hand-made file, and the questions of whether the running
// program is the managed command.
#include "agent/update/install_receipt.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Puts a hand-made receipt where the reader looks. The directory is created first, since a stream
// does not make it, and binary mode keeps carriage returns as written.
void write_receipt(const fs::path& data, const std::string& text)
{
    fs::create_directories(update_dir(data));
    std::ofstream(update_dir(data) / "receipt", std::ios::binary) << text;
}

TEST(InstallReceipt, WrittenAndReadBackWithQuotesAndBackslashes)
{
    test::TempDir data;
    const fs::path link = "C:\\Tools\\my \"q\"\\quarnel.exe";
    ASSERT_TRUE(install_receipt_write(link, data.path(), {"", "site"}));
    const std::string text = test::read_file(update_dir(data.path()) / "receipt");
    // The comparison stops before the time, which differs from run to run. In the file a backslash
    // is doubled and a quote gets a backslash, so `my "q"\` becomes `my \"q\"\\`; the C++ literal
    // escapes that once more.
    EXPECT_EQ(text.substr(0, text.find("installed_at")),
              "# quarnel: who installed the command\n"
              "link = \"C:\\\\Tools\\\\my \\\"q\\\"\\\\quarnel.exe\"\nchannel = \"\"\nsource = \"site\"\n");
    const std::optional<InstallReceipt> receipt = install_receipt_read(data.path());
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->link, link);
    EXPECT_EQ(receipt->channel, "");
    EXPECT_EQ(receipt->source, "site");
    EXPECT_GT(receipt->installed_at, 0u);

    ASSERT_TRUE(install_receipt_write("/usr/bin/quarnel.exe", data.path(), {"nightly", "site"}));
    EXPECT_EQ(install_receipt_read(data.path())->link, "/usr/bin/quarnel.exe");
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(update_dir(data.path())))
        ++files;
    EXPECT_EQ(files, 1u) << "no temporary file stays beside the receipt";
}

TEST(InstallReceipt, ReaderRules)
{
    // Values may be bare or quoted, and blanks and a carriage return around them are dropped. A
    // link that is absent or empty means no receipt at all. Of two lines with one key the last
    // counts, so `a` then `b` gives `b`, and a line without an equals sign is skipped. A lone
    // quote is not a quoted text and stays as the value. A time that is not a whole number gives
    // 0, as `17x` and `+` do, while `+12` gives 12.
    struct Case {
        std::string text;
        std::optional<std::string> link;
        std::string channel;
        uint64_t installed_at;
    } cases[] = {
        {"link = \"C:\\\\Tools\\\\quarnel.exe\"\nchannel = nightly\ninstalled_at = 17x\n", "C:\\Tools\\quarnel.exe",
         "nightly", 0},
        {"link = \"\"\n", std::nullopt, "", 0},
        {"channel = \"x\"\n", std::nullopt, "", 0},
        {"link = \"\n", "\"", "", 0},
        {"link = \"a\\\"b\"\r\ninstalled_at = +12\r\n", "a\"b", "", 12},
        {"link = a\nlink = b\ninstalled_at = +\n", "b", "", 0},
        {"no equals sign\n  link=  spaced  \n", "spaced", "", 0},
    };
    for (const Case& c : cases) {
        test::TempDir data;
        write_receipt(data.path(), c.text);
        const std::optional<InstallReceipt> receipt = install_receipt_read(data.path());
        // Asserted first, so that a receipt found below this point has an expected link to
        // dereference.
        ASSERT_EQ(receipt.has_value(), c.link.has_value()) << c.text;
        if (!receipt)
            continue;
        EXPECT_EQ(receipt->link.string(), *c.link) << c.text;
        EXPECT_EQ(receipt->channel, c.channel) << c.text;
        EXPECT_EQ(receipt->installed_at, c.installed_at) << c.text;
    }
}

TEST(InstallReceipt, CommandPathsAlongPathAndSamePath)
{
    test::TempDir dir;
    fs::create_directories(dir / "a" / "quarnel.exe"); // a directory of that name is passed over
    fs::create_directories(dir / "b");
    std::ofstream(dir / "b" / "quarnel.exe") << "x";
    const std::string path_list = (dir / "a").string() + ":" + (dir / "b").string();
    EXPECT_EQ(resolve_command_path("quarnel.exe", path_list, std::nullopt), dir / "b" / "quarnel.exe");
    EXPECT_FALSE(resolve_command_path("quarnel", path_list, std::nullopt)) << "no extension is added";
    EXPECT_FALSE(resolve_command_path("quarnel.exe", std::nullopt, std::nullopt));
    // A name with a slash is not searched along the path list but taken from the working directory
    // given last, so it fails without one.
    EXPECT_EQ(resolve_command_path("b/quarnel.exe", std::nullopt, dir.path()), dir / "b" / "quarnel.exe");
    EXPECT_FALSE(resolve_command_path("b/quarnel.exe", std::nullopt, std::nullopt));

    EXPECT_TRUE(same_path(dir / "a" / ".." / "b" / "quarnel.exe", dir / "b" / "quarnel.exe"));
    EXPECT_FALSE(same_path(dir / "a" / "quarnel.exe", dir / "b" / "quarnel.exe"));
    EXPECT_FALSE(same_path(dir / "b" / "quarnel.exe", dir / "b" / "other.exe"));
}

TEST(InstallReceipt, TheRunningProgramIsManagedByIdentityCommandOrStore)
{
    test::TempDir data;
    test::TempDir bin;
    const fs::path link = bin / "quarnel.exe";
    std::ofstream(link) << "the command";
    const fs::path other = bin / "other.exe";
    std::ofstream(other) << "another program of another size";
    // Nothing is managed before a receipt exists, so this check has to precede the write below.
    EXPECT_FALSE(install_owns_executable(data.path(), std::nullopt, other, file_identity(other))) << "no receipt";
    ASSERT_TRUE(install_receipt_write(link, data.path(), {"nightly", "site"}));

    // The identity alone is enough, with no path known; the next line shows that it counts for
    // nothing without the data directory that holds the receipt.
    EXPECT_TRUE(install_owns_executable(data.path(), std::nullopt, std::nullopt, file_identity(link)));
    EXPECT_FALSE(install_owns_executable(std::nullopt, std::nullopt, std::nullopt, file_identity(link)));
    EXPECT_FALSE(install_owns_executable(data.path(), std::nullopt, other, file_identity(other)));
    // The typed name resolves along the path list to the receipt's link, which makes the program
    // managed although its own path and identity are those of another file.
    const CommandLookup typed{"quarnel.exe", bin.path().string(), std::nullopt};
    EXPECT_TRUE(install_owns_executable(data.path(), typed, other, file_identity(other)));
    const fs::path stored = data / "versions" / "0.1.0-abc-20260101.0000" / "quarnel.exe";
    fs::create_directories(stored.parent_path());
    std::ofstream(stored) << "a stored build";
    EXPECT_TRUE(install_owns_executable(data.path(), std::nullopt, stored, std::nullopt));
    // Linux appends ` (deleted)` to the path of a running executable whose file was removed or
    // replaced, so the suffix must not hide that the path lies in the store.
    EXPECT_TRUE(install_owns_executable(data.path(), std::nullopt, fs::path(stored.string() + " (deleted)"), std::nullopt))
        << "a stored build replaced while running";
    EXPECT_TRUE(install_owns_executable(data.path(), std::nullopt, link, std::nullopt)) << "the link's own path";
}

} // namespace
} // namespace quarnel::agent
