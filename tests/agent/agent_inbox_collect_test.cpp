// Collecting the inbox: letters first in arrival order, each reported as it is taken, then the
// board's posts; the inbox is left empty and the taken items are kept for a cancelled turn.
#include "agent/agent_session.h"
#include "agent/turn_event.h"

#include <gtest/gtest.h>

#include <utility>

namespace quarnel::agent {
namespace {

// Puts letters, posts and notes into an agent's inbox, collects them, and compares the returned
// blocks with what the listener heard and what is left in the agent's scratch. The recorder keeps
// letters as sender and text and only counts the remaining events, so a stray event shows up as
// clearly as a missing letter.
struct InboxCollectRecorder final : TurnListener {
    std::vector<std::pair<std::string, std::string>> letters;
    size_t others = 0;
    void on_event(const TurnEvent& event) override
    {
        const auto* letter = std::get_if<PeerLetterPayload>(&event.payload);
        if (event.kind == TurnEventKind::PeerLetter && letter)
            letters.emplace_back(letter->sender, letter->text);
        else
            ++others;
    }
};

// A block that is not text gives an empty string, so the comparisons below fail with a message
// where std::get would throw.
std::string inbox_collect_text(const ai::ContentBlock& block)
{
    const auto* text = std::get_if<ai::TextBlock>(&block);
    return text ? text->text : std::string();
}

TEST(AgentInboxCollect, LettersComeFirstAndEachIsReported)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // The post goes in ahead of both letters, so a collection that merely kept the order of
    // arrival would put it in blocks[0] and fail.
    side_inbox_push(*scratch.inbox, {SideItem::Kind::SwarmPost, "7", "board status"});
    side_inbox_push(*scratch.inbox, {SideItem::Kind::PeerLetter, "pane-2", "first letter"});
    side_inbox_push(*scratch.inbox, {SideItem::Kind::PeerLetter, "pane-3", "second letter"});
    InboxCollectRecorder listener;

    const std::vector<ai::ContentBlock> blocks = agent_inbox_collect(agent, listener);

    ASSERT_EQ(blocks.size(), 3u);
    // The searched text spans the end of the heading and the start of the letter, which ties each
    // sender to its own text and leaves the rest of the heading free to change.
    EXPECT_NE(inbox_collect_text(blocks[0]).find("from pane-2]\nfirst letter"), std::string::npos);
    EXPECT_NE(inbox_collect_text(blocks[1]).find("from pane-3]\nsecond letter"), std::string::npos);
    EXPECT_NE(inbox_collect_text(blocks[2]).find("board status"), std::string::npos);
    const std::vector<std::pair<std::string, std::string>> expected{{"pane-2", "first letter"},
                                                                    {"pane-3", "second letter"}};
    EXPECT_EQ(listener.letters, expected);
    EXPECT_EQ(listener.others, 0u);
    EXPECT_TRUE(scratch.inbox->items.empty());
    EXPECT_EQ(scratch.taken_items.size(), 3u);
}

TEST(AgentInboxCollect, PulledNotesGoInAsTheyAreAndComeBackAfterACancelledTurn)
{
    AgentState agent;
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    size_t pulls = 0;
    // Only the first pull gives the note. A note in the second collection can therefore come only
    // from the items given back.
    scratch.inbox->pull = [&] {
        ++pulls;
        return pulls == 1 ? std::vector<SideItem>{{SideItem::Kind::Note, "", "<note from=\"quarnel\">n</note>"}}
                          : std::vector<SideItem>{};
    };
    side_inbox_push(*scratch.inbox, {SideItem::Kind::PeerLetter, "pane-2", "letter"});
    InboxCollectRecorder listener;

    const std::vector<ai::ContentBlock> blocks = agent_inbox_collect(agent, listener);

    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_NE(inbox_collect_text(blocks[0]).find("from pane-2]\nletter"), std::string::npos);
    EXPECT_EQ(inbox_collect_text(blocks[1]), "<note from=\"quarnel\">n</note>");
    EXPECT_EQ(listener.letters.size(), 1u);

    // A cancelled turn gives the note back to the inbox; the next collection takes it again.
    agent.history.push_back({ai::Role::User, blocks});
    // Index 0 is the message pushed just above, the only one in the history; the removal has to
    // find it there.
    scratch.person_message_index = 0;
    ASSERT_TRUE(cancelled_turn_message_remove(agent));
    const std::vector<ai::ContentBlock> again = agent_inbox_collect(agent, listener);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(inbox_collect_text(again[1]), "<note from=\"quarnel\">n</note>");
    // Both collections pulled, and the second pull came back empty.
    EXPECT_EQ(pulls, 2u);
}

TEST(AgentInboxCollect, EmptyInboxGivesNothingAndReportsNothing)
{
    AgentState agent;
    InboxCollectRecorder listener;
    EXPECT_TRUE(agent_inbox_collect(agent, listener).empty());
    EXPECT_TRUE(listener.letters.empty());
    EXPECT_EQ(listener.others, 0u);
}

} // namespace
} // namespace quarnel::agent
