// The GitHub worker driving the real gh program (Debian's 2.23) against a GitHub Enterprise
// stand-in over HTTPS on loopback: what gh sends for the pull-request query and a review reply,
// and how its answers and failures come back as the worker's reports.
#include "tools/git/github_worker.h"
#include "tools/git/ship_run.h"

#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/tools/git/git_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace quarnel::tools::git {
namespace {

using namespace std::chrono_literals;

// One open pull request with a finished and a running check. The running one is what keeps
// polls_continue true in the query test.
constexpr const char* PR_ANSWER =
    R"({"data":{"repository":{"pullRequests":{"nodes":[{"number":7,"title":"Speed up the parser","state":"OPEN",)"
    R"("url":"https://ghe.example/owner/repo/pull/7","headRefName":"topic","headRefOid":"abc123",)"
    R"("commits":{"nodes":[{"commit":{"statusCheckRollup":{"contexts":{"nodes":[)"
    R"({"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"SUCCESS"},)"
    R"({"__typename":"CheckRun","name":"lint","status":"IN_PROGRESS","conclusion":null}]}}}}]}}]}}}})";

// Sets the variables for the test's life and puts the old values back after it.
class ScopedEnv {
public:
    void set(const std::string& name, const std::optional<std::string>& value)
    {
        // Only the first set of a name records the old value. SSL_CERT_FILE is set twice in one
        // test, and a second record would put back the fixture's path instead of the value from
        // before the test. The value is copied because a later setenv may invalidate getenv's
        // pointer.
        if (!m_old.contains(name)) {
            const char* old = std::getenv(name.c_str());
            m_old[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    ~ScopedEnv()
    {
        // A variable that was not set before is removed again, not left as an empty string, which
        // programs can treat differently.
        for (const auto& [name, value] : m_old)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> m_old;
};

class RealGhTest : public test::GitRepo {
protected:
    void SetUp() override
    {
        GitRepo::SetUp();
        stub_dir = base / "stub";
        fs::create_directories(stub_dir);
        // A self-signed certificate, made anew for each test. The subjectAltName is needed because
        // Go programs such as gh ignore the CN when they check the host name. -nodes leaves the
        // key without a passphrase, so the stub can load it unattended.
        const quarnel::test::ProgramOutput made = quarnel::test::run_program(
            "/usr/bin/env", {.args = {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      (base / "key.pem").string(), "-out", (base / "cert.pem").string(), "-days", "2",
                                      "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"}});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        port = quarnel::test::free_tcp_port();
        stub.emplace(std::vector<std::string>{quarnel::test::python3_path(),
                                              std::string(QUARNEL_SOURCE_DIR) + "/tests/peers/gh_https_stub.py",
                                              std::to_string(port), (base / "cert.pem").string(),
                                              (base / "key.pem").string(), stub_dir.string()},
                     base / "stub.log");
        // Without this wait gh could connect before the stub has opened its port, and the test
        // would fail now and then.
        ASSERT_TRUE(stub->wait_output("listening"));
        const std::string host = "localhost:" + std::to_string(port);
        env.set("GH_HOST", host);
        env.set("GH_REPO", host + "/owner/repo");
        // gh uses this variable for hosts other than github.com; GH_TOKEN would not be the one for
        // an enterprise host.
        env.set("GH_ENTERPRISE_TOKEN", "test-token");
        // An own, fresh directory keeps the sign-in and settings of whoever runs the test out of
        // gh's reach.
        env.set("GH_CONFIG_DIR", (base / "gh-config").string());
        // Go reads its trusted roots from this file in place of the system's bundle, so the
        // self-signed certificate is accepted.
        env.set("SSL_CERT_FILE", (base / "cert.pem").string());
        // Tokens and a proxy set on the machine running the test must not have a say in where gh
        // connects or what it sends.
        for (const char* name : {"GH_TOKEN", "GITHUB_TOKEN", "GITHUB_ENTERPRISE_TOKEN", "HTTPS_PROXY", "https_proxy"})
            env.set(name, std::nullopt);
    }

    // Both files are written on each call, so an answer given without a status goes back to 200
    // after an earlier 502. The temporary streams close at the end of their statements, so the
    // files are complete before gh is started.
    void answer(const std::string& body, int status = 200)
    {
        std::ofstream(stub_dir / "answer") << body;
        std::ofstream(stub_dir / "status") << status;
    }
    GitHubWorker worker()
    {
        return github_worker_new(repo, 20s, false, system_process_runner(), [this](GitReport r) {
            reports.push_back(std::move(r));
            return true;
        });
    }
    // Valid only once a report has come in and the last one is a state: back() on an empty vector
    // is undefined, and get throws for another kind of report.
    const GitHubState& last_state() const { return std::get<GitHubStateReport>(reports.back()).state; }
    std::string requests() const { return quarnel::test::read_file(stub_dir / "requests.jsonl"); }

    fs::path stub_dir;
    uint16_t port = 0;
    // Optional because the process can start only after SetUp has made the certificate, the key
    // and the port it is given.
    std::optional<quarnel::test::PeerProcess> stub;
    ScopedEnv env;
    std::vector<GitReport> reports;
};

TEST_F(RealGhTest, BranchQueryReachesTheServerAndItsAnswerIsThePullRequest)
{
    answer(PR_ANSWER);
    GitHubWorker w = worker();
    ASSERT_FALSE(w.gh_missing);
    // Setting the branch polls at once and on this thread, so the report is already there when the
    // call returns.
    ASSERT_TRUE(github_command_handle(w, GhSetBranch{"topic"}));
    ASSERT_FALSE(reports.empty());
    const auto* pr = std::get_if<GhPullRequest>(&last_state());
    ASSERT_NE(pr, nullptr) << (std::holds_alternative<GhFailure>(last_state()) ? std::get<GhFailure>(last_state()).text : "");
    EXPECT_EQ(pr->status.number, 7u);
    EXPECT_EQ(pr->status.title, "Speed up the parser");
    EXPECT_EQ(pr->status.head_commit, "abc123");
    ASSERT_EQ(pr->status.checks.size(), 2u);
    EXPECT_TRUE(pr->status.polls_continue); // a check still runs

    // gh filled the placeholders from GH_REPO and sent the token to the enterprise endpoint.
    const std::string sent = requests();
    EXPECT_NE(sent.find(R"("path": "/api/graphql")"), std::string::npos) << sent;
    EXPECT_NE(sent.find(R"("auth": "token test-token")"), std::string::npos) << sent;
    // The request log holds the GraphQL body as a string inside JSON, so its quotes are escaped.
    // The raw literals look for those backslashes as they stand.
    EXPECT_NE(sent.find(R"(\"owner\":\"owner\")"), std::string::npos) << sent;
    EXPECT_NE(sent.find(R"(\"repo\":\"repo\")"), std::string::npos) << sent;
    EXPECT_NE(sent.find(R"(\"branch\":\"topic\")"), std::string::npos) << sent;
}

TEST_F(RealGhTest, ServerErrorsAndAnUntrustedCertificateBecomeRetriedFailures)
{
    answer(R"({"message":"upstream went away"})", 502);
    GitHubWorker w = worker();
    ASSERT_TRUE(github_command_handle(w, GhSetBranch{"topic"}));
    const auto* failure = std::get_if<GhFailure>(&last_state());
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(failure->text.find("502"), std::string::npos) << failure->text;
    EXPECT_TRUE(failure->retry);

    // gh is a new process for each poll and inherits the environment, so the change takes effect
    // for the refresh below though the worker was made earlier.
    env.set("SSL_CERT_FILE", (base / "key.pem").string()); // no certificate gh trusts
    // A good answer with status 200 is put in place again, so the next failure can come only from
    // the certificate check and not from the 502.
    answer(PR_ANSWER);
    ASSERT_TRUE(github_command_handle(w, GhRefresh{}));
    // The pointer has to be fetched again: the new report may have made the vector reallocate,
    // which leaves the old pointer dangling.
    failure = std::get_if<GhFailure>(&last_state());
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(failure->text.find("x509"), std::string::npos) << failure->text;
    // The failure text is kept to a single line, whatever gh printed.
    EXPECT_EQ(failure->text.find('\n'), std::string::npos);
}

TEST_F(RealGhTest, ReviewReplyGoesOutAsOneMutationWithItsWords)
{
    answer(R"({"data":{"addPullRequestReviewThreadReply":{"comment":{"url":"https://ghe.example/c/1"}}}})");
    // The reply does not go through the worker; ship_run starts gh itself and returns the outcome,
    // with gh's environment from the fixture.
    const ShipOutcome outcome = ship_run(system_process_runner(), repo,
                                         ShipReply{.thread = "PRRT_kw1", .at = "src/a.cpp:3", .body = "Done, thanks", .number = 7});
    EXPECT_TRUE(outcome.ok) << outcome.message << "\n" << outcome.transcript;
    const std::string sent = requests();
    EXPECT_NE(sent.find(R"(\"thread\":\"PRRT_kw1\")"), std::string::npos) << sent;
    // The body arrives whole as a variable of the query, with its comma and space untouched.
    EXPECT_NE(sent.find(R"(\"body\":\"Done, thanks\")"), std::string::npos) << sent;
}

} // namespace
} // namespace quarnel::tools::git
