// The redirect receiver answered by curl and a slow Python client, the pasted-callback reader and
// the console line reader.
#include "cli/oauth/loopback.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quarnel::cli;
using quarnel::test::run_program;
using quarnel::test::run_python;

namespace {

const std::string SECRET = "S3cr3t-state_0123456789";

struct CurlCall {
    std::string method;
    std::string path;
};

// Runs the calls one after another on their own thread while the wait serves them; each result
// is the status curl saw followed by the body.
class Browser {
public:
    Browser(uint16_t port, std::vector<CurlCall> calls)
    {
        m_thread = std::thread([this, port, calls] {
            for (const CurlCall& c : calls) {
                const auto out = run_program("/usr/bin/curl", {{"-s", "-X", c.method, "-w", " %{http_code}", "--max-time",
                                                                "20", "http://127.0.0.1:" + std::to_string(port) + c.path}});
                results.push_back(out.out);
            }
        });
    }
    std::vector<std::string> finish()
    {
        m_thread.join();
        return results;
    }
    std::vector<std::string> results;

private:
    std::thread m_thread;
};

std::string wait_for(LoopbackListener& listener)
{
    std::string lines;
    auto code = oauth_wait_redirect(listener, static_cast<ConsolePaste*>(nullptr),
                                    [&](std::string_view text) { lines += text; });
    EXPECT_EQ(lines, "waiting for the confirmation (or paste the callback URL here)…\n");
    return code ? "code:" + *code : "error:" + code.error();
}

TEST(OAuthLoopback, RedirectAddresses)
{
    auto numeric = oauth_loopback_listen(0, SECRET, true, std::nullopt);
    ASSERT_TRUE(numeric) << numeric.error();
    EXPECT_NE(numeric->port, 0);
    EXPECT_EQ(loopback_redirect_uri(*numeric), "http://127.0.0.1:" + std::to_string(numeric->port) + "/callback");
    auto path = oauth_loopback_listen(0, SECRET, false, std::nullopt);
    ASSERT_TRUE(path);
    EXPECT_EQ(loopback_redirect_uri(*path), "http://localhost:" + std::to_string(path->port) + "/callback/" + SECRET);
    auto fixed = oauth_loopback_listen(0, SECRET, true, "http://localhost:8484/callback");
    ASSERT_TRUE(fixed);
    EXPECT_EQ(loopback_redirect_uri(*fixed), "http://localhost:8484/callback");
    // A port that is taken cannot be opened twice.
    auto again = oauth_loopback_listen(numeric->port, SECRET, true, std::nullopt);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().starts_with("cannot open the receiver: ")) << again.error();
}

TEST(OAuthLoopback, PathFormAnswersWrongRequestsAndEndsWithTheCode)
{
    auto listener = oauth_loopback_listen(0, SECRET, false, std::nullopt);
    ASSERT_TRUE(listener);
    Browser browser(listener->port, {{"GET", "/favicon.ico"},
                                     {"GET", "/callback/" + SECRET + "x?code=abc"},
                                     {"POST", "/callback/" + SECRET + "?code=abc"},
                                     {"GET", "/callback/" + SECRET + "?code=abc"}});
    EXPECT_EQ(wait_for(*listener), "code:abc");
    const auto seen = browser.finish();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "quarnel 404");
    EXPECT_EQ(seen[1], "quarnel 404");
    EXPECT_EQ(seen[2], "quarnel 405");
    EXPECT_TRUE(seen[3].ends_with("go back to the terminal.</p> 200")) << seen[3];
    EXPECT_EQ(seen[3].size(), 175u + 4);
}

TEST(OAuthLoopback, NumericFormNeedsStateAndCode)
{
    auto listener = oauth_loopback_listen(0, SECRET, true, std::nullopt);
    ASSERT_TRUE(listener);
    Browser browser(listener->port, {{"GET", "/callback?code=abc"},
                                     {"GET", "/callback?state=" + SECRET},
                                     {"GET", "/callback?state=" + SECRET + "&code=a%2Bb"}});
    EXPECT_EQ(wait_for(*listener), "code:a+b");
    const auto seen = browser.finish();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "quarnel 404");
    EXPECT_EQ(seen[1], "quarnel 400");
    EXPECT_TRUE(seen[2].ends_with(" 200")) << seen[2];
}

TEST(OAuthLoopback, ARefusalInTheRedirectEndsTheSignInAtOnce)
{
    auto listener = oauth_loopback_listen(0, SECRET, true, std::nullopt);
    ASSERT_TRUE(listener);
    // Another sign-in's refusal (wrong state) does not end this one.
    Browser browser(listener->port, {{"GET", "/callback?state=other&error=access_denied"},
                                     {"GET", "/callback?state=" + SECRET + "&error=access_denied&error_description=User+said+no"}});
    EXPECT_EQ(wait_for(*listener), "error:the sign-in was refused in the browser: access_denied (User said no)");
    EXPECT_EQ(browser.finish(), (std::vector<std::string>{"quarnel 404", "quarnel 400"}));
}

TEST(OAuthLoopback, ARequestArrivingInPiecesIsReadToTheEndOfItsHeaders)
{
    auto listener = oauth_loopback_listen(0, SECRET, true, std::nullopt);
    ASSERT_TRUE(listener);
    const std::string script =
        "import socket,sys,time\n"
        "port,secret=sys.stdin.read().split()\n"
        "s=socket.create_connection(('127.0.0.1',int(port)))\n"
        "s.sendall(b'GE'); time.sleep(0.3)\n"
        "s.sendall(('T /callback?state='+secret+'&code=slow HTTP/1.1\\r\\nHost: x').encode()); time.sleep(0.3)\n"
        "s.sendall(b'\\r\\n\\r\\n')\n"
        "data=b''\n"
        "while True:\n"
        "    d=s.recv(4096)\n"
        "    if not d: break\n"
        "    data+=d\n"
        "print(data.split(b'\\r\\n')[0].decode())\n";
    quarnel::test::ProgramOutput client;
    std::thread slow([&] { client = run_python(script, std::to_string(listener->port) + " " + SECRET); });
    EXPECT_EQ(wait_for(*listener), "code:slow");
    slow.join();
    EXPECT_EQ(client.out, "HTTP/1.1 200 OK\n") << client.err;
}

struct ScriptedPaste final : ConsolePaste {
    std::vector<std::string> chunks;
    size_t next = 0;
    std::string pending_bytes() override { return next < chunks.size() ? chunks[next++] : std::string(); }
};

TEST(OAuthLoopback, APastedCallbackEndsTheWait)
{
    auto listener = oauth_loopback_listen(0, SECRET, true, std::nullopt);
    ASSERT_TRUE(listener);
    ScriptedPaste paste;
    paste.chunks = {"   \n", "http://127.0.0.1:1/callback?code=pc", "&state=" + SECRET + "\r"};
    auto code = oauth_wait_redirect(*listener, &paste, [](std::string_view) {});
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, "pc");
}

TEST(OAuthConsoleLine, EditingKeys)
{
    ScriptedPaste paste;
    paste.chunks = {"ab\x7f", "c\xc3\xa9\x08\x01\xc2\x85", "d\nnext\n"};
    ConsoleLine line;
    EXPECT_EQ(console_line_poll(&paste, line), std::nullopt);
    EXPECT_EQ(line.text, "a");
    EXPECT_EQ(console_line_poll(&paste, line), std::nullopt);
    EXPECT_EQ(console_line_poll(&paste, line), "acd");
    EXPECT_EQ(console_line_poll(&paste, line), "next");
    EXPECT_EQ(console_line_poll(nullptr, line), std::nullopt);
}

// The pasted line keeps nothing the terminal-safe rule calls unsafe: direction overrides,
// isolates and invisible characters go as C1 controls do; invalid bytes become U+FFFD.
TEST(OAuthConsoleLine, UnsafeCharactersAreDropped)
{
    ScriptedPaste paste;
    paste.chunks = {"c\u202Eo\u2066d\u2069e\u200B\uFEFF\xc2\x9b\xff!\n"};
    ConsoleLine line;
    EXPECT_EQ(console_line_poll(&paste, line), "code\uFFFD!");
}

TEST(OAuthPastedCallback, TableOfPastes)
{
    const std::string state = "st4te";
    struct Case {
        std::string pasted;
        bool bare;
        std::string result;
    };
    const Case cases[] = {
        {"http://127.0.0.1:5555/callback?code=c1&state=" + state + "#x", false, "code:c1"},
        {"  http://127.0.0.1:5555/callback?code=c1&state=other  ", false,
         "error:the pasted callback URL belongs to another sign-in: its state is not the one asked for — run `quarnel "
         "login devin --paste` again"},
        {"c1", true, "code:c1"},
        {"c1", false, "error:a bare code is only taken with --paste: the default sign-in waits for the browser's callback"},
        {"curl -H x http://localhost:9/callback/" + state + "?code=c2 --compressed", false, "code:c2"},
        {"http://localhost:9/callback/" + state + "?state=&code=c3", false, "code:c3"},
        {"  ", true, "error:nothing was pasted — the code or the callback URL is needed"},
        {"http://x/cb?code=c", false, "error:the pasted callback URL has no state — run `quarnel login devin --paste` again"},
        {"http://x/cb?state=" + state + "&code=", false,
         "error:the pasted callback URL has no code — run `quarnel login devin --paste` again"},
        {"http://x/cb?state=" + state + "#&code=c", false,
         "error:the pasted callback URL has no code — run `quarnel login devin --paste` again"},
    };
    for (const Case& c : cases) {
        auto got = pasted_callback_parse(c.pasted, state, c.bare);
        EXPECT_EQ(got ? "code:" + *got : "error:" + got.error(), c.result) << c.pasted;
    }
}

} // namespace
