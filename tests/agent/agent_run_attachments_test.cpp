// The attachment passes at a run's opening: dropped attachments restored from their files within
// the budget, and the notices of attachments that go to the model as descriptions.
#include "agent/agent_session.h"
#include "agent/run/attachment_passes.h"
#include "agent/run/turn_services.h"
#include "state/hash/fnv.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

// Builds histories that hold image blocks, runs one attachment pass on them and reads the outcome
// back from two places: the bytes of the blocks and the pending_notices of the run. The run state
// hangs off the agent through agent_turn_scratch, so switches are set there before the pass is
// called. The restore tests start from blocks that know their file, size and hash but hold no
// bytes. The description test starts from blocks that still hold bytes and installs a service that
// supplies the reason for describing them.
std::string write_file(const quarnel::test::TempDir& dir, const std::string& name, const std::string& bytes)
{
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
}

// Size and hash are taken from the bytes passed in, not from the file at the path, so a test can
// make the record disagree with the disk. The bytes member stays unset, which is what makes the
// block a dropped one.
ai::ImageBlock dropped(std::string name, std::string path, const std::string& bytes)
{
    ai::ImageBlock image;
    image.name = std::move(name);
    image.path = std::move(path);
    image.byte_size = bytes.size();
    image.content_hash = state::fnv1a_64(bytes);
    return image;
}

// Both indexes must exist, as nothing checks them here. A block that is no image makes std::get
// throw, which fails the test.
const ai::ImageBlock& image_at(const AgentState& agent, size_t message, size_t block)
{
    return std::get<ai::ImageBlock>(agent.history[message].blocks[block]);
}

TEST(AgentRunAttachments, RestoreNamesWhyEachAttachmentStaysDropped)
{
    quarnel::test::TempDir dir;
    const std::string kept = write_file(dir, "kept.png", "PNGDATA");
    // NEWDATA is as long as PNGDATA, 7 bytes, so the size agrees and the hash has to tell them
    // apart. The file grown.png, with 12 bytes, differs in size already.
    const std::string changed = write_file(dir, "changed.png", "NEWDATA");
    const std::string grown = write_file(dir, "grown.png", "PNGDATA+MORE");

    AgentState agent;
    ai::ImageBlock no_hash = dropped("shot.png", kept, "PNGDATA");
    // The file of this block is intact, yet the expected notice says the model did not take it: a
    // hash of 0 acts as a mark here, not as a value to compare.
    no_hash.content_hash = 0;
    agent.history.push_back({ai::Role::User,
                             {ai::TextBlock{"look"}, dropped("kept.png", kept, "PNGDATA"), no_hash,
                              dropped("stdin.png", "", "PNGDATA"), dropped("changed.png", changed, "PNGDATA"),
                              dropped("grown.png", grown, "PNGDATA"),
                              dropped("gone.png", (dir / "gone.png").string(), "PNGDATA")}});
    LoopRunState& run = agent_turn_scratch(agent).run;
    run.restore_attachments = true;
    attachment_restore_pass(agent);

    ASSERT_TRUE(image_at(agent, 0, 1).bytes);
    EXPECT_EQ(*image_at(agent, 0, 1).bytes, "PNGDATA");
    // Block 0 is the text and block 1 the restored image, so 2 to 6 are the five that stay
    // dropped, in the order of the notices below.
    for (size_t i = 2; i <= 6; ++i)
        EXPECT_FALSE(image_at(agent, 0, i).bytes) << i;
    EXPECT_EQ(run.pending_notices, (std::vector<std::string>{
                                       "attachment shot.png not restored: the model did not take it",
                                       "attachment stdin.png not restored: it came in from stdin",
                                       "attachment changed.png not restored: the file has changed",
                                       "attachment grown.png not restored: the file has changed",
                                       "attachment gone.png not restored: there is no such file",
                                   }));
    EXPECT_FALSE(run.restore_attachments);
}

TEST(AgentRunAttachments, NewestAttachmentsTakeTheBudgetFirst)
{
    quarnel::test::TempDir dir;
    const std::string five_mib(5 * 1024 * 1024, 'x');
    // With one attachment left out the notice gives its name, with two it gives their number. Two
    // files of 5 MiB make 10 MiB and fit; a third would make 15 and pass the limit of 12.
    for (const int over : {1, 2}) {
        SCOPED_TRACE(over);
        AgentState agent;
        // Oldest first: `over` attachments beyond the two newest that fit into 12 MiB.
        for (int i = 0; i < 2 + over; ++i) {
            const std::string name = "p" + std::to_string(i) + ".png";
            agent.history.push_back({ai::Role::User, {dropped(name, write_file(dir, name, five_mib), five_mib)}});
        }
        attachment_restore_pass(agent);
        // The oldest come first in the history, so the first `over` stay empty: with over = 2, p0
        // and p1 have no bytes while p2 and p3 do.
        for (int i = 0; i < 2 + over; ++i)
            EXPECT_EQ(static_cast<bool>(image_at(agent, i, 0).bytes), i >= over) << i;
        const auto& notices = agent_turn_scratch(agent).run.pending_notices;
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0], over == 1 ? "attachment p0.png not restored: newer attachments have already taken up "
                                          "the limit of 12 MB"
                                        : "2 attachments not restored: newer attachments have already taken up the "
                                          "limit of 12 MB");
    }
}

// Every picture is sent as a description, for a reason named after its kind.
struct DescribeAll final : TurnServices {
    // A text in the optional means that the picture goes out as a description, and the text
    // becomes the beginning of the notice.
    Result<std::optional<std::string>> attachment_send_check(std::string_view, std::string_view, bool, ai::WireDialect,
                                                             ai::AttachmentKind) override
    {
        return std::optional<std::string>("the model reads no pictures");
    }
};

TEST(AgentRunAttachments, DescriptionNoticesRepeatOnlyAfterADialectSwitch)
{
    using enum ai::WireDialect;
    struct Case {
        const char* name;
        bool keep;
        ai::WireDialect previous;
        ai::WireDialect dialect;
        size_t notices;
        bool bytes_kept;
    };
    const Case cases[] = {
        {"bytes dropped when not kept", false, AnthropicMessages, AnthropicMessages, 2, false},
        {"kept, same dialect: the newest message only", true, AnthropicMessages, AnthropicMessages, 1, true},
        {"kept, another dialect: every message", true, OpenAiResponses, AnthropicMessages, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        const auto bytes = std::make_shared<const std::string>("PNG");
        ai::ImageBlock a;
        a.name = "a.png";
        a.bytes = bytes;
        // The copy shares one bytes buffer with the first image, so a pass that lets go of the
        // bytes of one block leaves the other block's pointer intact.
        ai::ImageBlock b = a;
        b.name = "b.png";
        // The first image belongs to an earlier, answered message and the second to the newest
        // one. That is why one notice stands for the newest message and two for both.
        agent.history = {{ai::Role::User, {a}}, {ai::Role::Assistant, {ai::TextBlock{"seen"}}}, {ai::Role::User, {b}}};
        LoopRunState& run = agent_turn_scratch(agent).run;
        run.turn_services = std::make_shared<DescribeAll>();
        run.keep_attachments = c.keep;
        run.previous_dialect = c.previous;
        attachment_description_pass(agent, c.dialect);
        ASSERT_EQ(run.pending_notices.size(), c.notices);
        EXPECT_EQ(run.pending_notices.back(), "the model reads no pictures — b.png was sent as a description");
        EXPECT_EQ(static_cast<bool>(image_at(agent, 2, 0).bytes), c.bytes_kept);
    }
    AgentState agent; // without the tool side's check, nothing is described
    ai::ImageBlock a;
    a.bytes = std::make_shared<const std::string>("PNG");
    agent.history = {{ai::Role::User, {a}}};
    attachment_description_pass(agent, AnthropicMessages);
    EXPECT_TRUE(agent_turn_scratch(agent).run.pending_notices.empty());
}

} // namespace
} // namespace quarnel::agent
