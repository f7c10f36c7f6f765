// Session search's text tests and credential policy: harness blocks and wrappers kept out of the
// person's words, secrets found by literal value, pattern, marker and key name, and the policy's
// values and fingerprint read from a credentials file.
#include "agent/sessions/search/credential_policy.h"
#include "agent/sessions/search/session_text.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(SearchText, HarnessBlocksAndWrappersAreNotThePersonsWords)
{
    EXPECT_EQ(strip_harness_blocks("  <note from=\"quarnel\">x</note>\n<todo>y</todo>\nmy words"), "my words");
    EXPECT_EQ(strip_harness_blocks("<note unfinished"), "<note unfinished");
    EXPECT_TRUE(is_harness_text("<note unfinished"));
    EXPECT_TRUE(is_harness_text("[quarnel goal, turn 3] go"));
    EXPECT_FALSE(is_harness_text("see [quarnel goal, turn 3]"));
    EXPECT_FALSE(is_harness_text(""));

    EXPECT_EQ(episode_prompt_text("  fix the build "), "fix the build");
    EXPECT_EQ(episode_prompt_text("<memory from=\"quarnel\">m</memory> hello"), "hello");
    EXPECT_EQ(episode_prompt_text("[quarnel deep]\nstuff [The harness wrote this for the person's /deep; x] the problem"),
              "the problem");
    EXPECT_EQ(episode_prompt_text("[quarnel deep]\nstuff [The harness wrote this for the person's no bracket"), "");
    EXPECT_EQ(episode_prompt_text("<note from=\"quarnel\">only a note</note>"), "");
}

TEST(SearchText, SecretsAreFoundWhole)
{
    const std::vector<std::string> none;
    struct Case {
        std::string text;
        bool secret;
    };
    const Case cases[] = {
        {"", false},
        {"password: 123456", false},
        {"password: 12345678", true},
        {"PASSWORD = \"hunter22x\"", true},
        {"api_key=$API_KEY_FROM_ENV", false},
        {"api_key: <your key here>", false},
        {"token ghp_0123456789abcdefghijklmnopqrstuvwxyz", true},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", true},
        {"the word pakiat holds akia", true},
        {"a trip to Slovakia", true},
        {"mighp_x", true},
        {"risk-free and sk-learn", false},
        {"Authorization: Bearer abc", true},
        {"a plain sentence about keys", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(session_text_has_secret(none, c.text), c.secret) << c.text;
    EXPECT_TRUE(session_text_has_secret({"s3cr3t-literal-value"}, "result: s3cr3t-literal-value"));
}

TEST(SearchCredentialPolicy, ValuesAndFingerprint)
{
    test::TempDir tmp;
    SearchIoCounters io;
    SearchCoverage coverage;
    const CredentialPolicy none = credential_policy_load(tmp / "missing.json", io, coverage);
    EXPECT_TRUE(none.values.empty());
    EXPECT_EQ(none.fingerprint, CREDENTIAL_POLICY_BASIS);
    EXPECT_TRUE(coverage.complete);

    const CredentialPolicy dir = credential_policy_load(tmp.path(), io, coverage);
    EXPECT_EQ(dir.fingerprint, CREDENTIAL_POLICY_BASIS ^ CREDENTIAL_POLICY_UNAVAILABLE_MARK);
    EXPECT_FALSE(coverage.complete);
    EXPECT_TRUE(coverage.has(CoverageReason::CredentialPolicyUnavailable));

    std::ofstream(tmp / "auth.json")
        << R"({"a":{"refresh_token":"tok_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn","mail":"someone@example.com",)"
        << R"("url":"https://example.com/very/long","spaced":"twelve chars","short":"elevenchars",)"
        << R"("slash":"abc\/defghijklmn"},"b":{"refresh_token":"tok_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"}})";
    SearchCoverage fine;
    const CredentialPolicy policy = credential_policy_load(tmp / "auth.json", io, fine);
    EXPECT_EQ(policy.values, (std::vector<std::string>{"abc/defghijklmn", "tok_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"}));
    EXPECT_TRUE(fine.complete);
    EXPECT_EQ(credential_policy_build({"tok_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn", "abc/defghijklmn"}).fingerprint,
              policy.fingerprint);
    EXPECT_NE(policy.fingerprint, CREDENTIAL_POLICY_BASIS);

    std::ofstream(tmp / "big.json") << std::string(300 * 1024, ' ');
    SearchCoverage big;
    credential_policy_load(tmp / "big.json", io, big);
    EXPECT_TRUE(big.has(CoverageReason::CredentialPolicyUnavailable));
}

TEST(SearchCoverageRecord, ReasonsOnceAndMerge)
{
    SearchCoverage search;
    coverage_note_reason(search, CoverageReason::MalformedRecord);
    coverage_note_reason(search, CoverageReason::MalformedRecord);
    EXPECT_EQ(search.reasons.size(), 1u);
    EXPECT_FALSE(search.complete);
    SearchCoverage total;
    SearchCoverage journal = search;
    journal.skipped_records = 2;
    journal.scanned_journals = 5;
    search_coverage_merge(total, journal);
    EXPECT_EQ(total.skipped_records, 2u);
    EXPECT_EQ(total.scanned_journals, 0u);
    EXPECT_FALSE(total.complete);
    SearchCoverage fallback;
    coverage_append_reason(fallback, CoverageReason::CacheFallbackMemoryOnly);
    EXPECT_TRUE(fallback.complete);
    EXPECT_EQ(coverage_reason_name(CoverageReason::CacheFallbackMemoryOnly), "cache_fallback_memory_only");
}

} // namespace
} // namespace quarnel::agent
