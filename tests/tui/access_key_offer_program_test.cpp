// The whole program in a real terminal (tmux): `quarnel login alibaba/work` with a key typed at
// the console goes on to offer the AccessKey pair the balance is asked with, and stores what is
// typed beside the key; an environment that holds a pair, or an account that keeps one already,
// is asked nothing more; Enter skips the offer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/read_file.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace access_key_offer_program {

using namespace std::chrono_literals;

constexpr const char* KEY_QUESTION = "paste the key";
constexpr const char* ID_QUESTION = "AccessKey ID";
constexpr const char* SECRET_QUESTION = "AccessKey secret";

void access_key_offer_type_line(TmuxQuarnel& q, const std::string& text)
{
    if (!text.empty())
        q.send_keys({"-l", text});
    q.send_keys({"Enter"});
}

// Starts `quarnel login alibaba/work` and types its key.
void login_start(TmuxQuarnel& q, std::vector<std::pair<std::string, std::string>> env = {})
{
    TmuxStart start;
    start.args = {"login", "alibaba/work", "--no-check"};
    start.env = std::move(env);
    q.start(start);
    ASSERT_TRUE(q.wait_screen(KEY_QUESTION)) << q.screen();
    access_key_offer_type_line(q, "sk-typed-1");
}

void expect_ended_well(TmuxQuarnel& q)
{
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return q.exit_status().has_value(); }, 15s)) << q.screen();
    EXPECT_EQ(q.exit_status(), 0) << q.screen();
}

TEST(AccessKeyOfferProgram, ATypedKeyIsFollowedByTheOfferAndThePairIsKeptBesideIt)
{
    TmuxQuarnel q;
    login_start(q);
    ASSERT_TRUE(q.wait_screen(ID_QUESTION)) << q.screen();
    access_key_offer_type_line(q, "LTAI-id-1");
    ASSERT_TRUE(q.wait_screen(SECRET_QUESTION)) << q.screen();
    access_key_offer_type_line(q, "secret-1");
    expect_ended_well(q);
    const std::string auth = read_file(q.config_dir() / "auth.json");
    EXPECT_NE(auth.find("sk-typed-1"), std::string::npos) << auth;
    EXPECT_NE(auth.find("LTAI-id-1"), std::string::npos) << auth;
    EXPECT_NE(auth.find("secret-1"), std::string::npos) << auth;
    EXPECT_NE(q.output().find("AccessKey kept with alibaba/work"), std::string::npos) << q.screen();

    // Signing in again asks for the key, and not for the pair the account keeps.
    TmuxQuarnel again;
    std::filesystem::create_directories(again.config_dir());
    std::filesystem::copy_file(q.config_dir() / "auth.json", again.config_dir() / "auth.json");
    login_start(again);
    expect_ended_well(again);
    EXPECT_EQ(again.output().find(ID_QUESTION), std::string::npos) << again.screen();
    EXPECT_NE(read_file(again.config_dir() / "auth.json").find("LTAI-id-1"), std::string::npos);
}

TEST(AccessKeyOfferProgram, APairInTheEnvironmentAsksNothingAndEnterSkips)
{
    TmuxQuarnel q;
    login_start(q, {{"ALIBABA_CLOUD_ACCESS_KEY_ID", " LTAI-env "}, {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "env-secret"}});
    expect_ended_well(q);
    EXPECT_EQ(q.output().find(ID_QUESTION), std::string::npos) << q.screen();

    TmuxQuarnel skipping;
    login_start(skipping);
    ASSERT_TRUE(skipping.wait_screen(ID_QUESTION)) << skipping.screen();
    access_key_offer_type_line(skipping, "");
    expect_ended_well(skipping);
    EXPECT_EQ(skipping.output().find(SECRET_QUESTION), std::string::npos) << skipping.screen();
    const std::string auth = read_file(skipping.config_dir() / "auth.json");
    EXPECT_NE(auth.find("sk-typed-1"), std::string::npos) << auth;
    EXPECT_EQ(auth.find("LTAI"), std::string::npos) << auth;
}

// `quarnel auth balance` at the console asks for the pair an Alibaba Cloud account has none of;
// Enter skips it, nothing is stored, and the query goes on without one.
TEST(AccessKeyOfferProgram, BalanceAsksForAMissingPairAndEnterGoesOnWithoutOne)
{
    TmuxQuarnel q;
    std::filesystem::create_directories(q.config_dir());
    {
        std::ofstream(q.config_dir() / "auth.json")
            << R"({"version":2,"providers":{"alibaba":{"type":"api-key","key":"sk-kept"}}})";
    }
    TmuxStart start;
    start.args = {"auth", "balance", "alibaba"};
    q.start(start);
    ASSERT_TRUE(q.wait_screen("alibaba: no Alibaba Cloud AccessKey yet")) << q.screen();
    ASSERT_TRUE(q.wait_screen(ID_QUESTION)) << q.screen();
    access_key_offer_type_line(q, "");
    expect_ended_well(q);
    EXPECT_EQ(q.output().find(SECRET_QUESTION), std::string::npos) << q.screen();
    EXPECT_NE(q.output().find("usage needs an Alibaba Cloud AccessKey"), std::string::npos) << q.screen();
    EXPECT_EQ(read_file(q.config_dir() / "auth.json").find("LTAI"), std::string::npos);
}

} // namespace access_key_offer_program
} // namespace quarnel::test
