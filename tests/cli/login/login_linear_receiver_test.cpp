// The Linear browser sign-in through its fixed loopback receiver on port 8484: curl plays the
// browser, a scripted Python service on loopback answers the code exchange.
#include "cli/login/linear_sign_in.h"

#include "cli/oauth/token_text.h"
#include "tests/cli/oauth_host.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

using namespace quarnel;
using namespace quarnel::cli;

namespace {

// Keeps what the command prints; once it names the page, curl visits the receiver.
class BrowsingSink final : public session::OutputSink {
public:
    void write_all(std::string_view bytes) override
    {
        m_text += bytes;
        const std::string_view opening = "opening Linear: ";
        if (!bytes.starts_with(opening))
            return;
        const std::string page(bytes.substr(opening.size(), bytes.find('\n') - opening.size()));
        const std::string state = url_query_param(page, "state").value_or("");
        m_thread = std::thread([this, state] {
            for (const std::string& url : std::vector<std::string>{"http://127.0.0.1:8484/callback?state=other&code=x",
                                           "http://127.0.0.1:8484/callback?state=" + state + "&code=lin-code"}) {
                const auto out = quarnel::test::run_program(
                    "/usr/bin/curl", {{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20", url}});
                const std::lock_guard hold(m_mutex);
                m_codes.push_back(out.out);
            }
        });
    }
    void flush() override {}
    ~BrowsingSink() override
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::vector<std::string> codes()
    {
        if (m_thread.joinable())
            m_thread.join();
        const std::lock_guard hold(m_mutex);
        return m_codes;
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_codes;
};

TEST(LoginLinearReceiver, RedirectedCodeIsExchangedAndSaved)
{
    ::setenv("QUARNEL_NO_BROWSER", "1", 1);
    quarnel::test::OAuthHost host({{200, R"({"access_token":"lin_oauth_2","refresh_token":"r2","expires_in":0})"}});
    quarnel::test::TempDir dir;
    quarnel::state::InjectedEnv env(
        {{"QUARNEL_CONFIG_DIR", dir.path().string()}, {"QUARNEL_LINEAR_OAUTH_HOST", host.url("")}});
    session::AccountCommandArgs command;
    command.account = "linear/team";
    command.no_check = true;
    BrowsingSink out;
    EXPECT_EQ(linear_browser_sign_in(command, env, out, false), 0) << out.text();
    // Another sign-in's state is not taken; the right one ends the wait.
    EXPECT_EQ(out.codes(), (std::vector<std::string>{"404", "200"}));
    EXPECT_NE(out.text().find("signed in: linear/team → " + (dir / "auth.json").string() + "\n"), std::string::npos)
        << out.text();
    const std::string stored = quarnel::test::read_file(dir / "auth.json");
    EXPECT_NE(stored.find(R"("linear/team":{"type":"oauth","access":"lin_oauth_2","refresh":"r2","expires":0})"),
              std::string::npos)
        << stored;
    const auto seen = host.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with(R"(["/oauth/token", "application/x-www-form-urlencoded", )"
                                    R"("grant_type=authorization_code&code=lin-code&)"))
        << seen[0];
}

} // namespace
