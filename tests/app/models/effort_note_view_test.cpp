// The effort notes of the status row and the /effort window, from the current model's probe and
// the request the last turn sent.
#include "app/models/effort_note_view.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using L = ai::EffortLevel;

constexpr ai::EffortSet note_bits(std::initializer_list<L> levels)
{
    ai::EffortSet set = ai::EFFORT_SET_KNOWN;
    for (L l : levels)
        set |= ai::EffortSet(1u << uint8_t(l));
    return set;
}

struct EffortNoteView : ::testing::Test {
    AppState state;
    void SetUp() override
    {
        state.current_model = "m";
        state.current_account = "openai";
    }
    void probe(ai::EffortSet set, bool one_word = false, std::string model = "m")
    {
        EffortProbe p;
        p.state = EffortProbeState::HoldsSet;
        p.set = set;
        p.single_word_declaration = one_word;
        p.model = std::move(model);
        p.account = "openai";
        state.models->effort_probe = p;
    }
    static SentRequest sent(SentEffort effort, std::string word = {})
    {
        SentRequest r;
        r.model = "m";
        r.account = "openai";
        r.effort = effort;
        r.effort_text = std::move(word);
        return r;
    }
};

TEST_F(EffortNoteView, StatusRowNotesFollowWhatTheLastRequestSent)
{
    // No probe: the provider's levels are unknown, so a level not sent says so.
    EXPECT_EQ(effort_sent_note(state, L::High, sent(SentEffort::Level, "high")), std::nullopt);
    EXPECT_EQ(effort_sent_note(state, L::High, sent(SentEffort::Default)),
              "not sent: the provider's levels are unknown");
    EXPECT_EQ(effort_sent_note(state, L::Off, sent(SentEffort::Off)), std::nullopt);

    probe(note_bits({L::Low, L::High}));
    EXPECT_EQ(effort_sent_note(state, L::Max, sent(SentEffort::Level, "high")), "fitted to the provider's levels");
    EXPECT_EQ(effort_sent_note(state, L::Max, sent(SentEffort::Default)), "not a provider's level: its default goes");

    probe(note_bits({}));
    EXPECT_EQ(effort_sent_note(state, L::High, sent(SentEffort::Default)), "not sent: the model takes no effort level");

    probe(note_bits({L::High}), true);
    EXPECT_EQ(effort_sent_note(state, L::Low, sent(SentEffort::Level, "high")), "fixed by the provider");

    // Another model's probe says nothing of this one.
    probe(note_bits({L::Low, L::High}), false, "other");
    EXPECT_EQ(effort_sent_note(state, L::Max, sent(SentEffort::Level, "high")),
              "not sent: the provider's levels are unknown");
}

TEST_F(EffortNoteView, WindowNotesAreAsARequestWouldSendEachLevel)
{
    probe(note_bits({L::Off, L::Low, L::High}));
    const struct {
        L level;
        std::optional<std::string> note;
    } cases[] = {
        {L::Off, std::nullopt},
        {L::Low, std::nullopt},
        {L::High, std::nullopt},
        {L::Xhigh, "not a provider's level: its default goes"},
        {L::Max, "not a provider's level: its default goes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(effort_choice_note(state, c.level), c.note) << ai::effort_word(c.level);
    probe(note_bits({}));
    EXPECT_EQ(effort_choice_note(state, L::Off), std::nullopt);
    EXPECT_EQ(effort_choice_note(state, L::Medium), "not sent: the model takes no effort level");
    state.models->effort_probe.reset();
    EXPECT_EQ(effort_choice_note(state, L::Medium), std::nullopt);
}

} // namespace
} // namespace quarnel::app
