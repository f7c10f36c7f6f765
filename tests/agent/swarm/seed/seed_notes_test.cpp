// The notes of a seeding: the summary the lead's model reads after `swarm_add` and the line in
// the member's vitals log.
#include "agent/swarm/seed/seed_notes.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Checks the wording of three text producers by exact comparison, so a change to a separator, a
// rounding step or the order of clauses fails here. One test feeds byte counts to the size
// formatter, and the next passes whole outcomes to the summary, which prints sizes in that same
// style. The last appends two seedings to one member's vitals and reads back its log.
TEST(SeedNotes, SizesReadInKilobytesMegabytesAndGigabytes)
{
    // Rounding differs by unit. Kilobytes round up, so 1001 bytes read as 2 kB and 999'999 as 1000
    // kB; megabytes are cut, so 999'999'999 reads as 999 MB; gigabytes keep one decimal.
    const std::pair<uint64_t, std::string_view> cases[] = {
        {0, "0 kB"},          {1, "1 kB"},         {1000, "1 kB"},          {1001, "2 kB"},
        {999'999, "1000 kB"}, {1'000'000, "1 MB"}, {999'999'999, "999 MB"}, {1'000'000'000, "1.0 GB"},
        {1'500'000'000, "1.5 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(seed_size_text(bytes), text) << bytes;
}

TEST(SeedNotes, TheSummarySaysWhatWasSeededAndWhatWasLeft)
{
    SeedOutcome seeded;
    seeded.units_seeded = 42;
    seeded.bytes_linked = 1'500'000'000;
    seeded.bytes_copied = 2'500'000;
    seeded.profiles_seeded = {"debug", "x86_64-unknown-linux-gnu/debug"};
    seeded.mtimes_kept = 310;
    seeded.seconds = 2;
    seeded.nanos = 340'000'000;
    // No unit was left or passed over yet, so both of those clauses are absent. 2'500'000 bytes
    // are cut to 2 MB, and 2 s plus 340'000'000 ns become 2.3 s.
    EXPECT_EQ(seed_summary_text(seeded), "target/ seeded from the session's: 42 units (1.5 GB linked, 2 MB copied) into "
                                         "debug, x86_64-unknown-linux-gnu/debug, 310 mtimes kept, 2.3 s");
    // Only the first name is printed and the rest are counted: three entries give "3 naming" and
    // "+2".
    seeded.units_naming = {"proj lib-proj", "cli bin-cli", "gen build-script-build"};
    seeded.stale = 2;
    seeded.unreadable = 1;
    seeded.passed_over = {"release (building)", "wasm32/debug (out of time)"};
    EXPECT_EQ(seed_summary_text(seeded),
              "target/ seeded from the session's: 42 units (1.5 GB linked, 2 MB copied) into debug, "
              "x86_64-unknown-linux-gnu/debug, 310 mtimes kept, 2.3 s; left to cargo: 3 naming the session's path "
              "(proj lib-proj, +2), 2 stale, 1 unreadable; passed over: release (building), wasm32/debug (out of time)");

    // Zero units and no reason select the "nothing fresh" text. Counts of zero are left out of the
    // list.
    SeedOutcome nothing;
    EXPECT_EQ(seed_summary_text(nothing), "target/ not seeded: nothing fresh to take");
    nothing.units_naming = {"proj lib-proj"};
    nothing.behind = 4;
    nothing.past_ceiling = 1;
    EXPECT_EQ(seed_summary_text(nothing), "target/ not seeded: nothing fresh to take; left to cargo: 1 naming the "
                                          "session's path (proj lib-proj), 4 behind those, 1 past the ceiling");
    // A reason takes the place of the "nothing fresh" wording.
    SeedOutcome refused;
    refused.reason = "CARGO_TARGET_DIR is set";
    EXPECT_EQ(seed_summary_text(refused), "target/ not seeded: CARGO_TARGET_DIR is set");
}

TEST(SeedNotes, TheVitalsLineCountsUnitsOrSaysTheFirstBuildIsCold)
{
    MemberVitals vitals;
    // The count picks the wording: 12 units are reported with 1.26 s rounded to 1.3, while zero
    // units give the cold-build line without a time. Only the line's ending is compared.
    vitals_note_seed(vitals, 12, 1.26, 1767225600000);
    vitals_note_seed(vitals, 0, 0.0, 1767225600000);
    ASSERT_EQ(vitals.log.size(), 2u);
    EXPECT_TRUE(vitals.log[0].ends_with(" \u00b7 target/ seeded from the session's: 12 units, 1.3 s")) << vitals.log[0];
    EXPECT_TRUE(vitals.log[1].ends_with(" \u00b7 target/ not seeded: its first build is cold")) << vitals.log[1];
    EXPECT_EQ(vitals.log_total, 2u);
}

} // namespace
} // namespace quarnel::agent
