// What a partner's turn edited, as the other partner reads it: each file with its counts and its
// diff, and a long digest cut whole characters short of 8192 bytes with the dropped bytes told.
#include <gtest/gtest.h>

#include "app/pair_run.h"

#include <string>
#include <vector>

namespace quarnel::app {
namespace {

TEST(PairEditsDigest, EachFileWithItsCountsAndDiff)
{
    const std::vector<TurnEdit> edits = {{"src/lex.c", 2, 1, {" keep\n-old\n+new", "+tail"}}, {"README", 0, 0, {}}};
    EXPECT_EQ(pair_edits_digest(edits), "--- src/lex.c (+2/-1)\n keep\n-old\n+new\n+tail\n--- README (+0/-0)");
    EXPECT_EQ(pair_edits_digest({}), "");
}

TEST(PairEditsDigest, ALongDigestIsCutToFitWithItsNote)
{
    const struct {
        std::string name;
        std::string fill; // the diff's body, one character repeated
        size_t count;
    } cases[] = {
        {"ascii", "+", 10000},
        {"two-byte characters", "\xD0\x96", 5000},
        {"three-byte characters", "\xE2\x80\x94", 4000},
        {"just over", "+", 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        for (size_t i = 0; i < c.count; ++i)
            body += c.fill;
        const std::vector<TurnEdit> edits = {{"big.txt", 1, 0, {body}}};
        const std::string whole = "--- big.txt (+1/-0)\n" + body;
        const std::string digest = pair_edits_digest(edits);
        EXPECT_LE(digest.size(), 8192u);
        const size_t note = digest.rfind("\n\xE2\x80\xA6 +");
        ASSERT_NE(note, std::string::npos) << digest.substr(digest.size() - 40);
        const std::string kept = digest.substr(0, note);
        EXPECT_TRUE(whole.starts_with(kept));
        const size_t head = std::string("--- big.txt (+1/-0)\n").size();
        EXPECT_EQ((kept.size() - head) % c.fill.size(), 0u) << "cut inside a character";
        EXPECT_EQ(digest.substr(note), "\n\xE2\x80\xA6 +" + std::to_string(whole.size() - kept.size()) + " bytes truncated");
        EXPECT_GT(kept.size(), 8192u - 40u) << "the digest keeps all the room its note leaves";
    }
    const std::vector<TurnEdit> fits = {{"f", 1, 0, {std::string(8192 - 14, '+')}}};
    EXPECT_EQ(pair_edits_digest(fits).size(), 8192u) << "a digest of exactly 8192 bytes stays whole";
}

} // namespace
} // namespace quarnel::app
