// A loaded session list in the completion menu: rows and details, the input made "/resume ",
// and the selection kept on its session when the new list still holds it.
#include <gtest/gtest.h>

#include "app/resume_list.h"
#include "app_fixture.h"
#include "app/command_menu_state.h"
#include "session/app_event.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;

session::AppEventResumeListLoaded resume_list_of(std::vector<std::string> ids)
{
    session::AppEventResumeListLoaded list;
    for (const std::string& id : ids) {
        list.sessions.push_back({id, "12.05  " + id});
        list.details.push_back({id, "12.05", "", "asked " + id, "answered " + id, SESSION_GROUP_TODAY});
    }
    return list;
}

// The menu's refresh as the keys make it: in session mode every session is shown.
void show_all(AppState& state)
{
    CommandMenu& menu = *state.command_menu;
    if (!state.input.text.starts_with("/resume "))
        return;
    const bool was = menu.kind == MenuKind::Session;
    const size_t keep = menu.selected_row;
    menu.kind = MenuKind::Session;
    menu.rows.clear();
    for (uint32_t i = 0; i < menu.session_records.size(); ++i)
        menu.rows.push_back(i);
    menu.selected_row = was ? keep : 0;
}

struct ResumeFixture : AppFixture {
    int refreshes = 0;
    ResumeFixture()
    {
        app_hooks(ctx).command_menu_update = [this](AppState& s) {
            ++refreshes;
            show_all(s);
        };
    }
    const CommandMenu& menu() { return *state().command_menu; }
    std::string selected_id()
    {
        const CommandMenu& m = menu();
        return m.selected_row < m.rows.size() ? m.session_records[m.rows[m.selected_row]].id : "";
    }
};

TEST(ResumeList, AnEmptyInputBecomesTheCommandAndTheMenuShowsTheList)
{
    ResumeFixture f;
    f.state().command_menu->session_delete = SessionDeleteConfirm{"old", {}};
    f.apply(resume_list_of({"20251203-1900ab", "20251202-0800cd"}));
    EXPECT_EQ(f.state().input.text, "/resume ");
    EXPECT_EQ(f.state().input.cursor, f.state().input.text.size());
    // The empty line before is one undo step back.
    ASSERT_EQ(f.state().input.undo.size(), 1u);
    EXPECT_EQ(f.state().input.undo.step_text(0), "");
    EXPECT_EQ(f.refreshes, 1);
    ASSERT_EQ(f.menu().session_records.size(), 2u);
    EXPECT_EQ(f.menu().session_records[0],
              (SessionMenuRecord{"20251203-1900ab", "", "asked 20251203-1900ab", "answered 20251203-1900ab", "",
                                 SESSION_GROUP_TODAY}));
    EXPECT_EQ(f.menu().session_rows[1], (MenuRowText{"20251202-0800cd", "12.05"}));
    EXPECT_FALSE(f.menu().session_delete);
    EXPECT_EQ(f.menu().kind, MenuKind::Session);
    EXPECT_EQ(f.menu().rows.size(), 2u);
}

TEST(ResumeList, TextInTheInputIsLeftAlone)
{
    ResumeFixture f;
    f.state().input.text = "half a thought";
    f.state().input.cursor = 4;
    f.apply(resume_list_of({"a1"}));
    EXPECT_EQ(f.state().input.text, "half a thought");
    EXPECT_EQ(f.state().input.cursor, 4u);
    EXPECT_EQ(f.menu().session_records.size(), 1u);
}

TEST(ResumeList, TheSelectionStaysOnItsSessionWhenTheListStillHoldsIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> next;
        std::string selected;
    };
    const Case cases[] = {
        {"moved down the list", {"x0", "b2", "a1", "c3"}, "b2"},
        {"gone from the list", {"x0", "a1", "c3"}, "x0"},
    };
    for (const Case& c : cases) {
        ResumeFixture f;
        f.apply(resume_list_of({"a1", "b2", "c3"}));
        f.state().command_menu->selected_row = 1; // b2
        f.apply(resume_list_of(c.next));
        EXPECT_EQ(f.selected_id(), c.selected) << c.name;
    }
}

TEST(ResumeList, TheMenuScrollsJustEnoughToShowTheKeptSession)
{
    ResumeFixture f;
    f.apply(resume_list_of({"s0", "s1", "s2"}));
    f.state().command_menu->visible_rows = 2;
    f.state().command_menu->selected_row = 2;
    f.state().command_menu->first_shown = 1;
    f.apply(resume_list_of({"n0", "n1", "n2", "s2"}));
    EXPECT_EQ(f.selected_id(), "s2");
    EXPECT_EQ(f.menu().selected_row, 3u);
    EXPECT_EQ(f.menu().first_shown, 2u);
}

TEST(ResumeList, AListWithoutDetailsShowsEachLineAsItsRow)
{
    ResumeFixture f;
    session::AppEventResumeListLoaded list;
    list.sessions.push_back({"20251203-1900ab", "03.12  20251203-1900ab"});
    f.apply(std::move(list));
    ASSERT_EQ(f.menu().session_rows.size(), 1u);
    EXPECT_EQ(f.menu().session_rows[0].name, "03.12  20251203-1900ab");
    EXPECT_EQ(f.menu().session_records[0].id, "20251203-1900ab");
    EXPECT_EQ(f.menu().session_records[0].group, SESSION_GROUP_NONE);
}

} // namespace
} // namespace quarnel::app
