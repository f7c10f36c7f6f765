// Account rows: labels with notes, the signed-out hint and the byte order of account names.

#include "transcript/account_rows.h"
#include "app/app_state.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::transcript {
namespace {

using Rows = std::vector<app::AccountRowEntry>;

TEST(AccountRows, AnAccountIsLabelledByItsNoteWhenItHasOne)
{
    // The escape byte in the note comes out as the two visible characters "^[", so a note cannot
    // change the terminal's colours.
    const Rows rows{{"openai", "work \x1b[31mkey", false, false, false}, {"anthropic", std::nullopt, false, false, false}};
    EXPECT_EQ(account_label(rows, "openai"), "openai (work ^[[31mkey)");
    EXPECT_EQ(account_label(rows, "anthropic"), "anthropic");
    // A name without a row is returned as it is.
    EXPECT_EQ(account_label(rows, "missing"), "missing");
}

TEST(AccountRows, TheSignedOutHintCountsEvenNone)
{
    app::AppState state;
    // No flag is set, so nothing is counted, yet the hint is still written, with 0.
    state.models->account_rows = {{"a", {}, false, false, false}};
    accounts_signed_out_hint(state);
    EXPECT_EQ(state.models->signed_out_hint, "\u2192 Sign in the signed out (0)");

    // "out" counts by its first flag and "needs" by its second. "signed-in-now" has the second
    // flag too but drops out because it signed in during this run. "needs-anyway" is also in that
    // set, yet its third flag makes it count, which gives 3.
    state.models->account_rows = {{"out", {}, true, false, false},
                                 {"needs", {}, false, true, false},
                                 {"signed-in-now", {}, false, true, false},
                                 {"needs-anyway", {}, false, true, true}};
    state.models->signed_in_this_run = {"signed-in-now", "needs-anyway"};
    accounts_signed_out_hint(state);
    EXPECT_EQ(state.models->signed_out_count, 3u);
    EXPECT_EQ(state.models->signed_out_hint, "\u2192 Sign in the signed out (3)");
}

TEST(AccountRows, RowsAreSortedByBytesStably)
{
    // "B" is 0x42, "a" 0x61 and "b" 0x62, so the capital comes first. The two "b" rows differ only
    // in their notes, which makes their order visible after the sort.
    Rows rows{{"b", "two", false, false, false},
              {"B", std::nullopt, false, false, false},
              {"b", "one", false, false, false},
              {"a", std::nullopt, false, false, false}};
    account_rows_sort(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "B");
    EXPECT_EQ(rows[1].name, "a");
    EXPECT_EQ(rows[2].note, "two") << "equal names keep their order";
    EXPECT_EQ(rows[3].note, "one");
}

TEST(AccountRows, TheSignedInAgainNoticeUsesTheLabel)
{
    app::AppState state;
    state.models->account_rows = {{"openai/work", "office", false, false, false}};
    // The name is looked up in the account rows for its note, so the row must be there for
    // "(office)" to appear in the notice.
    account_signed_in_again_notice(state, "openai/work");
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("\u21BB openai/work (office) is signed in again: back to it, the cache starts cold"),
              std::string::npos);
}

} // namespace
} // namespace quarnel::transcript
