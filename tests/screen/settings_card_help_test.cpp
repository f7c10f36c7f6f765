// What the card column says of a row without card lines: each row kind's help in English and in
// Russian, the theme preview from 34 cells with its contrast line, and the help on its own below.
#include <gtest/gtest.h>

#include <limits>

#include "app/models/settings_prefs.h"
#include "console/width.h"
#include "app/models/settings_window.h"
#include "app/theme/theme_picker.h"
#include "screen/settings_card.h"
#include "screen/settings_card_help.h"
#include "state/lang/lang.h"
#include "tests/screen/window_test_util.h"

namespace quarnel::screen {
namespace settings_card_help_cases {

using namespace test_util;
using Kind = app::SettingsRowKind;

// Checks the text that the settings card column shows for a selected row: first the bare help
// string of a row, then the drawn lines with the theme preview, the contrast figures and the
// wrapped help. The language is global state, so a RussianUi object switches it to Russian for its
// own scope and puts the former one back when it ends; English checks therefore come before it in
// a test. theme_state opens the window and selects a theme row. The contrast figures are set only
// after that, since opening the section fills them in itself.
struct RussianUi {
    // Read before the constructor's body runs, as member initializers come first, so it holds the
    // language from before the switch and the destructor can bring it back.
    uint8_t before = state::UI_LANGUAGE.load();
    RussianUi() { state::UI_LANGUAGE.store(uint8_t(state::UiLanguage::Russian)); }
    ~RussianUi() { state::UI_LANGUAGE.store(before); }
};

// A row and the exact help expected for it in each language. Two empty strings mean that the row
// has no help at all.
struct HelpCase {
    app::SettingsRow row;
    std::string_view english;
    std::string_view russian;
};

TEST(SettingsCardHelp, EachRowKindHasItsHelpInBothLanguages)
{
    // The second number of a row is its sub, and its meaning depends on the kind. For
    // PermissionMode it picks one of the modes 0 to 2, so 3 has no help. For Theme, 0 is the
    // automatic choice and 7 one of the named themes, with a text of its own. For Role it is a
    // single bit such as 1, 4 or 16, and 8 has no help. The ring case adds a member's number, 3,
    // in the bits from ROLE_ROW_MEMBER_SHIFT up; the help must still be found by the low bits
    // alone.
    const HelpCase cases[] = {
        {{Kind::AskUsage, 0},
         "Enter asks every account's provider what is left on it, all at once and in the background. Each answer "
         "stands on its account's row, with its age; nothing is asked when the window opens.",
         "Enter спрашивает провайдера каждого аккаунта, сколько на нём осталось, — у всех сразу и в фоне. Каждый "
         "ответ встаёт на строку своего аккаунта, с его возрастом; при открытии окна ничего не спрашивается."},
        {{Kind::NothingFound, 0}, "Nothing of that name. Esc clears the search.", "Ничего с таким именем. Esc очищает поиск."},
        {{Kind::TypedModel, 3},
         "The search taken as a model's name: Enter switches this account to it, and it stays in the account's list "
         "marked «added». the provider decides whether the account may use it — a refusal comes with the first "
         "turn. Ctrl+X on the row removes it.",
         "Поиск, принятый за имя модели: Enter переключает на неё этот аккаунт, и она остаётся в списке аккаунта с "
         "пометкой «добавлена». Может ли аккаунт ею пользоваться, решает провайдер — отказ придёт с первым ходом. "
         "Ctrl+X на строке удаляет её."},
        {{Kind::PermissionMode, 0},
         "Every tool call asks you first. Enter chooses this mode; yolo is turned on by Ctrl+Y for the session, or "
         "in words: /permissions yolo",
         "Каждый вызов инструмента сначала спрашивает вас. Enter выбирает этот режим; yolo включается на сессию "
         "клавишами Ctrl+Y или словами: /permissions yolo"},
        {{Kind::PermissionMode, 1},
         "A checker model judges every tool call, and you are asked only when it doubts. Enter chooses this mode.",
         "Модель-проверяющий судит каждый вызов инструмента, а вас спрашивают, только когда она сомневается. Enter "
         "выбирает этот режим."},
        {{Kind::PermissionMode, 2},
         "Every tool call runs without asking; hard bans, deny rules and the web guard still hold. Enter chooses "
         "this mode.",
         "Каждый вызов инструмента выполняется без спроса; жёсткие запреты, правила deny и веб-страж по-прежнему "
         "действуют. Enter выбирает этот режим."},
        {{Kind::PermissionMode, 3}, "", ""},
        {{Kind::Theme, 0},
         "Dark or light, as the terminal's background is: it is asked at the start. The screen wears the theme "
         "under the cursor; Enter chooses it, «save» writes it.",
         "Тёмная или светлая, как фон терминала: его спрашивают при запуске. Экран надевает тему под курсором; Enter "
         "выбирает её, «save» записывает."},
        {{Kind::Theme, 7},
         "The screen wears the theme under the cursor, the conversation too; the card above shows it on a reply, "
         "with the least contrast of its text and of its dim matter. The strip on its row: heading, prompt, "
         "keyword, literal, added, removed, error, warning. Enter chooses it, «save» writes it into settings.toml; "
         "/theme NAME chooses and writes at once.",
         "Экран надевает тему под курсором, разговор тоже; карточка выше показывает её на ответе, с наименьшим "
         "контрастом её текста и её приглушённых частей. Полоска на её строке: заголовок, приглашение, ключевое "
         "слово, литерал, добавленное, удалённое, ошибка, предупреждение. Enter выбирает её, «save» записывает её в "
         "settings.toml; /theme ИМЯ выбирает и записывает сразу."},
        {{Kind::CompositeMemberAccount, 0},
         "Enter puts the account into the source or takes it out — only the source's provider's accounts are "
         "offered, as they serve the same models; a source keeps one at least. The first change of a provider's "
         "source makes its list: an account signed in later is put in here by hand. Ctrl+L signs it in again, "
         "Ctrl+B asks what is left, F2 renames, Ctrl+X forgets it. → opens the card: every window, and the "
         "account's place in the order the policy walks. Written to pools.toml at once.",
         "Enter включает аккаунт в источник или убирает его — предлагаются только аккаунты провайдера источника, "
         "ведь они обслуживают те же модели; в источнике остаётся хотя бы один. Первое изменение источника "
         "провайдера составляет его список: аккаунт, вошедший позже, добавляется сюда вручную. Ctrl+L входит в него "
         "снова, Ctrl+B спрашивает остаток, F2 переименовывает, Ctrl+X забывает его. → открывает карточку: каждое "
         "окно и место аккаунта в порядке, который обходит политика. Записывается в pools.toml сразу."},
        {{Kind::Role, 1}, "every run starts with this model; it stands in the ring too",
         "каждый запуск начинается с этой модели; она стоит и в кольце"},
        {{Kind::Role, 2 | (uint64_t(3) << app::ROLE_ROW_MEMBER_SHIFT)},
         "Ctrl+←/→ in the chat walks the ring in this order; Enter uses a member, → changes it",
         "Ctrl+←/→ в чате идёт по кольцу в этом порядке; Enter берёт участника, → меняет его"},
        {{Kind::Role, 4}, "the advisor answers /ask; its effort is its own",
         "советник отвечает на /ask; уровень усилий у него свой"},
        {{Kind::Role, 16}, "the checker judges the tool calls in the auto mode",
         "проверяющий судит вызовы инструментов в режиме auto"},
        {{Kind::Role, 32}, "the suggester writes the grey tail of your line",
         "подсказчик дописывает серый хвост вашей строки"},
        {{Kind::Role, 64}, "summarizes the context; without an assignment, uses the current session model",
         "сжимает контекст; без назначения использует текущую модель сессии"},
        {{Kind::Role, 128}, "the council answers /council; empty, the ring sits; Ctrl+N on a model puts it in or out",
         "совет отвечает на /council; пока он пуст, заседает кольцо; Ctrl+N на модели включает её или убирает"},
        {{Kind::Role, 256}, "the judge weighs goals in /goal and ultra", "судья взвешивает цели в /goal и ultra"},
        {{Kind::Role, 8}, "", ""},
        {{Kind::Books, 0}, "", ""},
        {{Kind::AddAccount, 0}, "", ""},
        {{Kind::ThemeGroup, 0}, "", ""},
        {{Kind::ListEnd, 0}, "", ""},
    };
    // The kind and sub go into the failure message, since the rows share one loop and the texts
    // alone would not tell which row failed.
    for (const HelpCase& c : cases) {
        EXPECT_EQ(settings_row_help(c.row), c.english) << int(c.row.kind) << " " << c.row.sub;
        // Made after the English check and destroyed at the end of each pass, so the next row
        // starts in English again. At the top of the loop it would put the Russian text up against
        // c.english.
        RussianUi russian;
        EXPECT_EQ(settings_row_help(c.row), c.russian) << int(c.row.kind) << " " << c.row.sub;
    }
}

TEST(SettingsCardHelp, TheAppearanceRowsExplainTheSidebarPreference)
{
    // The first check ties the row to the preference's own help, so the two cannot drift apart;
    // the second pins the words, which the first would not notice changing.
    EXPECT_EQ(settings_row_help({Kind::Appearance, 2}), app::preference_help(app::PREFERENCE_SIDEBAR));
    EXPECT_TRUE(settings_row_help({Kind::Appearance, 2}).starts_with("The column beside the conversation"));
    RussianUi russian;
    // Row 0 is asked here and row 2 above: both explain the same column, so the help does not
    // depend on which of them is selected.
    EXPECT_TRUE(settings_row_help({Kind::Appearance, 0}).starts_with("Колонка рядом с разговором"));
}

// The Appearance page with the theme row of `sub` selected.
app::AppState theme_state(uint64_t sub)
{
    app::AppState state;
    app::settings_window_open(state, app::SETTINGS_APPEARANCE);
    // Asked for after the window is open, because the rows belong to the section that was opened.
    // The index found here is what selected holds.
    const std::vector<app::SettingsRow> rows = app::settings_rows(state);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == app::SettingsRow{Kind::Theme, sub})
            state.accounts_window.selected = i;
    // Without a matching row, selected would keep its old value and the tests would read another
    // row's card. It is an EXPECT because ASSERT returns nothing and cannot stand in a function
    // with a result; the state is handed back even when this fails.
    EXPECT_EQ(app::settings_rows(state)[state.accounts_window.selected], (app::SettingsRow{Kind::Theme, sub}));
    return state;
}

// Fills up with blanks by screen cells, not bytes: "Заголовок" is 18 bytes but 9 cells, so at a
// width of 40 it gets 31 blanks. The text must not be wider than width, as the difference is
// unsigned and would wrap to a huge count.
std::string padded(std::string_view text, size_t width)
{
    std::string out(text);
    out.append(width - console::styled_text_width(text), ' ');
    return out;
}

TEST(SettingsCardHelp, AThemeRowShowsThePreviewFrom34CellsThenItsContrastThenTheHelp)
{
    app::AppState state = theme_state(1);
    // The list is indexed by the theme row's sub. All others are set to 0, so figures taken from a
    // wrong row would show at once.
    state.accounts_window.theme_picker.contrasts.assign(app::THEME_PICKER_ROWS, {0, 0});
    // Shown with one decimal, 7.14 becomes 7.1 and 4.55 becomes 4.6. The second is a close case:
    // as a double 4.55 lies just under the half, so printing it directly with one decimal would
    // give 4.5.
    state.accounts_window.theme_picker.contrasts[1] = {7.14, 4.55};
    const std::vector<std::string> wide = settings_card_screen_lines(state, box_plain_roles(), 34);
    // Must stop the test when it fails, since the next line takes the first 11 lines by iterator
    // and would run past the end of a shorter card.
    ASSERT_GT(wide.size(), 11u);
    const std::vector<std::string> head(wide.begin(), wide.begin() + 11);
    // Eight lines of preview, the contrast line at 8, a blank at 9, and the help from 10 on. Every
    // line is filled to the full 34 cells, the blank one too.
    EXPECT_EQ(head, (std::vector<std::string>{
                        padded("Heading", 34),
                        padded("fn main() {", 34),
                        padded("    let n = 42; // the answer", 34),
                        padded("}", 34),
                        padded("+ let ok = true;", 34),
                        padded("\u2212 let ok = false;", 34),
                        padded("error: the file is missing", 34),
                        padded("the docs quarnel.dev", 34),
                        padded("contrast  text 7.1 \u00B7 dim 4.6", 34),
                        padded("", 34),
                        padded("The screen wears the theme under", 34),
                    }));

    const std::vector<std::string> narrow = settings_card_screen_lines(state, box_plain_roles(), 33);
    ASSERT_FALSE(narrow.empty());
    EXPECT_EQ(narrow[0], padded("The screen wears the theme under", 33));
    // The help's lines are filled to the column's width as well, counted in cells.
    for (const std::string& line : narrow)
        EXPECT_EQ(console::styled_text_width(line), 33u) << line;

    RussianUi russian;
    // The guard above also changes the sample's heading and comment, while its code stays as it
    // is. The order of the lines is the same as in English, so the help is again at 10.
    const std::vector<std::string> ru = settings_card_screen_lines(state, box_plain_roles(), 40);
    ASSERT_GT(ru.size(), 10u);
    EXPECT_EQ(ru[0], padded("Заголовок", 40));
    EXPECT_EQ(ru[2], padded("    let n = 42; // ответ", 40));
    EXPECT_EQ(ru[8], padded("контраст  текст 7.1 \u00B7 приглушённый 4.6", 40));
    // The length is taken in bytes from the word itself, because substr counts bytes and each of
    // these letters takes two.
    EXPECT_EQ(ru[10].substr(0, std::string("Экран").size()), "Экран");
}

TEST(SettingsCardHelp, AThemeWithoutContrastFiguresLeavesItsContrastLineBlank)
{
    app::AppState state = theme_state(3);
    // Opening the section measured every palette; this one's figures could not be had.
    state.accounts_window.theme_picker.contrasts[3] = {std::numeric_limits<double>::quiet_NaN(), 4.5};
    const std::vector<std::string> lines = settings_card_screen_lines(state, box_plain_roles(), 40);
    ASSERT_GT(lines.size(), 10u);
    // The line is blank but keeps its place, so the help starts at 10 just as it does with
    // figures.
    EXPECT_EQ(lines[8], padded("", 40));
    EXPECT_EQ(lines[9], padded("", 40));
    EXPECT_EQ(lines[10], padded("The screen wears the theme under the", 40));
}

// "auto" shows the figures of the palette the background resolves it to: dark, or on a light
// background light (the theme rows 1 and 2).
TEST(SettingsCardHelp, TheAutoThemeShowsTheContrastOfThePaletteItResolvesTo)
{
    app::AppState state = theme_state(0);
    // Row 0, the selected one, gets zeros, so the figures below can only have come from the
    // palette it resolves to.
    state.accounts_window.theme_picker.contrasts.assign(app::THEME_PICKER_ROWS, {0, 0});
    state.accounts_window.theme_picker.contrasts[1] = {12.0, 5.0};
    // Values that round across and down: 9.96 is shown as 10.0 and 4.04 as 4.0.
    state.accounts_window.theme_picker.contrasts[2] = {9.96, 4.04};
    std::vector<std::string> lines = settings_card_screen_lines(state, box_plain_roles(), 40);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[8], padded("contrast  text 12.0 \u00B7 dim 5.0", 40));
    EXPECT_EQ(lines[10], padded("Dark or light, as the terminal's", 40));
    // Only the background changes; the selected row and the figures stay. The next draw must
    // therefore resolve the palette anew and go from row 1 to row 2.
    state.theme_config.light_background = true;
    lines = settings_card_screen_lines(state, box_plain_roles(), 40);
    EXPECT_EQ(lines[8], padded("contrast  text 10.0 \u00B7 dim 4.0", 40));
}

} // namespace settings_card_help_cases
} // namespace quarnel::screen
