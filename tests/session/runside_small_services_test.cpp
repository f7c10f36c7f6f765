// The small services of the command-line side: programs on PATH, environment getters, a
// request's working directory, the one-shot program line and the compaction texts.
#include "session/oneshot_hooks.h"
#include "session/small_services.h"

#include <gtest/gtest.h>

#include "platform/env.h"

using namespace quarnel;
using namespace quarnel::session;

namespace {

// Keeps all written bytes in order in text. Flush has nothing to do because each write is visible
// at once.
class CapturedSink final : public OutputSink {
public:
    void write_all(std::string_view bytes) override { text.append(bytes); }
    void flush() override {}
    std::string text;
};

// Appends each line exactly as it is given, so a newline or prefix seen in a test comes from the
// code under test. The string is held by reference and must outlive the writer.
LineWriter capture(std::string& into)
{
    return [&into](std::string_view line) -> Result<void> {
        into.append(line);
        return {};
    };
}

} // namespace

TEST(SmallServices, OverridesAreSearchedFromTheirEnd)
{
    // The last entry for a name wins, so WATCH gives "8". For PARENT the last entry is nullopt,
    // which hides the earlier "12" and makes the variable unset. Only a name without an entry,
    // such as PATH, is read from the process.
    const std::vector<EnvOverride> overrides = {
        {"QUARNEL_TASK_PARENT", "12"},
        {"QUARNEL_TASK_WATCH", "7"},
        {"QUARNEL_TASK_PARENT", std::nullopt},
        {"QUARNEL_TASK_WATCH", "8"},
    };
    EXPECT_EQ(env_with_overrides(overrides, "QUARNEL_TASK_PARENT"), std::nullopt);
    EXPECT_EQ(env_with_overrides(overrides, "QUARNEL_TASK_WATCH"), "8");
    EXPECT_EQ(env_with_overrides(overrides, "PATH"), platform::env_var("PATH"));
}

TEST(SmallServices, SnapshotLookUpIsCaseSensitive)
{
    // Here the first of two equal names wins, the reverse of the overrides. A name missing from a
    // snapshot is not looked up in the process; only a null snapshot leads there.
    const EnvSnapshot snapshot = {{"OPENAI_API_KEY", "sk-1"}, {"OPENAI_API_KEY", "sk-2"}, {"Home", "/x"}};
    EXPECT_EQ(env_snapshot_get(&snapshot, "OPENAI_API_KEY"), "sk-1");
    EXPECT_EQ(env_snapshot_get(&snapshot, "openai_api_key"), std::nullopt);
    EXPECT_EQ(env_snapshot_get(&snapshot, "HOME"), std::nullopt);
    EXPECT_EQ(env_snapshot_get(nullptr, "HOME"), platform::env_var("HOME"));
}

TEST(OneshotHooks, ProgramLineShowsUnsafeTextSanitized)
{
    // A control byte is shown as a caret and the character 0x40 above it: 0x1b becomes "^[" and
    // 0x0a becomes "^J". The "[" that follows the escape byte is ordinary text, hence "^[[31m".
    // Only the closing newline is written raw.
    const std::pair<std::string, std::string> cases[] = {
        {"plain note", "quarnel: plain note\n"},
        {"bad \x1b[31mred\x1b[0m", "quarnel: bad ^[[31mred^[[0m\n"},
        {"two\nlines", "quarnel: two^Jlines\n"},
    };
    for (const auto& [text, line] : cases) {
        std::string written;
        ASSERT_TRUE(oneshot_line_write(capture(written), text));
        EXPECT_EQ(written, line);
    }
    // The writer's own error must come back unchanged, so that the caller can tell why the line
    // was not written.
    const LineWriter broken = [](std::string_view) -> Result<void> { return std::unexpected(Error::invalid("closed")); };
    const Result<void> failed = oneshot_line_write(broken, "x");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "closed");
}

TEST(OneshotHooks, NotesGoToStandardErrorOrTheEventStream)
{
    CapturedSink out;
    std::string errors;
    OneshotPrinter text = oneshot_printer_make(out, false, false);
    oneshot_note_print(text, capture(errors), "system prompt: built-in, no AGENTS.md");
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(errors, "quarnel: system prompt: built-in, no AGENTS.md\n");

    errors.clear();
    // The second argument selects the event stream: the note becomes one JSON line on the output,
    // without the "quarnel: " prefix, and the error writer is left alone.
    OneshotPrinter json = oneshot_printer_make(out, true, false);
    oneshot_note_print(json, capture(errors), "folded");
    EXPECT_EQ(errors, "");
    EXPECT_EQ(out.text, "{\"type\":\"note\",\"text\":\"folded\"}\n");
}

TEST(OneshotHooks, CompactionInstructionAndCap)
{
    // The size pins the instruction's text, so any edit that changes its length has to be made
    // here too.
    EXPECT_EQ(agent::COMPACT_INSTRUCTION.size(), 972u);
    EXPECT_TRUE(agent::COMPACT_INSTRUCTION.ends_with("No preamble or trailing text."));
    EXPECT_EQ(compact_keep_cap(0), 163840u);
    // The largest value gives the same cap as 0, while the value one below it gives 0.
    EXPECT_EQ(compact_keep_cap(~uint64_t{0}), 163840u);
    EXPECT_EQ(compact_keep_cap(0xFFFFFFFFFFFFFFFEULL), 0u);
}
