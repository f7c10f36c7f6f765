// The skills window's model: rows from a list (source headers, the missing heading), installs
// counts, the search score, marks and the changes they make, "Apply selected" showing each new
// catalogue skill's card before anything is posted, and stale answers dropped.
#include "app/skills_window.h"
#include "session/app_event.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quarnel::app {
namespace {

using session::SkillsEntry;
using session::SkillsResultKind;

// Keeps every job the window hands to its worker, in order, so that a test can play the worker and
// answer when it likes.
struct Posted {
    std::vector<std::pair<uint64_t, SkillsJob>> jobs;
};

// The worker holds a reference to posted, so posted must outlive the window; the tests declare it
// first for that reason.
SkillsWindow window_with(Posted& posted)
{
    SkillsWindow window;
    window.worker = [&posted](uint64_t request, SkillsJob job) { posted.jobs.emplace_back(request, std::move(job)); };
    return window;
}

// boxed carries the request number. With window.list_request the answer is current; with an older
// number the window drops it.
session::AppEventSkillsUpdated list_of(uint64_t request, std::vector<SkillsEntry> skills)
{
    session::AppEventSkillsUpdated result;
    result.kind = SkillsResultKind::List;
    result.boxed = request;
    result.skills = std::move(skills);
    return result;
}

// Two skills share a source, one is alone in its source, and the last is a local one without a
// source that is already installed. The row numbers and the "of 4" counts in the tests depend on
// this order and number.
const std::vector<SkillsEntry> CATALOG{{"pdf", "pdf", "acme/tools", "Read PDF", "trending", 1234, false},
                                       {"xlsx", "xlsx", "acme/tools", "Sheets", "trending", 0, false},
                                       {"solo", "", "bob/one", "Alone\nhere", "trending", 1050, false},
                                       {"mine", "mine", "", "", "project", 0, true}};

TEST(SkillsModel, InstallsCountsAreCutNotRounded)
{
    // Below 1000 the number stands as it is, and zero gives no text. Above that one decimal is
    // cut, not rounded, and a zero decimal is left out: 1050 is 1.05 thousand and reads "1K", 1999
    // reads "1.9K". From 100000 the decimal goes too, so 999999 reads "999K" and does not jump to
    // "1M". Millions are the largest unit, hence "5000M".
    const std::vector<std::pair<uint64_t, std::string>> cases{
        {0, ""},        {999, "999"},      {1000, "1K"},        {1050, "1K"},        {1234, "1.2K"},
        {1999, "1.9K"}, {99999, "99.9K"},  {100000, "100K"},    {999999, "999K"},    {1000000, "1M"},
        {1500000, "1.5M"}, {5000000000, "5000M"}};
    for (const auto& [count, text] : cases)
        EXPECT_EQ(format_installs_count(count), text) << count;
}

TEST(SkillsModel, RowsGatherASourceAndListMissingInstalledSkills)
{
    // Nine rows: the trending heading, the acme/tools header with pdf and xlsx under it, solo, a
    // second heading with mine under it, then the heading for missing skills and "gone". A source
    // with a single skill gets no header of its own, so solo names its source in its title
    // instead.
    const std::vector<SkillsRow> rows = skills_rows_build(CATALOG, {{"", "gone"}}, "not in the catalog");
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0].kind, SkillsRowKind::GroupHeader);
    EXPECT_EQ(rows[1].kind, SkillsRowKind::SourceHeader);
    EXPECT_EQ(rows[1].title, "acme/tools \xC2\xB7 pdf, xlsx");
    EXPECT_EQ(rows[1].detail, "acme/tools \xC2\xB7 2 skills \xC2\xB7 1.2K installs");
    EXPECT_EQ(rows[2].title, "pdf \xC2\xB7 1.2K");
    EXPECT_EQ(rows[2].full_title, "pdf \xC2\xB7 acme/tools \xC2\xB7 1.2K");
    EXPECT_EQ(rows[4].title, "solo \xC2\xB7 bob/one \xC2\xB7 1K");
    // The catalogue text has a line break between the two words. A row is one line high, so the
    // break becomes a space.
    EXPECT_EQ(rows[4].description, "Alone here");
    EXPECT_EQ(rows[6].description, "local skill \xC2\xB7 read-only");
    EXPECT_EQ(rows[6].detail, "mine \xC2\xB7 project");
    EXPECT_EQ(rows[7].label, "not in the catalog");
    EXPECT_EQ(rows[8].id, "gone");
}

TEST(SkillsModel, SearchScores)
{
    // Goes through the real row builder so that the score sees the same fields as in the window.
    // One skill with an empty group brings no heading, so front() is the skill itself.
    auto row = [](const std::string& id, const std::string& source = "", const std::string& description = "") {
        return skills_rows_build({{id, id, source, description, "", 0, false}}, {}, "").front();
    };
    // From best to worst: the whole id, the start of the id, the start of a later word in it, the
    // middle of a word, query words spread over id and source, and the description alone. A blank
    // query scores 0.
    EXPECT_EQ(skills_search_score(row("pdf"), "pdf"), 6);
    EXPECT_EQ(skills_search_score(row("pdf-tools"), "pdf"), 5);
    EXPECT_EQ(skills_search_score(row("docs-pdf"), "pdf"), 4);
    EXPECT_EQ(skills_search_score(row("mypdf"), "pdf"), 3);
    EXPECT_EQ(skills_search_score(row("pdf-reader", "acme/excel"), "pdf excel"), 2);
    EXPECT_EQ(skills_search_score(row("reader", "", "reads pdf files"), "pdf"), 1);
    EXPECT_EQ(skills_search_score(row("pdf"), "   "), 0);
}

TEST(SkillsModel, ApplySelectedShowsEachNewSkillBeforeItIsInstalled)
{
    Posted posted;
    SkillsWindow window = window_with(posted);
    ASSERT_TRUE(skills_window_open(window, ""));
    ASSERT_EQ(posted.jobs.size(), 1u);
    EXPECT_EQ(posted.jobs[0].second.kind, SkillsJobKind::List);
    skills_window_apply_result(window, list_of(window.list_request, CATALOG));
    ASSERT_TRUE(window.list_shown);
    EXPECT_EQ(window.marks_summary, "1 of 4 on");
    // The group of catalogue skills starts folded (nothing ticked); the source header ticks both.
    window.rows[0].expanded = true;
    // visible is worked out from the expanded flags, so it must be rebuilt after a flag is set by
    // hand. skills_select takes a position in visible, not an index into rows; here the source
    // header is at 1 in both.
    skills_visible_rebuild(window);
    skills_select(window, 1);
    skills_toggle_mark(window);
    EXPECT_TRUE(window.has_pending);
    // The installed local skill plus the two just ticked.
    EXPECT_EQ(window.marks_summary, "3 of 4 on");
    skills_apply_selected(window);
    // Nothing is installed yet: the first skill's card asks for its document.
    ASSERT_TRUE(window.card);
    EXPECT_EQ(window.card->identity, (SkillIdentity{SkillIdentityKind::NotInstalled, "acme/tools", "pdf"}));
    ASSERT_EQ(posted.jobs.back().second.kind, SkillsJobKind::Document);
    // card_request is read when the lambda is called, so an answer must be built after the card it
    // is meant for has opened.
    auto document = [&](const std::string& id) {
        session::AppEventSkillsUpdated answer;
        answer.kind = SkillsResultKind::Document;
        answer.identity_kind = 0;
        answer.source = "acme/tools";
        answer.id = id;
        answer.card_request = window.card_request;
        answer.document_state = 0;
        answer.document_source = "acme/tools";
        answer.document_id = id;
        answer.document_files = {"SKILL.md (10 bytes)"};
        return answer;
    };
    skills_window_apply_result(window, document("pdf"));
    // The button says "Next" while another new skill still has to be shown, and "Apply selected"
    // on the last card.
    EXPECT_EQ(skill_card_button_label(window, 0), "Next");
    skill_card_activate(window);
    ASSERT_TRUE(window.card);
    EXPECT_EQ(window.card->identity.id, "xlsx");
    // An answer for the card before is dropped.
    session::AppEventSkillsUpdated late = document("pdf");
    // This answer differs from the open card both in its skill and in its request number, and the
    // card must go on loading.
    late.card_request = window.card_request - 1;
    skills_window_apply_result(window, late);
    EXPECT_EQ(window.card->document, SkillDocumentState::Loading);
    skills_window_apply_result(window, document("xlsx"));
    EXPECT_EQ(skill_card_button_label(window, 0), "Apply selected");
    skill_card_activate(window);
    EXPECT_FALSE(window.card);
    // Only closing the last card posts the changes, as one job that holds both installs in list
    // order.
    ASSERT_EQ(posted.jobs.back().second.kind, SkillsJobKind::Changes);
    const SkillChangesJob changes = posted.jobs.back().second.changes;
    EXPECT_EQ(changes.install, (std::vector<SkillPair>{{"acme/tools", "pdf"}, {"acme/tools", "xlsx"}}));
    EXPECT_EQ(window.status.kind, SkillsStatusKind::Applying);

    // A list answer while applying keeps the status and the installed set; the changes answer lands.
    skills_window_apply_result(window, list_of(window.list_request, CATALOG));
    session::AppEventSkillsUpdated done;
    done.kind = SkillsResultKind::ChangesDone;
    done.identity_kind = 3;
    done.install = changes.install;
    done.changes_request = changes.request;
    // The installed set now agrees with the ticks, which is why has_pending clears below. The
    // answer also repeats the number of the changes job it belongs to.
    done.installed_after = std::vector<session::SkillsPair>{{"acme/tools", "pdf"}, {"acme/tools", "xlsx"}};
    done.changed = true;
    const SkillsReport report = skills_window_apply_result(window, done);
    EXPECT_TRUE(report.changed);
    EXPECT_FALSE(window.changes_in_flight);
    EXPECT_FALSE(window.has_pending);
    EXPECT_EQ(window.status.kind, SkillsStatusKind::None);
}

// Rows that name the same source and skill under two groups are one skill: a tick under one
// group ticks the other, the summary counts it once, and the apply installs it once.
TEST(SkillsModel, ASkillUnderTwoGroupsIsTickedInBoth)
{
    Posted posted;
    SkillsWindow window = window_with(posted);
    ASSERT_TRUE(skills_window_open(window, ""));
    skills_window_apply_result(window, list_of(window.list_request, {{"pdf", "pdf", "acme/tools", "Read", "documents", 9, false},
                                                                     {"pdf", "pdf", "acme/tools", "Read", "tools", 9, false}}));
    // One heading and one skill for each group. The source has a single skill in each, so no
    // source headers are added.
    ASSERT_EQ(window.rows.size(), 4u);
    EXPECT_EQ(window.marks_summary, "0 of 1 on");
    // Position 0 is the first group's heading. The tick passes from it to its skill in row 1, and
    // from there to the same skill in row 3, whose heading in row 2 then shows the mark too.
    skills_select(window, 0);
    skills_toggle_mark(window);
    EXPECT_TRUE(window.rows[1].checked);
    EXPECT_TRUE(window.rows[3].checked) << "the same skill under the other group";
    EXPECT_EQ(window.rows[2].mark, "[x] ");
    EXPECT_EQ(window.marks_summary, "1 of 1 on");
    // Ticking off returns to what is installed, namely nothing, so no change is left pending.
    skills_toggle_mark(window);
    EXPECT_FALSE(window.rows[3].checked);
    EXPECT_EQ(window.rows[2].mark, "[ ] ");
    EXPECT_FALSE(window.has_pending);
}

// A skill listed many times over, between others: a tick on one source ticks every row of its
// skills, the summary counts each skill once, and the changes name each once, in order.
TEST(SkillsModel, AListWithManyRepeatsTicksAndCountsEachSkillOnce)
{
    Posted posted;
    SkillsWindow window = window_with(posted);
    ASSERT_TRUE(skills_window_open(window, ""));
    std::vector<SkillsEntry> skills;
    // Makes 1800 entries that name only 12 skills: s0 to s6 from o/r and t0 to t4 from p/q, each
    // repeated in all three groups.
    for (int i = 0; i < 300; ++i)
        for (const char* group : {"documents", "tools", "misc"}) {
            skills.push_back({"s" + std::to_string(i % 7), "", "o/r", "", group, 0, false});
            skills.push_back({"t" + std::to_string(i % 5), "", "p/q", "", group, 0, false});
        }
    skills_window_apply_result(window, list_of(window.list_request, skills));
    ASSERT_TRUE(window.list_shown);
    EXPECT_EQ(window.marks_summary, "0 of 12 on");
    const auto first_source = std::find_if(window.rows.begin(), window.rows.end(), [](const SkillsRow& row) {
        return row.kind == SkillsRowKind::SourceHeader && row.label.starts_with("o/r");
    });
    ASSERT_NE(first_source, window.rows.end());
    const size_t at = size_t(first_source - window.rows.begin());
    // parent is the index of the heading above the source header. Until that heading is unfolded
    // the header is not in visible, and the search below would not find it.
    window.rows[*first_source->parent].expanded = true;
    skills_visible_rebuild(window);
    const auto shown = std::find(window.visible.begin(), window.visible.end(), at);
    ASSERT_NE(shown, window.visible.end());
    skills_select(window, size_t(shown - window.visible.begin()));
    skills_toggle_mark(window);
    // checked is set on skill rows only. The headers stay false, and so does every row of the
    // other source.
    for (const SkillsRow& row : window.rows)
        EXPECT_EQ(row.checked, row.kind == SkillsRowKind::Skill && row.source == "o/r") << row.source << " " << row.id;
    EXPECT_EQ(window.marks_summary, "7 of 12 on");
    EXPECT_TRUE(window.has_pending);
    skills_apply_selected(window);
    ASSERT_TRUE(window.card);
    // Seven skills are ticked, and the review starts with the first one in the list.
    EXPECT_EQ(window.card->identity, (SkillIdentity{SkillIdentityKind::NotInstalled, "o/r", "s0"}));
    // The selection is still on the source header, so one more toggle clears all seven, even with
    // a card open.
    skills_toggle_mark(window);
    EXPECT_EQ(window.marks_summary, "0 of 12 on");
}

// A card opened again asks the catalogue again, and that answer is what an install is checked
// against: until the card shows it, the skill is not counted as seen, so "Apply selected" shows
// it first, whether the card was closed while it loaded or its fetch failed.
TEST(SkillsModel, ASkillIsSeenAgainOnlyOnceItsReopenedCardShowsWhatWasFetched)
{
    // answered tells whether the second opening of the card gets an answer at all, failed whether
    // that answer carries an error.
    struct Case {
        const char* name;
        bool answered;
        bool failed;
    };
    for (const Case c : {Case{"closed while loading", false, false}, Case{"fetch failed", true, true},
                         Case{"shown again", true, false}}) {
        Posted posted;
        SkillsWindow window = window_with(posted);
        ASSERT_TRUE(skills_window_open(window, ""));
        skills_window_apply_result(window, list_of(window.list_request, CATALOG));
        const SkillIdentity pdf{SkillIdentityKind::NotInstalled, "acme/tools", "pdf"};
        // Serves both openings of the card, since it takes the request number current at the time
        // of the call.
        auto answer = [&](bool failed) {
            session::AppEventSkillsUpdated document;
            document.kind = SkillsResultKind::Document;
            document.identity_kind = 0;
            document.source = "acme/tools";
            document.id = "pdf";
            document.card_request = window.card_request;
            document.document_source = "acme/tools";
            document.document_id = "pdf";
            document.document_state = 0;
            if (failed)
                document.error = "offline";
            return document;
        };
        skill_card_open(window, pdf);
        // The first opening is answered in full, so by now the skill has been seen once. The cases
        // differ only in what happens when the card opens again.
        skills_window_apply_result(window, answer(false));
        skill_card_close(window);
        // Sets the tick directly, so that the skill is due to be installed without going through
        // the rows.
        window.marks[{"acme/tools", "pdf"}] = SkillMark::On;

        skill_card_open(window, pdf);
        // The document is fetched anew although the card showed it a moment ago; nothing is reused
        // from the first opening.
        ASSERT_EQ(posted.jobs.back().second.kind, SkillsJobKind::Document) << c.name;
        if (c.answered)
            skills_window_apply_result(window, answer(c.failed));
        skill_card_close(window);
        const size_t jobs = posted.jobs.size();
        skills_apply_selected(window);
        // Either way exactly one job is posted: the changes if the reopened card showed its
        // document, otherwise a request for the document to show first.
        ASSERT_EQ(posted.jobs.size(), jobs + 1) << c.name;
        if (c.answered && !c.failed) {
            EXPECT_EQ(posted.jobs.back().second.kind, SkillsJobKind::Changes) << c.name;
            EXPECT_FALSE(window.card) << c.name;
        } else {
            EXPECT_EQ(posted.jobs.back().second.kind, SkillsJobKind::Document) << c.name;
            // Falls back to an empty identity so that a missing card fails the comparison instead
            // of being dereferenced.
            EXPECT_EQ(window.card ? window.card->identity : SkillIdentity{}, pdf) << c.name;
            EXPECT_TRUE(window.reviewing) << c.name;
        }
    }
}

TEST(SkillsModel, LocalSkillsCannotBeTickedAndClosingDropsLateLists)
{
    Posted posted;
    SkillsWindow window = window_with(posted);
    // Opening with a query starts in typing mode and posts a search instead of a plain list.
    skills_window_open(window, "mi");
    EXPECT_TRUE(window.typing);
    EXPECT_EQ(window.query, "mi");
    EXPECT_EQ(posted.jobs.back().second.kind, SkillsJobKind::Search);
    skills_window_apply_result(window, list_of(window.list_request, CATALOG));
    // The window filters the answer by its own query. Of the four skills only "mine" matches "mi",
    // and no headings are shown around it.
    ASSERT_EQ(window.visible.size(), 1u);
    EXPECT_EQ(window.rows[window.visible[0]].id, "mine");
    // The row stays ticked because a skill without a source is read-only here.
    skills_toggle_mark(window);
    EXPECT_FALSE(window.has_pending);
    EXPECT_EQ(window.rows[window.visible[0]].mark, "[x] ");
    // Kept from before the close, so that the answer below carries a number that is no longer
    // current. That answer is an empty list: if it were applied there would be 0 rows, not the 7
    // of the earlier list, which outlive closing and opening.
    const uint64_t asked = window.list_request;
    skills_window_close(window);
    skills_window_open(window, "");
    skills_window_apply_result(window, list_of(asked, {}));
    EXPECT_EQ(window.rows.size(), 7u) << "a list asked for before closing was applied";
    EXPECT_FALSE(window.worker == nullptr);
    // A window without a worker has nobody to ask for a list, so opening it fails.
    SkillsWindow none;
    EXPECT_FALSE(skills_window_open(none, ""));
}

} // namespace
} // namespace quarnel::app
