// The browser opener: BROWSER's candidates in order, the first that starts is waited for.
#include "platform/open_url.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace quarnel::platform {
namespace {

TEST(BrowserOpener, CandidatesSplitAtSemicolonsAndColonsThenTheUsualOpeners)
{
    struct Case {
        std::string_view browser;
        bool wsl;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"firefox", false, {"firefox", "xdg-open"}},
        {" firefox ; chromium:lynx ", false, {"firefox", "chromium", "lynx", "xdg-open"}},
        {" ; ;: ", false, {"xdg-open"}},
        {" ; ; ", true, {"explorer.exe", "xdg-open"}},
        {"", true, {"explorer.exe", "xdg-open"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(browser_candidates(c.browser, c.wsl), c.want) << c.browser;
}

std::string read_all(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BrowserOpener, AMissingProgramIsPassedAndTheNextOneIsWaitedFor)
{
    quarnel::test::TempDir temp;
    const auto seen = temp / "seen";
    const auto opener = temp / "opener";
    // Sleeps first: the call must wait for it, so the file is there when the call returns.
    std::ofstream(opener) << "#!/bin/sh\nsleep 0.2\nprintf '%s' \"$1\" >> " << seen.string() << "\nexit 3\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ::unsetenv("QUARNEL_NO_BROWSER");
    ::unsetenv("WSL_DISTRO_NAME");
    ::unsetenv("WSL_INTEROP");
    // A failing second opener is never reached: the first that starts ends the search.
    ::setenv("BROWSER", ("/nonexistent/browser;" + opener.string() + ";" + opener.string()).c_str(), 1);
    browser_open_url("https://example.com/a?b=c");
    EXPECT_EQ(read_all(seen), "https://example.com/a?b=c");

    for (const char* refused : {"javascript:alert(1)", "https://a\x1b]52;c;x\x07", "https://a\xC2\x9B" "31m",
                                "file:///etc/passwd", "-https://a", " https://a"})
        browser_open_url(refused);
    EXPECT_EQ(read_all(seen), "https://example.com/a?b=c");
    ::unsetenv("BROWSER");
}

// The opener runs on a thread named "browser" and the call does not wait for it: the opener
// lists the caller's threads while it runs, and is let go only after the call has returned.
TEST(BrowserOpener, TheThreadOpenerReturnsAtOnceAndOpensOnAThreadOfItsOwn)
{
    quarnel::test::TempDir temp;
    const auto threads = temp / "threads";
    const auto go = temp / "go";
    const auto seen = temp / "seen";
    const auto opener = temp / "opener";
    std::ofstream(opener) << "#!/bin/sh\ncat /proc/$PPID/task/*/comm > " << threads.string() << "\n"
                          << "i=0; while [ ! -e " << go.string() << " ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                          << "printf '%s' \"$1\" > " << seen.string() << "\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    ::unsetenv("QUARNEL_NO_BROWSER");
    ::setenv("BROWSER", opener.string().c_str(), 1);
    open_url_in_browser_thread("https://example.com/pr/7");
    EXPECT_FALSE(std::filesystem::exists(seen)) << "the call waited for the opener";
    std::ofstream(go) << "";
    for (int i = 0; i < 200 && read_all(seen).empty(); ++i)
        ::usleep(25000);
    EXPECT_EQ(read_all(seen), "https://example.com/pr/7");
    EXPECT_NE(("\n" + read_all(threads)).find("\nbrowser\n"), std::string::npos) << read_all(threads);
    ::unsetenv("BROWSER");
}

} // namespace
} // namespace quarnel::platform
