// The whole program in a real terminal (tmux): the Accounts section's action rows as a person
// meets them after F3: "→ Sign in the signed out (N)" while accounts are signed out, whose Enter
// signs each in again one after another (a failed one does not stop the next); and, inside WSL
// with a Windows installation beside it, "⇄ Import from Windows" whose F8 takes the key this side
// lacks into auth.json. WSL is played by a mount namespace of the test's own (the kernel's release
// text and /mnt), so the program reads the machine as it would inside WSL.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/agy_sign_in_standin.h"
#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace settings_action_rows_program {

using namespace std::chrono_literals;

void write_text(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// From Roles (where F3 opens) to Accounts, two sections up.
void open_accounts(TmuxQuarnel& q)
{
    q.send_keys({"F3"});
    ASSERT_TRUE(q.wait_screen("\xE2\x97\x86 start")) << q.screen();
    q.send_keys({"Left"});
    q.send_keys({"Up"});
    q.send_keys({"Up"});
    q.send_keys({"Enter"});
    ASSERT_TRUE(q.wait_screen("+ Add an account")) << q.screen();
}

// The list line that carries the selection marker (not the window's top line).
std::string marked_line(TmuxQuarnel& q)
{
    for (const std::string& line : q.screen_lines())
        if (!line.starts_with("\xE2\x95\xAD") && line.find("\xE2\x80\xBA ") != std::string::npos)
            return line;
    return {};
}

// Selects the list row holding the text: from the end of the list upwards, each key waited for
// until the marker has moved.
bool select_row(TmuxQuarnel& q, const std::string& text)
{
    for (int i = 0; i < 12; ++i) {
        const std::string before = marked_line(q);
        if (before.find(text) != std::string::npos)
            return true;
        q.send_keys({i == 0 ? "End" : "Up"});
        (void)TmuxQuarnel::wait_for([&] { return marked_line(q) != before; }, 2s);
    }
    return marked_line(q).find(text) != std::string::npos;
}

// Selects the row and waits for its card's title over the card.
bool select_titled(TmuxQuarnel& q, const std::string& text, const std::string& title)
{
    return select_row(q, text) && q.wait_screen("\xE2\x94\xAC " + title + " \xE2\x94\x80", 5s);
}

size_t settings_action_rows_count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Two agy-cli slots of the registry lost their tokens: both read "signed out", and the row that
// signs them in counts them. Enter runs agy's sign-in for each of them; the first fails and the
// next is still tried; the window says which stay signed out.
TEST(SettingsActionRowsProgram, SignInTheSignedOutRunsEverySignInOneAfterAnother)
{
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const AgySignInStandin agy(q.dir() / "bin");
    agy.set_mode("fail");
    const std::filesystem::path root = q.dir() / "data" / "quarnel" / "agy-slots";
    write_text(root / "accounts.json",
               R"({"version":1,"accounts":{"bob":{"email":"bob@example.com","profile":".profiles/2"},)"
               R"("cid":{"email":"cid@example.com","profile":".profiles/3"}},"tombstones":[]})");
    std::filesystem::create_directories(q.config_dir());
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.args = {"--model", "test-model@openai"};
    start.env = {{"OPENAI_API_KEY", "sk-test-1"}, {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_AGY", agy.path().string()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    open_accounts(q);
    ASSERT_TRUE(q.wait_screen("\xE2\x86\x92 Sign in the signed out (")) << q.screen();
    std::string count;
    for (const std::string& line : q.screen_lines())
        if (const size_t at = line.find("signed out ("); at != std::string::npos && count.empty())
            count = line.substr(at + 12, line.find(')', at) - at - 12);
    ASSERT_FALSE(count.empty()) << q.screen();
    const size_t signed_out = std::stoul(count);
    ASSERT_GE(signed_out, 2u) << q.screen();
    ASSERT_TRUE(select_titled(q, "Sign in the signed out", "the signed out")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Enter signs every account")) << "the card's help: " << q.screen();
    q.send_keys({"Enter"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return settings_action_rows_count_of(agy.log(), "acp --login|") == signed_out; }, 30s))
        << agy.log() << q.screen();
    // Back in the window, which names those still signed out.
    EXPECT_TRUE(q.wait_screen("still signed out: ", 15s)) << q.screen();
    EXPECT_TRUE(q.alternate_on()) << "the window is back";
    EXPECT_EQ(q.output().find("not available yet"), std::string::npos) << q.screen();
}

// Whether this machine lets a test make a mount namespace of its own.
bool namespaces_usable()
{
    return std::system("unshare -rm true >/dev/null 2>&1") == 0 && std::filesystem::is_directory("/mnt");
}

TEST(SettingsActionRowsProgram, InsideWslF8ImportsTheWindowsSidesKey)
{
    if (!namespaces_usable())
        GTEST_SKIP() << "no user and mount namespaces on this machine";
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path wsl = q.dir() / "wsl";
    write_text(wsl / "osrelease", "5.15.153.1-microsoft-standard-WSL2\n");
    write_text(wsl / "mnt" / "c" / "Users" / "ann" / "AppData" / "Roaming" / "quarnel" / "auth.json",
               R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-from-windows"}}})");
    // The program in a namespace where the kernel says WSL and /mnt holds drive C.
    const std::filesystem::path wrapper = q.dir() / "in-wsl";
    write_text(wrapper, "#!/bin/sh\nexec unshare -rm sh -c 'mount --bind \"$0/osrelease\" /proc/sys/kernel/osrelease "
                        "&& mount --bind \"$0/mnt\" /mnt && exec \"$@\"' \"" +
                            wsl.string() + "\" \"" + quarnel_path() + "\" \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(q.config_dir());
    write_text(q.config_dir() / "auth.json", R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-here"}}})");
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.program = wrapper.string();
    start.args = {"--model", "test-model@openai"};
    start.env = {{"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 20s)) << q.screen();
    open_accounts(q);
    ASSERT_TRUE(q.wait_screen("\xE2\x87\x84 Import from Windows")) << q.screen();
    EXPECT_TRUE(q.wait_screen(" F8 ")) << q.screen();
    ASSERT_TRUE(select_titled(q, "Import from Windows", "import")) << q.screen();
    EXPECT_TRUE(q.wait_screen("Enter takes the other side's API")) << "the card's help: " << q.screen();
    q.send_keys({"F8"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("sk-from-windows") != std::string::npos; }, 20s))
        << read_file(auth) << q.screen();
    EXPECT_NE(read_file(auth).find("sk-here"), std::string::npos) << "nothing here is replaced: " << read_file(auth);
    // The window's notice row tells what was taken, and the new account is listed.
    EXPECT_TRUE(q.wait_screen("from Windows: 1 account", 15s)) << q.screen();
    EXPECT_TRUE(q.wait_screen("deepseek", 15s)) << q.screen();
}

// The import over this side's damaged auth.json: the file is set aside and written whole with the
// accounts that read and the one taken, and the window says where the damaged one is kept before
// what was taken.
TEST(SettingsActionRowsProgram, InsideWslF8OverADamagedAuthJsonSaysWhereTheDamagedFileIsKept)
{
    if (!namespaces_usable())
        GTEST_SKIP() << "no user and mount namespaces on this machine";
    TmuxTestProvider provider(R"([{"text": "unused"}])");
    TmuxQuarnel q;
    const std::filesystem::path wsl = q.dir() / "wsl";
    write_text(wsl / "osrelease", "5.15.153.1-microsoft-standard-WSL2\n");
    write_text(wsl / "mnt" / "c" / "Users" / "ann" / "AppData" / "Roaming" / "quarnel" / "auth.json",
               R"({"version":2,"providers":{"deepseek":{"type":"api-key","key":"sk-from-windows"}}})");
    const std::filesystem::path wrapper = q.dir() / "in-wsl";
    write_text(wrapper, "#!/bin/sh\nexec unshare -rm sh -c 'mount --bind \"$0/osrelease\" /proc/sys/kernel/osrelease "
                        "&& mount --bind \"$0/mnt\" /mnt && exec \"$@\"' \"" +
                            wsl.string() + "\" \"" + quarnel_path() + "\" \"$@\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::string cut = R"({"version":2,"providers":{"openai":{"type":"api-key","key":"sk-here"},"zai":{"type")";
    write_text(q.config_dir() / "auth.json", cut);
    TmuxStart start;
    start.cols = 120;
    start.rows = 40;
    start.program = wrapper.string();
    start.args = {"--model", "test-model@openai"};
    start.env = {{"QUARNEL_BASE_URL", provider.url()}, {"QUARNEL_LANG", "en"}};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("\xe2\x80\xba", 20s)) << q.screen();
    open_accounts(q);
    ASSERT_TRUE(q.wait_screen("\xE2\x87\x84 Import from Windows")) << q.screen();
    ASSERT_TRUE(select_titled(q, "Import from Windows", "import")) << q.screen();
    q.send_keys({"F8"});
    const std::filesystem::path auth = q.config_dir() / "auth.json";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return read_file(auth).find("sk-from-windows") != std::string::npos; }, 20s))
        << read_file(auth) << q.screen();
    EXPECT_NE(read_file(auth).find("sk-here"), std::string::npos) << "the account that read stays: " << read_file(auth);
    EXPECT_EQ(read_file(auth.string() + ".broken"), cut);
    const std::string note = auth.string() + ": zai: ";
    EXPECT_TRUE(q.wait_screen(note, 15s)) << q.screen();
    for (int i = 0; i < 3; ++i)
        q.send_keys({"Escape"});
    // The conversation's side column narrows it: the note is wrapped.
    EXPECT_TRUE(q.wait_screen("file is kept as")) << q.screen();
    EXPECT_TRUE(q.wait_screen("from Windows: 1 account", 15s)) << q.screen();
    EXPECT_EQ(q.screen().find("quarnel: " + note), std::string::npos) << "no program prefix: " << q.screen();
}

} // namespace settings_action_rows_program
} // namespace quarnel::test
