// The browser sign-ins of OpenRouter, Devin and Antigravity run whole, in process: curl plays
// the browser against the loopback receiver (wrong requests first), and a scripted Python
// service on loopback answers the exchanges.
#include "cli/login/provider_sign_in.h"

#include "ai/protobuf.h"
#include "cli/oauth/browser_rows.h"
#include "accounts/credentials/providers.h"
#include "tests/cli/oauth_host.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

using namespace quarnel::cli;
using quarnel::test::OAuthHost;

namespace {

// The console of a sign-in: keeps every text and, when the flow shows the page it would open,
// starts curl on the addresses that `visits` derives from it, one after the other.
class CurlBrowser {
public:
    using Visits = std::function<std::vector<std::string>(const std::string& page)>;
    // The variable is set for the whole process and keeps the flow from starting a real browser,
    // so curl makes the visits instead.
    explicit CurlBrowser(Visits visits) : m_visits(std::move(visits)) { ::setenv("QUARNEL_NO_BROWSER", "1", 1); }
    // Destroying a thread that is still joinable ends the process, and the thread uses the mutex
    // and the list below. Joining here also covers a test that leaves early on a failed ASSERT.
    ~CurlBrowser() { join(); }

    // The returned writer holds `this`, so the CurlBrowser has to outlive the sign-in. An object
    // serves one opened page: a second `opening` text would assign over a running thread, which
    // terminates.
    ConsoleWriter writer()
    {
        return [this](std::string_view text) {
            m_text += text;
            const std::string_view opening = "opening ";
            if (!text.starts_with(opening))
                return;
            // The first `: ` ends the label. The colon in the address is followed by a slash, so
            // it cannot be taken for the separator.
            const size_t colon = text.find(": ");
            std::string page(text.substr(colon + 2));
            while (!page.empty() && page.back() == '\n')
                page.pop_back();
            // The visits are worked out on the flow's own thread, before curl starts, so a
            // callback may store what it finds in a local of the test.
            const std::vector<std::string> urls = m_visits(page);
            // The writer has to return before the flow can wait for its callback, so the requests
            // run on a thread. The addresses are copied into it because the local list is gone by
            // then.
            m_thread = std::thread([this, urls] {
                for (const std::string& url : urls) {
                    // The body is thrown away and `-w` prints the status, so the captured output
                    // is just the code, such as `404`.
                    const auto out = quarnel::test::run_program(
                        "/usr/bin/curl", {{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url}});
                    const std::lock_guard hold(m_mutex);
                    m_codes.push_back(out.out);
                }
            });
        };
    }
    // Can be called again: after the first join the thread is no longer joinable.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::string& text() const { return m_text; }
    std::vector<std::string> codes()
    {
        // The flow can return before curl has noted the last status, so the thread is joined
        // before the list is read.
        join();
        const std::lock_guard hold(m_mutex);
        return m_codes;
    }

private:
    Visits m_visits;
    std::string m_text;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_codes;
};

std::string on_ipv4(std::string url)
{
    if (const size_t at = url.find("localhost"); at != std::string::npos)
        url.replace(at, 9, "127.0.0.1");
    return url;
}

const quarnel::accounts::ProviderSpec& browser_row(std::string_view name)
{
    const quarnel::accounts::ProviderSpec* found = quarnel::accounts::provider_find(name);
    // EXPECT is used because ASSERT returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

TEST(LoginBrowserSignIn, OpenRouterTakesTheCodeFromItsPathFormCallback)
{
    OAuthHost host({{200, R"({"key":"sk-or-9"})"}});
    CurlBrowser browser([](const std::string& page) {
        const std::string callback = on_ipv4(url_query_param(page, "callback_url").value_or(""));
        // A longer secret and another path are not the callback; the wait goes on.
        return std::vector<std::string>{callback + "x?code=wrong", on_ipv4(callback.substr(0, callback.find("/callback")))
                                                                       + "/favicon.ico",
                                        callback + "?code=abc"};
    });
    quarnel::state::InjectedEnv env(quarnel::state::InjectedEnv::Vars{{"OPENROUTER_OAUTH_HOST", host.url("")}});
    auto signed_in = provider_sign_in(browser_row("openrouter"), {}, env, false, browser.writer());
    ASSERT_TRUE(signed_in) << signed_in.error();
    EXPECT_EQ(std::get<std::string>(*signed_in), "sk-or-9");
    // In the order of the visits: the longer secret and the other path get 404, the true callback
    // 200.
    EXPECT_EQ(browser.codes(), (std::vector<std::string>{"404", "404", "200"}));
    EXPECT_NE(browser.text().find("the browser did not open — follow the link yourself\n"), std::string::npos);
    EXPECT_NE(browser.text().find("waiting for the confirmation (or paste the callback URL here)…\n"), std::string::npos);
    // The callback path carries the 22-character state.
    const size_t at = browser.text().find("%2Fcallback%2F");
    ASSERT_NE(at, std::string::npos) << browser.text();
    // `%2Fcallback%2F` is 14 characters long, so the state starts at `at + 14`. It is measured up
    // to the line end, which works because the callback address stands last on that line.
    EXPECT_EQ(browser.text().find('\n', at) - (at + 14), 22u) << browser.text();
    const auto seen = host.requests();
    // One exchange for three visits: the rejected ones never reached the provider.
    ASSERT_EQ(seen.size(), 1u);
    // A recorded request is JSON text, so the quotes of its body are escaped. The verifier differs
    // from run to run, so the match stops just before it.
    EXPECT_TRUE(seen[0].starts_with(R"(["/api/v1/auth/keys", "application/json", "{\"code\":\"abc\",\"code_verifier\":\")"))
        << seen[0];
}

std::string org_answer(std::string_view org)
{
    // Builds four nested messages, fields 1, 13, 1 and 33, and puts the organisation in field 10
    // of the innermost one. `open` remembers where each began.
    std::string answer;
    std::vector<size_t> open;
    for (const uint32_t number : {1u, 13u, 1u, 33u})
        open.push_back(quarnel::ai::protobuf_begin_message(answer, number));
    quarnel::ai::protobuf_write_bytes_field(answer, 10, org);
    // Messages are closed from the inside out, because an outer length covers the finished inner
    // ones.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        quarnel::ai::protobuf_end_message(answer, *it);
    return "base64:" + base64url_encode(answer);
}

TEST(LoginBrowserSignIn, DevinExchangesTheRedirectedCodeAndFindsTheOrganisation)
{
    // This service has to exist first, since the answer of `host` below carries its address as
    // `apiServerUrl`.
    OAuthHost server({{200, org_answer("org-7")}});
    OAuthHost host({{200, R"({"sessionToken":"S","apiServerUrl":")" + server.url("") + R"(","expiresIn":0})"}});
    CurlBrowser browser([](const std::string& page) {
        const std::string redirect = url_query_param(page, "redirect_uri").value_or("");
        const std::string state = url_query_param(page, "state").value_or("");
        return std::vector<std::string>{redirect + "?code=c", redirect + "?state=" + state,
                                        redirect + "?state=" + state + "&code=a%2Bb"};
    });
    quarnel::state::InjectedEnv env(quarnel::state::InjectedEnv::Vars{{"DEVIN_CLI_OAUTH_HOST", host.url("")}});
    auto signed_in = provider_sign_in(browser_row("devin"), {}, env, false, browser.writer());
    ASSERT_TRUE(signed_in) << signed_in.error();
    const auto& entry = std::get<quarnel::accounts::OAuthCredential>(*signed_in);
    // The scripted `expiresIn` of 0 is stored as 0 and not as the current time. The organisation
    // comes from the second service's answer.
    EXPECT_EQ(entry, (quarnel::accounts::OAuthCredential{"S", "", 0, "", server.url(""), "org-7"}));
    // No state: not the callback; no code: a bad request; both: done.
    EXPECT_EQ(browser.codes(), (std::vector<std::string>{"404", "400", "200"}));
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The redirect carried `a%2Bb`, and the exchange must send it decoded, with a plus and not a
    // space.
    EXPECT_NE(seen[0].find(R"({\"code\":\"a+b\",\"code_verifier\":\")"), std::string::npos) << seen[0];
    const auto looked_up = server.requests();
    ASSERT_EQ(looked_up.size(), 1u);
    EXPECT_TRUE(looked_up[0].starts_with(R"(["/exa.seat_management_pb.SeatManagementService/GetUserStatus", )"))
        << looked_up[0];
}

TEST(LoginBrowserSignIn, AntigravityExchangesWithTheReceiversRedirect)
{
    // The first answer serves the token exchange; the 500 goes to the project lookup, which may
    // fail without spoiling the sign-in.
    OAuthHost host({{200, R"({"access_token":"GA","refresh_token":"GR","expires_in":3600})"}, {500, "{}"}});
    // Kept from the page because the receiver's address is part of it, and the exchange must
    // repeat the same address.
    std::string redirect;
    CurlBrowser browser([&redirect](const std::string& page) {
        redirect = url_query_param(page, "redirect_uri").value_or("");
        const std::string state = url_query_param(page, "state").value_or("");
        return std::vector<std::string>{redirect + "?state=" + state + "&code=g-code"};
    });
    quarnel::state::InjectedEnv env({{"GOOGLE_OAUTH_HOST", host.url("")}, {"GOOGLE_OAUTH_CLIENT_ID", "cid"}});
    auto signed_in = provider_sign_in(browser_row("antigravity"), {}, env, false, browser.writer());
    ASSERT_TRUE(signed_in) << signed_in.error();
    const auto& entry = std::get<quarnel::accounts::OAuthCredential>(*signed_in);
    EXPECT_EQ(entry.access, "GA");
    EXPECT_EQ(entry.refresh, "GR");
    EXPECT_EQ(browser.codes(), std::vector<std::string>{"200"});
    EXPECT_NE(browser.text().find("Antigravity signed in; project binding deferred: "), std::string::npos)
        << browser.text();
    // The project binding follows the Google host override: nothing leaves the machine.
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].starts_with(R"(["/v1internal:loadCodeAssist", "application/json", )")) << seen[1];
    EXPECT_TRUE(seen[1].ends_with(R"("Bearer GA"])")) << seen[1];
    // Rebuilds the whole form body. The verifier is random, so its 64 characters are copied from
    // the request, starting 14 characters on, the length of `code_verifier=`. The match still
    // fails if the verifier has another length. No client secret is set in `env`, so the row's
    // default is expected.
    EXPECT_EQ(seen[0], R"(["/token", "application/x-www-form-urlencoded", "client_id=cid&client_secret=)"
                           + url_percent_encode(GOOGLE_BROWSER_ROW.default_client_secret) + "&code=g-code&code_verifier="
                           + seen[0].substr(seen[0].find("code_verifier=") + 14, 64) + "&redirect_uri="
                           + url_percent_encode(redirect) + R"(&grant_type=authorization_code"])");
}

TEST(LoginBrowserSignIn, KeysAndRefusalsBeforeAnyFlow)
{
    quarnel::state::InjectedEnv env;
    const ConsoleWriter quiet = [](std::string_view) {};
    // A typed key ends every sign-in but Devin's, whatever the row's kind.
    auto key = provider_sign_in(browser_row("xai"), {std::string(" xk "), false, false}, env, false, quiet);
    ASSERT_TRUE(key) << key.error();
    // The blanks around the typed key are trimmed.
    EXPECT_EQ(std::get<std::string>(*key), "xk");
    EXPECT_EQ(provider_sign_in(browser_row("devin"), {std::string("k"), false, false}, env, false, quiet).error(),
              "the official Devin row signs in through the browser; use `quarnel login windsurf --key` for a pasted "
              "key");
    EXPECT_EQ(provider_sign_in(browser_row("claude-code"), {}, env, true, quiet).error(),
              "Claude Code (your subscription) holds no key of ours: sign in inside `claude` (/login)");
    EXPECT_EQ(provider_sign_in(browser_row("agy-cli"), {}, env, true, quiet).error(),
              "Antigravity CLI (agy) holds no key of ours: run `quarnel login agy-cli[/alias]`");
    // A row that needs no key succeeds with an empty string, so empty here does not mean failure.
    auto keyless = provider_sign_in(browser_row("custom"), {}, env, false, quiet);
    ASSERT_TRUE(keyless);
    EXPECT_EQ(std::get<std::string>(*keyless), "");
}

TEST(LoginBrowserSignIn, WindsurfPastedLines)
{
    struct Case {
        std::string line;
        std::string token;
    };
    // The first line loses its quotes and gives `access_token` from the fragment, cut at `&`. The
    // second takes `id_token` from the query, with `%2B` decoded, though the fragment holds
    // another parameter. Text that is no link is trimmed and used whole, and a bare pair of quotes
    // gives an empty token.
    const Case cases[] = {
        {"'https://windsurf.com/show-auth-token#access_token=abc&state=x'", "abc"},
        {"\"https://w.example/?id_token=q%2Bz#nothing=1\"", "q+z"},
        {"https://w.example/#firebase_id_token=f1", "f1"},
        {"  plain-token  ", "plain-token"},
        {"''", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windsurf_pasted_token(c.line), c.token) << c.line;
    // These beginnings mark a finished key; the token below has none of them.
    for (const std::string_view key : {"session$abc", "pkce$abc", "sk-ws-abc", "wsk_abc"})
        EXPECT_TRUE(windsurf_token_is_key(key)) << key;
    EXPECT_FALSE(windsurf_token_is_key("eyJhbGciOi"));
}

} // namespace

namespace {

TEST(LoginBrowserSignIn, AntigravityProjectBindingOutcomesShapeTheStoredEntry)
{
    // `bound` has three outcomes: a project, success without one yet, or an error text. All of
    // them must yield a usable entry.
    struct Case {
        quarnel::accounts::AntigravityBinding bound;
        std::string shown;
        std::string account;
        std::string id;
    };
    const Case cases[] = {
        {std::string("proj-7"), "Antigravity signed in and bound to project proj-7\n", "proj-7", "proj-7"},
        {std::optional<std::string>(), "Antigravity signed in; the API project will be bound on first use\n",
         "me@example.com", ""},
        {std::unexpected(std::string("Antigravity is not available in this location")),
         "Antigravity signed in; project binding deferred: Antigravity is not available in this location\n",
         "me@example.com", ""},
    };
    OAuthTokenSet tokens;
    tokens.access_token = "GA";
    tokens.refresh_token = "GR";
    tokens.email = "me@example.com";
    tokens.expires_in = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        std::string shown;
        const quarnel::accounts::OAuthCredential entry =
            antigravity_bound_entry(tokens, 1000, c.bound, [&shown](std::string_view text) { shown += text; });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(entry.access, "GA");
        EXPECT_EQ(entry.refresh, "GR");
        // Time is counted in milliseconds: 1000 + 60 * 1000 = 61000.
        EXPECT_EQ(entry.expires, 61000u);
        // The account is the project once one is bound, and the email address until then.
        EXPECT_EQ(entry.account, c.account);
        EXPECT_EQ(entry.id, c.id) << "the credential's upkeep reads the bound project from here";
    }
}

} // namespace
