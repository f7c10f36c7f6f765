// A partner's turn on the UI: what its edits were, as the other partner reads them (each file with
// its counts and its diff, a long digest cut whole characters short of 8192 bytes with the
// dropped bytes told), and the lines about its turns in the partner's own colour.
#include <gtest/gtest.h>

#include "app/pair_run.h"
#include "app/stream_state.h"

#include <algorithm>
#include <string>
#include <vector>
#include "app/pair_record.h"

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

TEST(PairLines, APartnersTurnLineIsInThatPartnersColour)
{
    AppState state;
    state.theme.styles[uint8_t(render::ThemeRole::Prompt)] = "\x1b[36m";
    state.theme.styles[uint8_t(render::ThemeRole::Advisor)] = "\x1b[35m";
    state.pair_state->run = agent::pair_run_new("model-a@openai", "model-b@openai", "fix it", 12, false);
    const struct {
        bool next_b;
        std::string_view colour;
        std::string_view tag;
    } cases[] = {{false, "\x1b[36m", "A"}, {true, "\x1b[35m", "B"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        state.pair_state->run->state.next_b = c.next_b;
        ASSERT_TRUE(pair_turn_start(state, std::string("go on")));
        ASSERT_FALSE(state.transcript.empty());
        const std::string& line = state.transcript.back();
        EXPECT_TRUE(line.starts_with(c.colour)) << line;
        EXPECT_NE(line.find(c.tag), std::string::npos) << line;
    }
    // A's turn ends: the line that hands over to B is in B's colour.
    state.transcript.clear();
    state.pair_state->run->state.next_b = false;
    ASSERT_TRUE(pair_turn_start(state, std::string("go on")));
    state.stream->answer_has_text = true;
    state.stream->last_answer = "A looked.\nPAIR: continue";
    (void)pair_turn_end(state, false);
    const auto handover = std::ranges::find_if(state.transcript, [](const std::string& line) {
        return line.find("\xE2\x86\x92 B \xC2\xB7 model-b") != std::string::npos;
    });
    ASSERT_NE(handover, state.transcript.end()) << ::testing::PrintToString(state.transcript);
    EXPECT_TRUE(handover->starts_with("\x1b[35m")) << *handover;
}

} // namespace
} // namespace quarnel::app
