// The release check's proofs over files minisign(1) signs, served from memory: the feed's
// trusted comment (its release, its time window), what is fetched and in which order, the
// SHA256SUMS reader and the target's build with its musl fall-back, and the staged build's mode.
#include "agent/update/site_check.h"
#include "agent/update/update_progress.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

// Runs the release check against a site held in memory, whose feed is signed with a throwaway
// minisign key, and then tests the progress state, the checksum reader and staging on their own.
// In the fixture, publish fills the served files, and check hands them out through callbacks that
// note each address and the update stage at that moment. SetUp must make the key pair first, since
// signing needs its secret half and the check its public half. The clock is fixed at NOW, so a
// signature's age can be set to the second. Progress is read and set through free functions with
// no handle, so the progress test returns it to Idle when done.
constexpr uint64_t NOW = 1'800'000'000;

class SiteCheck : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string public_key;
    std::map<std::string, std::string> files;
    std::vector<std::string> fetched;
    std::vector<UpdateStage> stages; // the update's stage at each fetch

    void SetUp() override
    {
        // -W makes a key without a password, so signing never stops to prompt.
        run({"-G", "-W", "-p", "k.pub", "-s", "k.sec"});
        // The first line of a minisign public key file is a comment; the key itself is the second.
        public_key = test::output_lines(test::read_file(dir / "k.pub")).at(1);
    }
    // Runs in the temporary folder, so the bare file names in the arguments land there. It returns
    // void because ASSERT_EQ can only be used in such a function.
    void run(const std::vector<std::string>& args)
    {
        const test::ProgramOutput out = test::run_program("/usr/bin/minisign", {args, {}, {}, {}, dir.path().string()});
        ASSERT_EQ(out.exit_code, 0) << "minisign(1) is needed: " << out.err;
    }
    // minisign signs files, not strings, so the data goes through the file f. The comment passed
    // with -t is the trusted one, which the signature covers.
    std::string signature(const std::string& data, const std::string& comment)
    {
        std::ofstream(dir / "f", std::ios::binary) << data;
        run({"-S", "-s", "k.sec", "-m", "f", "-t", comment, "-x", "f.minisig"});
        return test::read_file(dir / "f.minisig");
    }
    static std::string feed(const std::string& version)
    {
        return "{\"v\":\"" + version + "\",\"c\":\"abcdef0\",\"d\":1796324346,\"ch\":\"stable\"}\n";
    }
    // The served bytes and the signed bytes come from the same feed text, its final newline
    // included; a difference of one byte would make the signature fail.
    void publish(const std::string& version, const std::string& comment)
    {
        files["S/latest"] = feed(version);
        files["S/latest.minisig"] = signature(feed(version), comment);
    }
    // No install paths are given, so a newer release leads to a message and not to an
    // installation.
    Result<UpdateOutcome> check(const std::optional<BuildStamp>& own)
    {
        const ReleaseFetch fetch = [&](const std::string& url, uint64_t) -> std::expected<std::string, std::string> {
            // The address is noted before the lookup, so a request that ends in a 404 is on the
            // list too.
            fetched.push_back(url);
            stages.push_back(update_progress_read().stage);
            const auto it = files.find(url);
            if (it == files.end())
                return std::unexpected(url + ": 404");
            return it->second;
        };
        // The feed goes through the same callback, so one list holds the order of all requests.
        const FeedFetch feed_fetch = [&](const std::string& url) { return fetch(url, 0); };
        return site_update_check_with("S", std::nullopt, {0, 0, 1}, feed_fetch, fetch, own, public_key, NOW);
    }
};

// Built from the feed's fields: version, commit, and d = 1796324346, which is 2026-12-03 18:59:06
// UTC, written down to the minute.
const std::string REL = "2.0.0-abcdef0-20261203.1859";

TEST_F(SiteCheck, TheFeedsTrustedCommentNamesItsReleaseWithinItsTime)
{
    // The running build is on the feed's channel and older than 2.0.0, so an accepted feed has
    // something to announce.
    BuildStamp own;
    own.version = "1.0.0";
    own.short_commit = "1111111";
    own.channel = "stable";
    own.build_time = 1;
    struct Case {
        std::string comment;
        std::string answer; // "" for an error shown in `error`
        std::string error;
    };
    const std::string t = "timestamp:";
    // The time window includes both ends: 86,400 seconds (one day) ahead and 2,592,000 (30 days)
    // back pass, one second more on either side fails. The comment must also carry a timestamp,
    // name exactly the file latest, and name the release that the feed itself describes.
    const Case cases[] = {
        {t + std::to_string(NOW) + "\tfile:latest\tlatest:" + REL, "2.0.0\xc2\xb7" "abcdef0\t/update installs it, its signature checked", ""},
        {t + std::to_string(NOW + 86'400) + "\tfile:latest\tlatest:" + REL, "2.0.0\xc2\xb7" "abcdef0\t/update installs it, its signature checked", ""},
        {t + std::to_string(NOW + 86'401) + "\tfile:latest\tlatest:" + REL, "", "update feed signed in the future"},
        {t + std::to_string(NOW - 2'592'000) + "\tfile:latest\tlatest:" + REL, "2.0.0\xc2\xb7" "abcdef0\t/update installs it, its signature checked", ""},
        {t + std::to_string(NOW - 2'592'001) + "\tfile:latest\tlatest:" + REL, "", "update feed is stale: latest was signed 30 days ago"},
        {t + std::to_string(NOW) + "\tfile:latest.minisig\tlatest:" + REL, "", "latest: its signature names no release"},
        {"file:latest\tlatest:" + REL, "", "latest: its signature names no release"},
        {t + std::to_string(NOW) + "\tfile:latest\tlatest:1.9.0-abcdef0-20261203.1859", "",
         "the signature of latest names 1.9.0-abcdef0-20261203.1859, not " + REL},
    };
    for (const Case& c : cases) {
        publish("2.0.0", c.comment);
        // Cleared for each case, as the list is compared with the requests of a single check.
        fetched.clear();
        const Result<UpdateOutcome> outcome = check(own);
        if (c.error.empty()) {
            ASSERT_TRUE(outcome) << c.comment << ": " << outcome.error().message();
            EXPECT_EQ(outcome->text, c.answer) << c.comment;
        } else {
            ASSERT_FALSE(outcome) << c.comment;
            EXPECT_EQ(outcome.error().message(), c.error);
        }
        // Only the feed and its signature: no checksum list or build without paths to install to.
        EXPECT_EQ(fetched, (std::vector<std::string>{"S/latest", "S/latest.minisig"})) << c.comment;
    }
    // Not newer than the running build: nothing to tell.
    own.version = "3.0.0";
    // Published again because the loop's last case left a comment naming 1.9.0, which would be
    // refused before the versions mattered.
    publish("2.0.0", t + std::to_string(NOW) + "\tfile:latest\tlatest:" + REL);
    EXPECT_EQ(check(own)->text, "");
    // A feed that is no stamp is refused before its signature is fetched.
    files["S/latest"] = "hello";
    fetched.clear();
    stages.clear();
    EXPECT_EQ(check(own).error().message(), "S/latest: not a release's stamp");
    EXPECT_EQ(fetched, std::vector<std::string>{"S/latest"});
    // The feed is read in its stage, and a check that ends early leaves no update running.
    EXPECT_EQ(stages, std::vector<UpdateStage>{UpdateStage::Feed});
    EXPECT_EQ(update_progress_read().stage, UpdateStage::Idle);
}

TEST(UpdateProgressText, EachStageSaysWhatRunsAndOnlyTheDownloadCountsBytes)
{
    update_progress_stage(UpdateStage::Checksums);
    update_progress_bytes(10, 20); // not the build's bytes
    EXPECT_EQ(update_progress_read().received, 0u);
    // Megabytes are decimal with one digit: 3,140,000 bytes read as 3.1. An expected size of 0
    // means unknown and leaves out the "of" part.
    const struct {
        UpdateStage stage;
        uint64_t received, expected;
        std::string text;
    } cases[] = {
        {UpdateStage::Idle, 0, 0, ""},
        {UpdateStage::Feed, 0, 0, "update: reading the feed"},
        {UpdateStage::Checksums, 0, 0, "update: reading the checksums"},
        {UpdateStage::Download, 3'140'000, 30'000'000, "update: downloading 3.1 of 30.0 MB"},
        {UpdateStage::Download, 1'000'000, 0, "update: downloading 1.0 MB"},
        {UpdateStage::Checking, 0, 0, "update: checking the download"},
        {UpdateStage::Installing, 0, 0, "update: installing"},
    };
    for (const auto& c : cases) {
        // The stage has to come first: bytes are counted in Download only, and a change of stage
        // resets them.
        update_progress_stage(c.stage);
        update_progress_bytes(c.received, c.expected);
        EXPECT_EQ(update_progress_text(update_progress_read()), c.text) << int(c.stage);
    }
    // A new stage starts its counters afresh.
    update_progress_stage(UpdateStage::Download);
    update_progress_bytes(5, 9);
    update_progress_stage(UpdateStage::Checking);
    EXPECT_EQ(update_progress_read().received, 0u);
    EXPECT_EQ(update_progress_read().expected, 0u);
    update_progress_stage(UpdateStage::Idle);
}

TEST(SiteCheckSums, LookUpAndTheTargetsBuild)
{
    const std::string a(64, 'a');
    // Ends in a capital C to show that the digest comes back in lower case.
    const std::string b = std::string(63, 'b') + "C";
    const std::string sums = std::string(63, 'd') + " quarnel-x86_64-pc-linux-gnu\n" +       // 63 digits
                             std::string(63, 'e') + "g quarnel-x86_64-pc-linux-gnu\n" +      // not hex
                             a + "  quarnel-x86_64-pc-linux-gnu\r\n" +                      // two blanks
                             b + " *quarnel-x86_64-pc-windows-gnu.exe\n" +
                             a + " quarnel-aarch64-unknown-linux-musl\n";
    // The two malformed lines before it bear the same name, so the reader must pass over them and
    // go on; the carriage return is not taken as part of the name.
    EXPECT_EQ(sums_lookup(sums, "quarnel-x86_64-pc-linux-gnu"), a);
    // The '*' before a name, the sums format's mark for binary mode, is not part of the name.
    EXPECT_EQ(sums_lookup(sums, "quarnel-x86_64-pc-windows-gnu.exe"), std::string(63, 'b') + "c");
    EXPECT_EQ(sums_lookup(sums, "COMMITS"), std::nullopt);
    EXPECT_EQ(release_asset_for_target(sums, "x86_64-pc-windows-gnu")->first, "quarnel-x86_64-pc-windows-gnu.exe");
    // Only a musl build is listed for aarch64, so the gnu target falls back to it; riscv64 has
    // neither and gets nothing.
    EXPECT_EQ(release_asset_for_target(sums, "aarch64-unknown-linux-gnu")->first, "quarnel-aarch64-unknown-linux-musl");
    EXPECT_EQ(release_asset_for_target(sums, "riscv64-unknown-linux-gnu"), std::nullopt);
}

TEST(SiteCheckStage, TheStagedBuildIsExecutable)
{
    test::TempDir dir;
    const std::expected<std::filesystem::path, std::string> staged = stage_build(dir / "stage", "#!/bin/sh\necho hi\n");
    ASSERT_TRUE(staged) << staged.error();
    EXPECT_EQ(std::filesystem::status(*staged).permissions() & std::filesystem::perms::mask, std::filesystem::perms(0755));
    EXPECT_EQ(test::read_file(*staged), "#!/bin/sh\necho hi\n");
    // Staging again starts from an empty folder.
    ASSERT_TRUE(stage_build(dir / "stage", "x"));
    EXPECT_EQ(test::read_file(*staged), "x");
}

} // namespace
} // namespace quarnel::agent
