// screen/setup_wizard.cpp: the wizard's box: title, page lines, explanation and keys.
#include "screen/setup_wizard.h"

#include <string>
#include <string_view>
#include <vector>

#include "screen/wizard_rows.h"
#include "state/lang/lang.h"
#include "text/packed_texts.h"

namespace quarnel::screen {

namespace {

using app::SetupPage;

// One constant serves the last row of the Have page and the row after each Services list, so both
// look up the same translation.
constexpr std::string_view ALL_PROVIDERS = "All providers\u2026";
constexpr std::string_view ALL_PROVIDERS_EXPLAINED = "The full list: every provider quarnel knows.";
constexpr std::string_view HAVE_ROWS[] = {
    "A subscription", "An API key", "Claude Code, Codex or Antigravity CLI is already installed", "Nothing yet",
    ALL_PROVIDERS,
};
// Parallel to HAVE_ROWS: explanation() picks the text by the same index, so a row added or moved
// there needs its text at the same place here. The first index past the end stands for the
// language row.
constexpr std::string_view HAVE_EXPLAINED[] = {
    "A plan of ChatGPT, Claude, Gemini, Kimi or Cursor: the sign-in goes through the browser.",
    "A key from a provider's console: it is pasted here once.",
    "Their own sign-in is used: there is nothing to type.",
    "The two ways in side by side, and the services of each.",
    ALL_PROVIDERS_EXPLAINED,
};
// Indexed by the effort byte of the flags word, so the order must stay that of its values, 0 for
// off up to 5 for max.
constexpr auto LEVEL_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({"off", "low", "medium", "high", "xhigh", "max"});
});
// Indexed by the permission byte of the flags word, in its order.
constexpr auto MODE_WORDS = text::pack_texts([] { return std::to_array<std::string_view>({"ask", "auto", "yolo"}); });

// One line of the page's content: a choice row or a plain row in a style.
struct PageLine {
    bool choice = false;
    size_t row = 0; // the row it belongs to (a choice row is selected by it)
    // Text shown as a label of its own with the row; here it is set for the found sign-ins and
    // stays empty elsewhere.
    std::string tag;
    std::string text;
    std::string value;
    // Style number handed to wizard_text_row; choice rows leave it 0, since their look depends on
    // whether they are selected.
    uint8_t style = 0;
};

// Binds the language once, so the page builder can translate with a plain call. The result is a
// view, so whatever goes into a PageLine is copied into a string first.
struct Texts {
    bool russian = false;
    std::string_view operator()(std::string_view english) const { return state::translate_message(russian, english); }
};

// Written out in both languages and not sent through translation, so it can be read whichever
// language is on. The arrow leads from the current language to the one a switch would give.
std::string language_line(bool russian)
{
    return russian ? "\u042F\u0437\u044B\u043A / Language: \u0420\u0443\u0441\u0441\u043A\u0438\u0439 \u25B8 English"
                   : "\u042F\u0437\u044B\u043A / Language: English \u25B8 \u0420\u0443\u0441\u0441\u043A\u0438\u0439";
}

// The parameters run text, value, tag while the struct holds tag, text, value; the initializer
// below puts them in the struct's order.
void choice(std::vector<PageLine>& out, size_t row, std::string text, std::string value = {}, std::string tag = {})
{
    out.push_back({true, row, std::move(tag), std::move(text), std::move(value), 0});
}
void plain(std::vector<PageLine>& out, size_t row, std::string text, uint8_t style)
{
    out.push_back({false, row, {}, std::move(text), {}, style});
}

// Builds the whole page, also the part scrolled out of view; setup_wizard_draw cuts out what is
// shown. Row numbers count choices and not lines, and explanation() reads the selected row by the
// same numbering, so a change of rows on a page has to be made in both.
std::vector<PageLine> page_lines(const app::SetupWizardState& wizard, uint32_t flags, const Texts& t)
{
    std::vector<PageLine> out;
    // The cast keeps the low byte of the shifted word. For flags 0x00030101 the shift by 8 gives
    // 0x301 and the mode 1 (auto); the shift by 16 gives the level 3 (high).
    const uint8_t mode = uint8_t(flags >> SETUP_FLAG_PERMISSION_SHIFT);
    const uint8_t level = uint8_t(flags >> SETUP_FLAG_EFFORT_SHIFT);
    switch (wizard.page) {
    case SetupPage::Have: {
        // Found sign-ins come first and push the fixed rows down. With two of them, "A
        // subscription" is row 2, "All providers" row 6 and the language line row 7.
        size_t row = 0;
        for (const app::SetupEntry& entry : wizard.found)
            choice(out, row++, entry.label, entry.detail, std::string(t("Found:")));
        for (std::string_view text : HAVE_ROWS)
            choice(out, row++, std::string(t(text)));
        choice(out, row, language_line(t.russian));
        break;
    }
    // Two choices, each followed by its plain lines, which carry the choice's row number. The
    // second choice is therefore the fourth line of the page but still row 1.
    case SetupPage::Ways:
        choice(out, 0, std::string(t("A subscription")));
        plain(out, 0,
              std::string(t("A monthly plan of a chat service. You sign in through the browser, and the plan's limits "
                            "apply.")),
              0);
        plain(out, 0, std::string(t(wizard.way_status[0])), 6);
        choice(out, 1, std::string(t("An API key")));
        plain(out, 1, std::string(t("A key from a provider's console. You pay the provider for what the requests use.")), 0);
        plain(out, 1, std::string(t(wizard.way_status[1])), 6);
        break;
    case SetupPage::Services: {
        // The remainder keeps the index between 0 and 2. explanation() uses the same expression,
        // so the row list and its explanation come from the same kind.
        const std::vector<app::SetupEntry>& list = wizard.services[wizard.service_kind % 3];
        for (size_t i = 0; i < list.size(); ++i)
            choice(out, i, list[i].label, list[i].detail);
        // Takes the row just past the list, so with an empty list it is row 0 and the page still
        // has something to choose.
        choice(out, list.size(), std::string(t(ALL_PROVIDERS)));
        break;
    }
    case SetupPage::Checking: {
        // Picked by the number of check_state, so the order of the texts has to follow the
        // numbering of the states.
        static constexpr auto STATES = text::pack_texts([] {
            return std::to_array<std::string_view>({
                "The service did not accept the key. See that it is copied whole and still in force.",
                "No answer from the service. See to the connection or the proxy and try again.",
                "The key is known, but access is shut. See to the plan or to what the key is allowed.",
                "The sign-in did not go through.",
                "Checking the sign-in\u2026",
            });
        });
        const bool checking = wizard.check_state == app::SETUP_CHECK_RUNNING;
        // Values above 4 are held to the last text, which keeps the index inside the table. A
        // finished check is drawn in style 5, a running one in style 0.
        plain(out, 0, std::string(t(STATES[std::min<uint8_t>(wizard.check_state, 4)])), checking ? 0 : 5);
        plain(out, 0, std::string(t(checking ? wizard.check_detail_busy : wizard.check_detail)), 6);
        break;
    }
    case SetupPage::Model:
        // Model names are shown as they are; only the closing row, numbered models.size(), is
        // translated.
        for (size_t i = 0; i < wizard.models.size(); ++i)
            choice(out, i, wizard.models[i]);
        choice(out, wizard.models.size(), std::string(t("another\u2026")));
        break;
    case SetupPage::Extras:
        // These row numbers are fixed and matched one by one in the switch of explanation().
        choice(out, 0, std::string(t("Done")));
        choice(out, 1, std::string(t("Another account")));
        choice(out, 2, std::string(t("A fast model for background work")),
               wizard.fast_model.empty() ? std::string(t("not set")) : wizard.fast_model);
        // The clamp holds a byte beyond the table to its last word: a mode of 7 would show as
        // "yolo". The words themselves are not translated.
        choice(out, 3, std::string(t("Permissions")), std::string(MODE_WORDS[std::min<uint8_t>(mode, 2)]));
        choice(out, 4, std::string(t("Effort")), std::string(LEVEL_WORDS[std::min<uint8_t>(level, 5)]));
        choice(out, 5, language_line(t.russian));
        break;
    }
    return out;
}

// Returns the English text, as explanation() and key_line() do; setup_wizard_draw translates all
// three. The empty return at the end covers a page value outside the enum.
std::string_view page_title(const app::SetupWizardState& wizard)
{
    switch (wizard.page) {
    case SetupPage::Have: return "What do you already have?";
    case SetupPage::Ways: return "Two ways in";
    case SetupPage::Services:
        return wizard.service_kind == 0 ? "Which subscription?" : wizard.service_kind == 1 ? "Whose key?" : "Which program?";
    case SetupPage::Checking: return "Checking";
    case SetupPage::Model: return "The model to start with";
    case SetupPage::Extras: return "Anything else? All of it can wait.";
    }
    return "";
}

std::string_view explanation(const app::SetupWizardState& wizard, uint32_t flags)
{
    const size_t row = wizard.selected;
    // Chosen before the switch because the language row appears on two pages, Have and Extras.
    const std::string_view language = wizard.language_from_env
                                          ? "The language is set by QUARNEL_LANG; unset the variable to switch it here."
                                          : "Enter or \u2190/\u2192 switches the language at once.";
    switch (wizard.page) {
    case SetupPage::Have: {
        if (row < wizard.found.size())
            return "A sign-in already on this machine. Enter takes it; nothing is taken without Enter.";
        // Undoes the shift made by the found rows. With two found, selected row 3 gives 1, the API
        // key text, and row 7 gives 5, past the table, so the language text.
        const size_t fixed = row - wizard.found.size();
        return fixed < std::size(HAVE_EXPLAINED) ? HAVE_EXPLAINED[fixed] : language;
    }
    case SetupPage::Ways: return "Enter shows the services of this way.";
    case SetupPage::Services:
        return row < wizard.services[wizard.service_kind % 3].size() ? "Enter opens its sign-in." : ALL_PROVIDERS_EXPLAINED;
    case SetupPage::Checking:
        return wizard.check_state == app::SETUP_CHECK_RUNNING
                   ? "The check lists the models; it sends no message and spends nothing."
                   : "The second line is the service's own answer.";
    case SetupPage::Model:
        if (row >= wizard.models.size())
            return "Opens the full list of the models.";
        // Only row 0 can be the model in use, so the flag is ignored on the other rows.
        return wizard.model_in_use && row == 0 ? "The session is already on it. Enter goes on."
                                               : "Enter takes it; /model changes it at any time.";
    case SetupPage::Extras: {
        const uint8_t mode = uint8_t(flags >> SETUP_FLAG_PERMISSION_SHIFT);
        switch (row) {
        case 0: return "Saves what was chosen and closes the guide.";
        case 1: return "Back to the first question, to add one more.";
        case 2:
            return "It writes the prompt suggestions and compacts the conversation; the work itself stays with the main "
                   "model.";
        case 3:
            // Modes other than 0 and 1 share the last text, in step with the clamp in page_lines.
            return mode == 0   ? "ask: what changes something waits for your yes."
                   : mode == 1 ? "auto: a checking model decides, and asks you when it is not sure."
                               : "Enter or \u2190/\u2192 chooses between ask and auto.";
        case 4: return "\u2190/\u2192 walks the levels the model takes.";
        // Row 5, the language line, ends up here.
        default: return language;
        }
    }
    }
    return "";
}

// Esc closes from Have, Model and Extras and goes back from the others. Checking has no choice
// rows, so its hint names no arrows.
std::string_view key_line(const app::SetupWizardState& wizard)
{
    switch (wizard.page) {
    case SetupPage::Ways:
    case SetupPage::Services: return "\u2191\u2193 row \u00B7 Enter choose \u00B7 Esc back";
    case SetupPage::Checking:
        // Enter is offered only once the check has ended.
        return wizard.check_state == app::SETUP_CHECK_RUNNING ? "Esc back" : "Enter try again \u00B7 Esc back";
    case SetupPage::Extras: return "\u2191\u2193 row \u00B7 Enter choose \u00B7 \u2190/\u2192 change \u00B7 Esc close";
    case SetupPage::Have:
    case SetupPage::Model: return "\u2191\u2193 row \u00B7 Enter choose \u00B7 Esc close";
    }
    return "";
}

} // namespace

// Takes the wizard as const: page, selection and scroll position have to be settled before the
// call. The lines are appended from the top border down, so the order of the calls is the order on
// the screen.
void setup_wizard_draw(const app::SetupWizardState& wizard, const WindowRoles& roles, uint64_t width, uint32_t flags,
                       render::FrameLines& lines)
{
    const Texts t{(flags & SETUP_FLAG_RUSSIAN) != 0};
    frame_push_box_pair(roles, width, "setup", "", lines);
    frame_push_box_text(roles, width, t(page_title(wizard)), roles.heading, lines);
    const std::vector<PageLine> page = page_lines(wizard, flags, t);
    const size_t first = std::min<size_t>(wizard.first_row, page.size());
    const size_t end = std::min<size_t>(first + wizard.list_height, page.size());
    for (size_t i = first; i < end; ++i) {
        const PageLine& line = page[i];
        std::string& out = render::frame_next_line(lines);
        // The selection is compared with the row number and not with the line index, because plain
        // lines stand between the choices.
        if (line.choice)
            wizard_choice_row(roles, width, line.row == wizard.selected, line.tag, line.text, line.value, out);
        else
            wizard_text_row(roles, width, line.text, line.style, out);
    }
    frame_push_box_border(roles, width, "\u251C", "\u2524", lines);
    frame_push_box_text(roles, width, t(explanation(wizard, flags)), roles.dim, lines);
    frame_push_box_text(roles, width, t(key_line(wizard)), roles.dim, lines);
    frame_push_box_border(roles, width, "\u2570", "\u256F", lines);
}

} // namespace quarnel::screen
