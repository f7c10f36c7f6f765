// keys/setup_wizard_keys.cpp: the set-up wizard's key handler, page by page.
#include <algorithm>

#include "keys/setup_wizard.h"

namespace quarnel::keys {

namespace {

using app::SetupAction;
using app::SetupActionKind;
using app::SetupPage;
using console::KeyTag;

// Five rows follow the found sign-ins, cases 0 to 4 in have_page: with 2 sign-ins found they are
// rows 2 to 6, and the language row is 7. This number and those cases have to change together.
constexpr size_t HAVE_FIXED_ROWS = 5; // before the language row

SetupAction wizard_answer(SetupActionKind kind, std::string text = {}, std::string second = {}, uint8_t byte = 0)
{
    return SetupAction{kind, std::move(text), std::move(second), byte};
}
SetupAction wizard_nothing() { return wizard_answer(SetupActionKind::Nothing); }
SetupAction wizard_not_handled() { return wizard_answer(SetupActionKind::NotHandled); }
// The byte carries the unfinished mark: 1 when the person leaves midway, 0 when the last page is
// confirmed.
SetupAction wizard_close(bool unfinished) { return wizard_answer(SetupActionKind::Close, {}, {}, unfinished ? 1 : 0); }

// Selection and scroll restart at 0 because a row number means something else on each page. A
// caller that still needs the old row has to read it before the call.
void wizard_go(app::SetupWizardState& wizard, SetupPage page)
{
    wizard.page = page;
    wizard.selected = 0;
    wizard.first_row = 0;
    wizard.redraw = true;
}

SetupAction language_switch(const app::SetupWizardState& wizard, bool russian)
{
    if (wizard.language_from_env)
        return wizard_nothing();
    // The byte is the opposite of the present state, 0 when Russian is on and 1 when it is off, so
    // each press flips the language.
    return wizard_answer(SetupActionKind::Language, {}, {}, russian ? 0 : 1);
}

// The check of a found sign-in starts on the checking page.
void check_start(app::SetupWizardState& wizard, std::string account, SetupPage from)
{
    // The check fields are reset together, so no detail of an earlier check stays beside the new
    // account. check_return is where Esc on the checking page leads.
    wizard.check_text = std::move(account);
    wizard.check_state = app::SETUP_CHECK_RUNNING;
    wizard.check_detail.clear();
    wizard.check_return = from;
    wizard_go(wizard, SetupPage::Checking);
}

SetupAction have_page(app::SetupWizardState& wizard, KeyTag tag, bool russian)
{
    const size_t found = wizard.found.size();
    const size_t row = wizard.selected;
    if (tag == KeyTag::Esc)
        return wizard_close(true);
    const bool language_row = row == found + HAVE_FIXED_ROWS;
    if (language_row && (tag == KeyTag::Enter || tag == KeyTag::Left || tag == KeyTag::Right))
        return language_switch(wizard, russian);
    if (tag != KeyTag::Enter)
        return wizard_not_handled();
    if (row < found) {
        const std::string account = wizard.found[row].name;
        check_start(wizard, account, SetupPage::Have);
        return setup_wizard_remember_action(wizard, wizard_answer(SetupActionKind::CheckSignIn, account));
    }
    // The subtraction can't go below zero, since rows under found have returned above. With 2
    // sign-ins found, row 3 gives 1, so the services of kind 1 open.
    switch (row - found) {
    case 0:
    case 1:
    case 2:
        wizard.service_kind = uint8_t(row - found);
        wizard.back_page = SetupPage::Have;
        wizard_go(wizard, SetupPage::Services);
        return wizard_nothing();
    case 3: wizard_go(wizard, SetupPage::Ways); return wizard_nothing();
    case 4: return setup_wizard_remember_action(wizard, wizard_answer(SetupActionKind::AllProviders));
    default: return wizard_nothing();
    }
}

SetupAction ways_page(app::SetupWizardState& wizard, KeyTag tag)
{
    if (tag == KeyTag::Esc) {
        wizard_go(wizard, SetupPage::Have);
        return wizard_nothing();
    }
    if (tag != KeyTag::Enter)
        return wizard_not_handled();
    // Read before wizard_go sets the selection to 0. The first row gives kind 0, every other row
    // kind 1.
    wizard.service_kind = wizard.selected == 0 ? 0 : 1;
    wizard.back_page = SetupPage::Ways;
    wizard_go(wizard, SetupPage::Services);
    return wizard_nothing();
}

SetupAction services_page(app::SetupWizardState& wizard, KeyTag tag)
{
    if (tag == KeyTag::Esc) {
        wizard_go(wizard, wizard.back_page);
        return wizard_nothing();
    }
    if (tag != KeyTag::Enter)
        return wizard_not_handled();
    const std::vector<app::SetupEntry>& list = wizard.services[wizard.service_kind % 3];
    if (wizard.selected < list.size())
        return setup_wizard_remember_action(wizard,
                                            wizard_answer(SetupActionKind::OpenService, list[wizard.selected].name));
    // The row after the last service leads here, and so does an empty list, where row 0 is already
    // past the end.
    return setup_wizard_remember_action(wizard, wizard_answer(SetupActionKind::AllProviders));
}

SetupAction checking_page(app::SetupWizardState& wizard, KeyTag tag)
{
    if (tag == KeyTag::Esc) {
        wizard_go(wizard, wizard.check_return);
        return wizard_nothing();
    }
    if (tag != KeyTag::Enter)
        return wizard_not_handled();
    // Enter is swallowed while the check runs, so a second press can't send the same check twice.
    if (wizard.check_state == app::SETUP_CHECK_RUNNING || !wizard.last_action)
        return wizard_nothing();
    SetupAction again = *wizard.last_action;
    // A sign-in check is repeated in place, with the state back at running. Another kind of action
    // first returns to the page in check_return and is then handed out again.
    if (again.kind == SetupActionKind::CheckSignIn) {
        wizard.check_state = app::SETUP_CHECK_RUNNING;
        wizard.check_detail.clear();
        wizard.redraw = true;
        return again;
    }
    wizard_go(wizard, wizard.check_return);
    return again;
}

SetupAction model_page(app::SetupWizardState& wizard, KeyTag tag)
{
    if (tag == KeyTag::Esc)
        return wizard_close(true);
    if (tag != KeyTag::Enter)
        return wizard_not_handled();
    const size_t row = wizard.selected;
    if (row >= wizard.models.size())
        return wizard_answer(SetupActionKind::AllModels);
    // Row 0 stands for the model in use only when model_in_use is set. Picking it moves on without
    // an action, as there is nothing to change.
    const bool in_use = row == 0 && wizard.model_in_use;
    std::string model = wizard.models[row];
    wizard_go(wizard, SetupPage::Extras);
    if (in_use)
        return wizard_nothing();
    return wizard_answer(SetupActionKind::TakeModel, wizard.check_text, std::move(model));
}

SetupAction extras_page(app::SetupWizardState& wizard, KeyTag tag, uint8_t mode, bool russian)
{
    if (tag == KeyTag::Esc)
        return wizard_close(true);
    const bool change = tag == KeyTag::Enter || tag == KeyTag::Left || tag == KeyTag::Right;
    switch (wizard.selected) {
    // Enter on this row is the one way the wizard closes as finished; Esc and Ctrl+C close it as
    // unfinished.
    case 0: return tag == KeyTag::Enter ? wizard_close(false) : wizard_not_handled();
    case 1:
        if (tag != KeyTag::Enter)
            return wizard_not_handled();
        wizard_go(wizard, SetupPage::Have);
        return wizard_nothing();
    case 2: return tag == KeyTag::Enter ? wizard_answer(SetupActionKind::FastModel) : wizard_not_handled();
    case 3:
        // Ask and auto take turns; yolo goes back to ask.
        return change ? wizard_answer(SetupActionKind::Permission, {}, {}, mode == 0 ? 1 : 0) : wizard_not_handled();
    case 4:
        if (tag == KeyTag::Left)
            return wizard_answer(SetupActionKind::Effort, {}, {}, 0);
        return change ? wizard_answer(SetupActionKind::Effort, {}, {}, 1) : wizard_not_handled();
    default: return change ? language_switch(wizard, russian) : wizard_not_handled();
    }
}

} // namespace

// Keeps a copy for checking_page to repeat and hands the same action back, so a caller can wrap
// its return value.
SetupAction setup_wizard_remember_action(app::SetupWizardState& wizard, SetupAction action)
{
    wizard.last_action = action;
    return action;
}

SetupAction setup_wizard_handle_key(app::SetupWizardState& wizard, const console::KeyEvent& key, ai::EffortLevel,
                                    uint8_t mode, bool russian)
{
    const KeyTag tag = key.code.tag();
    // Tested ahead of the modifier rule below, which would turn it away. The match is exact:
    // Ctrl+Shift+C is not handled.
    if (key.mods == console::MOD_CTRL && tag == KeyTag::Char && (key.code.ch() == 'c' || key.code.ch() == 'C'))
        return wizard_close(true);
    if (key.mods != console::MOD_NONE)
        return wizard_not_handled();
    const size_t rows = app::setup_page_rows(wizard);
    if (tag == KeyTag::Up || tag == KeyTag::Down) {
        // Row numbers are unsigned, so both ends are guarded: Up stops at 0, and on a page without
        // rows Down gives 0 instead of working out 0 - 1.
        if (tag == KeyTag::Up)
            wizard.selected = wizard.selected > 0 ? wizard.selected - 1 : 0;
        else
            wizard.selected = std::min(wizard.selected + 1, rows > 0 ? rows - 1 : 0);
        wizard.redraw = true;
        return wizard_nothing();
    }
    // The page may have fewer rows than at the last key: row 6 on a page of 4 rows becomes 3
    // before a page handler uses it as an index.
    wizard.selected = std::min(wizard.selected, rows > 0 ? rows - 1 : 0);
    switch (wizard.page) {
    case SetupPage::Have: return have_page(wizard, tag, russian);
    case SetupPage::Ways: return ways_page(wizard, tag);
    case SetupPage::Services: return services_page(wizard, tag);
    case SetupPage::Checking: return checking_page(wizard, tag);
    case SetupPage::Model: return model_page(wizard, tag);
    case SetupPage::Extras: return extras_page(wizard, tag, mode, russian);
    }
    return wizard_not_handled();
}

} // namespace quarnel::keys
