// The skills window drawn with the UI in Russian: the list's button, status and key lines and the
// card's source, state, files, key line and buttons are the Russian texts, no English one left.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/skills_window.h"
#include "screen/skills_window.h"
#include "session/app_event.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"
#include "app/skills_window_state.h"

namespace quarnel::screen {
namespace {

using namespace test_util;

// Keeps the UI in Russian for the test's life.
struct RussianUi {
    // Read by the member initializer, which runs before the constructor body stores Russian, so it
    // holds the language to go back to. The destructor restores it even when a failed assertion
    // leaves the test early.
    uint8_t before = state::UI_LANGUAGE.load();
    RussianUi() { state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian)); }
    ~RussianUi() { state::UI_LANGUAGE.store(before); }
};

// Draws one frame of 72 by 26 and joins its rows with newlines, so a text is found only if it
// stands whole in one row.
std::string skills_frame(app::AppState& state)
{
    render::FrameLines lines;
    skills_window_draw(state, box_plain_roles(), {72, 26, true}, lines);
    std::string all;
    for (const std::string& row : window_show(lines, 72, 26).rows)
        all += row + "\n";
    return all;
}

TEST(SkillsWindowRussian, TheListAndTheCardShowNoEnglishText)
{
    const RussianUi russian;
    app::AppState state;
    app::SkillsWindow& window = *state.skills_window;
    // The worker does nothing, so opening the window starts no real job; the test plays the
    // worker's part by applying the results itself.
    window.worker = [](uint64_t, app::SkillsJob) {};
    ASSERT_TRUE(app::skills_window_open(window, ""));
    session::AppEventSkillsUpdated list;
    list.kind = session::SkillsResultKind::List;
    // The result carries the number of the request the window made on opening, which ties this
    // list to that request.
    list.boxed = window.list_request;
    list.skills = {{"pdf", "pdf", "acme/tools", "Read PDF", "trending", 1234, false},
                   {"mine", "mine", "", "", "project", 0, true}};
    app::skills_window_apply_result(window, list);
    for (app::SkillsRow& row : window.rows)
        row.expanded = true;
    // Drawing and selection go through the visible list, so it must be rebuilt after rows are
    // expanded or the skills under their groups would stay hidden.
    app::skills_visible_rebuild(window);

    const std::string listed = skills_frame(state);
    for (const char* text : {"[Применить выбранное]", "↑↓ выбор · ←→ свернуть · Space отметить", "в тренде",
                             "1 из 2 вкл.", "проект · 1 из 1 вкл."})
        EXPECT_NE(listed.find(text), std::string::npos) << text << "\n" << listed;
    // The English words are checked as well because a single untranslated label would not disturb
    // the Russian ones found above.
    for (const char* text : {"Apply selected", "choose", "trending", " on"})
        EXPECT_EQ(listed.find(text), std::string::npos) << text << "\n" << listed;

    // The catalogue skill's detail counts its installs.
    size_t skill = 0;
    // The visible list holds indexes into the rows, and group headings come among them; the loop
    // stops at the first real skill, which here must be the catalogue one.
    while (skill < window.visible.size() && window.rows[window.visible[skill]].kind != app::SkillsRowKind::Skill)
        ++skill;
    ASSERT_LT(skill, window.visible.size()) << listed;
    app::skills_select(window, skill);
    const std::string detail = skills_frame(state);
    // The 1234 installs are shortened to one decimal, 1.2K, while the word after the number is
    // translated.
    EXPECT_NE(detail.find("acme/tools · 1.2K установок"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("installs"), std::string::npos) << detail;
    const std::optional<app::SkillIdentity> identity = app::skills_selected_identity(window);
    ASSERT_TRUE(identity);
    app::skill_card_open(window, *identity);
    ASSERT_TRUE(window.card);
    session::AppEventSkillsUpdated document;
    document.kind = session::SkillsResultKind::Document;
    document.identity_kind = uint8_t(identity->kind);
    document.source = identity->source;
    document.id = identity->id;
    // The card's own request number exists only once the card is open, so it is read after that;
    // with the identity above it ties the document to this card.
    document.card_request = window.card->request;
    document.document_state = 0;
    document.document_source = "acme/tools";
    document.document_id = "pdf";
    document.document_name = "pdf";
    document.document_description = "Read PDF";
    document.document_text = "---\nname: pdf\n---\nReads PDF files.\n";
    document.document_files = {"SKILL.md"};
    app::skills_window_apply_result(window, document);

    const std::string card = skills_frame(state);
    for (const char* text : {"Источник: acme/tools · pdf", "В каталоге · не установлен", "Файлы (1):",
                             "Установите, чтобы узнать доступную команду.", "Tab выбор · Enter нажать · Esc назад",
                             "[Установить]", "[Назад]"})
        EXPECT_NE(card.find(text), std::string::npos) << text << "\n" << card;
    for (const char* text : {"Source:", "not installed", "Files", "Install", "Back", "activate"})
        EXPECT_EQ(card.find(text), std::string::npos) << text << "\n" << card;
}

} // namespace
} // namespace quarnel::screen
