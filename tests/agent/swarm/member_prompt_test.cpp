// A member turn's prompt: the first turn's introduction, later turns' news and posts.
#include "agent/swarm/member_prompt.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Checks the text that `member_prompt_build` puts together for a member's turn out of the swarm's
// state, the member's record and the numbers of the posts to deliver. A member with no turns yet
// gets the introduction: task, part, fellow members and closing rules. A later turn gets only what
// changed, so those tests set `turns`, `roster_seen` and `owes_answer` by hand before building.
// Most members used here come from this helper, all with the same brief.
SwarmMemberRecord prompt_member(std::string name, std::string role = {}, bool verifier = false)
{
    SwarmMemberRecord m;
    m.name = std::move(name);
    m.role = std::move(role);
    m.verifier = verifier;
    m.brief = "write it";
    return m;
}

TEST(SwarmMemberLabel, RoleAndVerifierMarks)
{
    const struct {
        std::string_view role;
        bool verifier;
        std::string_view label;
    } cases[] = {{"tester", true, " (verifier, tester)"}, {"tester", false, " (tester)"}, {"", true, " (verifier)"}, {"", false, ""}};
    for (const auto& c : cases) {
        // The text starts out non-empty to show that the label is appended and what was there
        // stays.
        std::string out = "x";
        member_label_append(out, c.role, c.verifier);
        EXPECT_EQ(out, "x" + std::string(c.label));
    }
    // The file number is one more than the argument, and the first journal goes without it: 0
    // gives `bob.jsonl`, 2 gives `bob.3.jsonl`.
    EXPECT_EQ(member_journal_path("/r", "bob", 0), std::filesystem::path("/r/bob.jsonl"));
    EXPECT_EQ(member_journal_path("/r", "bob", 2), std::filesystem::path("/r/bob.3.jsonl"));
}

TEST(SwarmMemberPrompt, FirstTurnIntroducesTheSwarm)
{
    SwarmState swarm;
    // The carriage return is dropped and the blank line is kept, indented by two spaces like the
    // others.
    swarm.task = "port it\r\n\nwell";
    swarm.members = {prompt_member("alice", "reviewer"), prompt_member("bob"), prompt_member("verifier", "", true), prompt_member("gone")};
    // A killed member stays in the list but must not be named among the members.
    swarm.members[3].state = MemberState::Killed;
    const std::string prompt = member_prompt_build(swarm, swarm.members[0], {});
    // Finding the text at position 0 pins the opening word for word and leaves what follows it
    // open.
    EXPECT_EQ(prompt.find("[quarnel swarm] You are @alice, the reviewer, a member of a swarm led by @lead.\n\nThe swarm's "
                          "task:\n  port it\n  \n  well\n\nYour part:\n  write it\n\nMembers: @lead, @bob, @verifier "
                          "(verifier).\n\nYour final message is your post on the board."),
              0u)
        << prompt;
    EXPECT_NE(prompt.find("When your part is ready, mention @verifier"), std::string::npos);
    // The verifier's rules, with and without a check command.
    const std::string plain = member_prompt_build(swarm, swarm.members[2], {});
    EXPECT_TRUE(plain.ends_with("post `@lead DONE` on a line of its own.")) << plain;
    swarm.check_command = "make test";
    EXPECT_TRUE(member_prompt_build(swarm, swarm.members[2], {})
                    .ends_with("Your DONE stands only when `make test` exits 0 where the work is; if it does not, you "
                               "and the authors get its output."));
}

TEST(SwarmMemberPrompt, LaterTurnsSayWhatIsNew)
{
    SwarmState swarm;
    swarm.members = {prompt_member("alice"), prompt_member("bob", "tester")};
    // A reference, so the fields set below change the member inside the swarm. Adding to `members`
    // after this could leave it dangling.
    SwarmMemberRecord& alice = swarm.members[0];
    alice.turns = 1;
    // Only post 4 exists, while the build below is also handed 7; a number without a post is no
    // obstacle.
    swarm.posts = {{4, "bob", {"alice"}, "look", 1}};
    // One post and nothing else: the framed post alone.
    EXPECT_EQ(member_prompt_build(swarm, alice, {4, 7}).find("[quarnel swarm post #4 from bob to alice;"), 0u);
    // Joins and leaves since the last turn; a member that came and went says nothing.
    swarm.roster_log = {{"alice", "", false, true}, {"bob", "tester", false, true}, {"cid", "", false, true},
                        {"cid", "", false, false}, {"dan", "", true, false}};
    // The first entry, her own join, counts as seen. Of the other four, the two about cid cancel
    // out, which leaves bob's join and dan's leave.
    alice.roster_seen = 1;
    alice.owes_answer = true;
    const std::string prompt = member_prompt_build(swarm, alice, {});
    // The whole prompt is compared, so the order counts too: the owed answer comes first, then a
    // blank line, then the roster news.
    EXPECT_EQ(prompt, "[quarnel swarm] The session ended while you worked, and your last answer did not reach the "
                      "board. Answer what you were reading above in your final message now.\n\n[quarnel swarm] Since "
                      "your last run: @bob (tester) joined; @dan (verifier) left.");
}

} // namespace
} // namespace quarnel::agent
