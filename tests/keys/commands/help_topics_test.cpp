// The texts of `/help TOPIC`: fourteen in their fixed order, each opening with its name and the
// mode in one line, short enough for an 80-column sheet.
#include <gtest/gtest.h>

#include <array>

#include "console/width.h"
#include "keys/commands/help_commands.h"
#include "keys/commands/help_topics.h"

namespace quarnel::keys {
namespace {

// Walks the topics by index, so both the order and the texts are pinned. A mismatch in a text is
// reported and the walk goes on, while a missing topic ends the test, since the checks after it
// dereference the optional.
TEST(HelpTopics, FourteenTopicsInOrderEachOpeningWithItsNameAndFittingTheSheet)
{
    const std::array<std::string_view, HELP_TOPIC_COUNT> names = {
        "goal", "ultra", "todo", "books", "skills", "composites", "peers",
        "image", "memory", "permissions", "jobs", "schedule", "context", "rsi"};
    for (size_t index = 0; index < names.size(); ++index) {
        const std::optional<HelpTopic> topic = help_topic_get(index);
        ASSERT_TRUE(topic.has_value()) << index;
        EXPECT_EQ(topic->name, names[index]);
        EXPECT_TRUE(topic->text.starts_with(std::string(names[index]) + " \xE2\x80\x94 ")) << topic->text;
        size_t further = 0;
        size_t start = 0;
        // The bound is `<=` so that an empty last line after a trailing newline is still visited.
        // For "a\nb" (size 3) the lines start at 0 and 2; the next start is 4, which ends the loop
        // with `further` at 1.
        for (bool first = true; start <= topic->text.size(); first = false) {
            const size_t end = std::min(topic->text.find('\n', start), topic->text.size());
            const std::string_view line = topic->text.substr(start, end - start);
            // The first line is the table's own sentence, which may run a little longer.
            if (!first) {
                EXPECT_LE(console::styled_text_width(line), 80u) << names[index] << ": " << line;
            }
            further += first ? 0 : 1;
            start = end + 1;
        }
        // `further` leaves out the opening line, so a whole text is 10 to 20 lines long.
        EXPECT_GE(further, 9u) << names[index];
        EXPECT_LE(further, 19u) << names[index];
    }
    // The index just past the last topic gives an empty optional.
    EXPECT_FALSE(help_topic_get(HELP_TOPIC_COUNT).has_value());
}

TEST(HelpTopics, FindingOneIgnoresSlashesAndAsciiCase)
{
    // Spaces at the ends and leading slashes, even two, are dropped before the compare. The rest
    // must be a whole name: the prefix "go" and the two words "goal x" find nothing.
    const struct {
        std::string_view words;
        std::optional<std::string_view> name;
    } cases[] = {
        {"goal", "goal"},        {"GOAL", "goal"},        {"/goal", "goal"},  {"  //Context ", "context"},
        {"composites", "composites"}, {"go", std::nullopt}, {"goal x", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<HelpTopic> found = help_topic_find(c.words);
        ASSERT_EQ(found.has_value(), c.name.has_value()) << c.words;
        if (found) {
            EXPECT_EQ(found->name, *c.name) << c.words;
        }
    }
    EXPECT_EQ(help_topic_names(),
              "goal, ultra, todo, books, skills, composites, peers, image, memory, permissions, jobs, schedule, "
              "context, rsi");
}

} // namespace
} // namespace quarnel::keys
