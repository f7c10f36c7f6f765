// Account and model rows: labels with notes, ages of recent models, the current model's
// remaining usage row, the signed-out hint and the byte order of account names.

#include "transcript/account_rows.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

namespace quarnel::transcript {
namespace {

using Rows = std::vector<app::AccountRowEntry>;

TEST(AccountRows, AnAccountIsLabelledByItsNoteWhenItHasOne)
{
    const Rows rows{{"openai", "work \x1b[31mkey", false, false, false}, {"anthropic", std::nullopt, false, false, false}};
    EXPECT_EQ(account_label(rows, "openai"), "openai (work ^[[31mkey)");
    EXPECT_EQ(account_label(rows, "anthropic"), "anthropic");
    EXPECT_EQ(account_label(rows, "missing"), "missing");
}

TEST(AccountRows, AgesAreRoundedDown)
{
    struct Case {
        uint64_t seconds;
        std::string text;
    };
    for (const Case& c : {Case{0, "just now"}, Case{59, "just now"}, Case{60, "1 min ago"}, Case{3'599, "59 min ago"},
                          Case{3'600, "1 h ago"}, Case{86'399, "23 h ago"}, Case{86'400, "1 d ago"},
                          Case{200'000, "2 d ago"}})
        EXPECT_EQ(age_text(c.seconds), c.text) << c.seconds;
}

TEST(AccountRows, ARecentModelShowsItsAgeFromOneMinuteOn)
{
    app::AppState state;
    const uint64_t now = 100'000;
    state.models->recent_model_choices = {{"a", "a@openai", now - 59}, {"b", "b@x", now - 60},
                                         {"c", "c@x", now - 3'600}, {"d", "d@x", now - 86'400}};
    model_choices_with_age(state, now);
    EXPECT_EQ(state.models->model_choice_rows,
              (std::vector<app::ModelChoiceRow>{{"a", "a@openai"}, {"b", "b@x \u00B7 1 min ago"},
                                                {"c", "c@x \u00B7 1 h ago"}, {"d", "d@x \u00B7 1 d ago"}}));
}

TEST(AccountRows, TheCurrentModelWithoutARowShowsWhatIsLeftOfItsUsage)
{
    app::AppState state;
    state.current_model = "gpt-5";
    state.current_account = "openai";
    state.status.sent = app::SentRequest{"gpt-5", "openai"};
    state.status.quota_account = "openai";
    state.status.quota = {app::QuotaWindow{30, 100}, app::QuotaWindow{900, 1000}};
    model_choices_with_age(state, 10);
    EXPECT_EQ(state.models->model_choice_rows,
              (std::vector<app::ModelChoiceRow>{{"gpt-5", "left 30% \u00B7 by the last answer"}}));

    // The current model written with its account is the same model; another account's answer
    // says nothing of it.
    state.current_model = "gpt-5@openai";
    model_choices_with_age(state, 10);
    EXPECT_EQ(state.models->model_choice_rows,
              (std::vector<app::ModelChoiceRow>{{"gpt-5@openai", "left 30% \u00B7 by the last answer"}}));
    state.status.sent->account = "other";
    model_choices_with_age(state, 10);
    EXPECT_TRUE(state.models->model_choice_rows.empty());
    state.status.sent->account = "openai";
    state.current_model = "gpt-5";

    state.models->recent_model_choices = {{"gpt-5", "gpt-5@openai", 10}};
    model_choices_with_age(state, 10);
    EXPECT_EQ(state.models->model_choice_rows, (std::vector<app::ModelChoiceRow>{{"gpt-5", "gpt-5@openai"}}));
}

TEST(AccountRows, TheSignedOutHintCountsEvenNone)
{
    app::AppState state;
    state.models->account_rows = {{"a", {}, false, false, false}};
    accounts_signed_out_hint(state);
    EXPECT_EQ(state.models->signed_out_hint, "\u2192 Sign in the signed out (0)");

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
    account_signed_in_again_notice(state, "openai/work");
    ASSERT_FALSE(state.transcript.empty());
    EXPECT_NE(state.transcript.back().find("\u21BB openai/work (office) is signed in again: back to it, the cache starts cold"),
              std::string::npos);
}

} // namespace
} // namespace quarnel::transcript
