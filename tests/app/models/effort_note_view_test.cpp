// The effort notes of the status row and the /effort window, from the current model's probe and
// the request the last turn sent.
#include "app/models/effort_note_view.h"
#include "app/models/models_state.h"

#include "session/app_event.h"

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

    // A resolved request of this model tells the provider's levels and what it refused.
    SentRequest resolved = sent(SentEffort::Level, "high");
    resolved.control = SentControl{SentControlKind::Levels, {"low", "high"}, {"xhigh"}, {}};
    state.status.sent = resolved;
    EXPECT_EQ(effort_choice_note(state, L::High), std::nullopt);
    EXPECT_EQ(effort_choice_note(state, L::Xhigh), "refused by the provider in this session");
    EXPECT_EQ(effort_choice_note(state, L::Medium), "not a provider's level: its default goes");

    // Before any request, a probe that holds a refusal an earlier run kept says so of that level.
    state.status.sent.reset();
    probe(note_bits({L::Low, L::Medium}));
    EXPECT_EQ(effort_choice_note(state, L::High), "not a provider's level: its default goes");
    state.models->effort_probe->refused = {"high"};
    EXPECT_EQ(effort_choice_note(state, L::High), "refused by the provider in this session");
    EXPECT_EQ(effort_choice_note(state, L::Medium), std::nullopt);
}

// The end of a step's record becomes what the status line compares: the model's name and the
// account it went to, the effort as a word, off or nothing, the budget and the resolved control.
TEST_F(EffortNoteView, TheRecordOfASentRequestIsKeptForItsModelAndAccount)
{
    const struct {
        std::string model;
        std::string account;
        bool current;
    } cases[] = {
        {"m", "openai", true},
        {"m@openai", "", true},
        {"m@openai", "other", true}, // the reference's own account wins
        {"m", "other", false},
        {"n", "openai", false},
    };
    for (const auto& c : cases) {
        session::TurnStreamRequestSent record;
        record.model = c.model;
        record.account = c.account;
        record.effort = 0;
        record.effort_word = "high";
        record.budget = 32000;
        sent_request_apply(state, record);
        ASSERT_TRUE(state.status.sent) << c.model;
        EXPECT_EQ(sent_request_for_current(state) != nullptr, c.current) << c.model << " " << c.account;
    }
    EXPECT_EQ(state.status.sent->effort, SentEffort::Level);
    EXPECT_EQ(state.status.sent->effort_text, "high");
    EXPECT_EQ(state.status.sent->explicit_budget, 32000u);
    EXPECT_FALSE(state.status.sent->control) << "not resolved: no control";

    session::TurnStreamRequestSent off;
    off.model = "m";
    off.account = "openai";
    off.effort = 1;
    off.resolved = true;
    off.control = session::SentEffortControl::Levels;
    off.levels = {"low", "high"};
    off.refused = {"xhigh"};
    sent_request_apply(state, off);
    ASSERT_TRUE(state.status.sent && state.status.sent->control);
    EXPECT_EQ(state.status.sent->effort, SentEffort::Off);
    EXPECT_FALSE(state.status.sent->explicit_budget);
    EXPECT_EQ(state.status.sent->control->kind, SentControlKind::Levels);
    EXPECT_EQ(state.status.sent->control->refused, std::vector<std::string>{"xhigh"});
}

// A request resolved against the model's capabilities says how the chosen level went: its own
// control decides the note (a level the provider refused says so), whatever the probe holds.
TEST_F(EffortNoteView, AResolvedRequestsControlDecidesTheNoteAndTheStatusLine)
{
    auto resolved = [&](SentControlKind kind, std::vector<std::string> levels, std::vector<std::string> refused,
                        SentEffort effort, std::string word = {}) {
        SentRequest r = sent(effort, std::move(word));
        r.control = SentControl{kind, std::move(levels), std::move(refused), {}};
        state.status.sent = r;
    };
    probe(note_bits({L::Low, L::High}));
    const struct {
        SentControlKind kind;
        std::vector<std::string> levels;
        std::vector<std::string> refused;
        SentEffort effort;
        std::string word;
        L chosen;
        std::optional<std::string> note;
        std::string status;
    } cases[] = {
        {SentControlKind::Levels, {"low", "medium", "high"}, {}, SentEffort::Level, "high", L::High, std::nullopt,
         "low\xC2\xB7medium\xC2\xB7high"},
        {SentControlKind::Levels, {"low", "high"}, {"xhigh"}, SentEffort::Level, "high", L::Xhigh,
         "refused by the provider in this session",
         "low\xC2\xB7high (refused: xhigh) \xC2\xB7 sent: high \xE2\x80\x94 refused by the provider in this session"},
        {SentControlKind::Levels, {"low", "high"}, {}, SentEffort::Default, "", L::Max,
         "not a provider's level: its default goes",
         "low\xC2\xB7high \xC2\xB7 sent: default \xE2\x80\x94 not a provider's level: its default goes"},
        {SentControlKind::None, {}, {}, SentEffort::Default, "", L::Medium, "not sent: the model takes no effort level",
         "not controlled \xC2\xB7 sent: default \xE2\x80\x94 not sent: the model takes no effort level"},
        {SentControlKind::Fixed, {"high"}, {}, SentEffort::Level, "high", L::Low, "fixed by the provider",
         "high \xC2\xB7 sent: high \xE2\x80\x94 fixed by the provider"},
        {SentControlKind::Unknown, {}, {}, SentEffort::Off, "", L::Off, std::nullopt, "unknown"},
    };
    for (const auto& c : cases) {
        resolved(c.kind, c.levels, c.refused, c.effort, c.word);
        state.effort_level = c.chosen;
        EXPECT_EQ(effort_sent_note(state, c.chosen, *state.status.sent), c.note) << c.status;
        EXPECT_EQ(effort_sent_status(state), c.status);
    }
    // Without a resolution, or for another model, there is no such line.
    state.status.sent = sent(SentEffort::Default);
    EXPECT_EQ(effort_sent_status(state), std::nullopt);
    resolved(SentControlKind::Levels, {"low"}, {}, SentEffort::Level, "low");
    state.current_model = "n";
    EXPECT_EQ(effort_sent_status(state), std::nullopt);
}

} // namespace
} // namespace quarnel::app
