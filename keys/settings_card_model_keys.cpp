// keys/settings_card_model_keys.cpp: the model's and the role's card lines acted on.
#include "keys/settings_card_model_keys.h"

#include <string>
#include <utility>

#include "accounts/usage/pools_write.h"
#include "app/models/model_lists.h"
#include "app/models/model_ref_rules.h"
#include "app/models/settings_card_model.h"
#include "app/models/settings_window.h"
#include "keys/role_edits.h"
#include "keys/settings_question.h"
#include "state/lang/lang.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using Tag = SettingsActionKind;

// Fields other than the tag and text keep their SettingsAction defaults, so callers that need
// byte, second, role or words set them on the returned action.
SettingsAction mk_act(Tag tag, std::string text = {})
{
    SettingsAction action;
    action.tag = tag;
    action.text = std::move(text);
    return action;
}

// ROLE_DEFAULT has a tag of its own and leaves the role field unset; other roles travel as
// GiveRole with the role in that field.
SettingsAction mk_role(uint16_t role)
{
    if (role == app::ROLE_DEFAULT)
        return mk_act(Tag::GiveDefaultRole);
    SettingsAction give = mk_act(Tag::GiveRole);
    give.role = role;
    return give;
}

// The model the card's lines act on: the Models section's selected model, or in Roles the model
// that holds the selected role.
std::optional<std::string> card_model_reference(const app::AppState& state)
{
    // In a role section the answer is final even when it is empty: a role that no model holds
    // doesn't fall through to the Models lookup below.
    if (app::settings_role_section(state))
        return app::settings_role_model(state);
    // The reference is copied out of the record, so the result stays usable after the caller
    // changes the section or the selection.
    if (const app::AccountsModelRow* record = app::settings_card_model(state))
        return record->reference;
    return std::nullopt;
}

// The direction goes into byte (1 forward, 0 back) and the slot into second. Right on a line whose
// sub is 2 gives byte 1 and second 2.
SettingsAction step(Tag tag, bool forward, uint8_t slot)
{
    SettingsAction action = mk_act(tag);
    action.byte = forward ? 1 : 0;
    action.second = slot;
    return action;
}

// "Give it to another model": the Models section lists the models for the role, the one holding
// it selected.
SettingsAction role_picker_open(app::AppState& state, uint16_t role)
{
    // Read this before the section is switched: card_model_reference answers by the current
    // section and selection, and would look at a Models row afterwards.
    const std::optional<std::string> model = card_model_reference(state);
    app::SettingsWindow& window = state.accounts_window;
    window.card_focus = false;
    window.role_picker = role;
    app::settings_open_section(state, app::SETTINGS_MODELS);
    // The result is dropped on purpose: when the key can't be selected, the picker is still open
    // and usable. A role without a holder skips this step.
    if (model)
        (void)app::accounts_window_select_key(state, *model);
    return mk_act(Tag::Handled);
}

} // namespace

// The move carries only a direction in byte (1 up, 0 down) and no model name, so it relies on the
// selection staying as it is until the action is applied.
SettingsAction ring_move_selected(const app::AppState& state, bool up)
{
    // A place in the ring moves only for a model in it.
    const std::optional<std::string> model = card_model_reference(state);
    if (!model)
        return mk_act(Tag::NotHandled);
    // Roles are bits of one mask, so this tests the model's own membership in the ring, whichever
    // role's row is selected. A model that is advisor and in the ring passes from its advisor row
    // too.
    if ((app::settings_model_roles(state.settings, *model) & app::ROLE_ROTATION) == 0)
        return mk_act(Tag::ShowMessage, "the model is not in the rotation: put it into the ring first");
    SettingsAction move = mk_act(Tag::MoveInRing);
    move.byte = up ? 1 : 0;
    return move;
}

// The first matching table entry wins. Ctrl+H is missing here because it means the advisor only
// inside the card; the callers that know the card has the focus add it before asking this table.
std::optional<uint16_t> model_shortcut_role(const console::KeyEvent& key)
{
    struct Shortcut {
        char32_t letter;
        uint16_t role;
    };
    static constexpr Shortcut SHORTCUTS[] = {{U'o', app::ROLE_DEFAULT},  {U'r', app::ROLE_ROTATION},
                                             {U'k', app::ROLE_ADVISOR},  {U'a', app::ROLE_CHECKER},
                                             {U'e', app::ROLE_SUGGESTIONS}, {U'n', app::ROLE_COUNCIL}};
    for (const Shortcut& shortcut : SHORTCUTS)
        if (key.is_ctrl(shortcut.letter))
            return shortcut.role;
    return std::nullopt;
}

SettingsAction composite_role_take(app::AppState& state, uint16_t role, std::string_view name)
{
    // composite_role_give changes the role map itself; on false there is nothing to save and the
    // message is the whole result.
    if (!composite_role_give(state, role, name))
        return mk_act(Tag::ShowMessage, "a composite cannot take this role: only default, advisor, checker, suggester and judge");
    // Rendering comes after the role is given, so the text holds the new binding. It covers all
    // composites and roles, not just the changed one.
    return mk_act(Tag::SavePools, accounts::pools_render(state.models->composites, state.models->pool_roles));
}

// The checks run from the narrowest case outwards: a held role's row, other rows of role sections,
// then composites, and last the general message. An empty result leaves the key to other handling,
// while a message uses it up.
std::optional<SettingsAction> role_key_without_model(app::AppState& state, const console::KeyEvent& key, bool card)
{
    const std::optional<uint16_t> role = card && key.is_ctrl(U'h') ? app::ROLE_ADVISOR : model_shortcut_role(key);
    if (!role)
        return std::nullopt;
    // A role's row that a model holds gives the role to that model.
    if (app::settings_role_section(state) && app::settings_role_model(state))
        return mk_role(*role);
    // Ctrl+N on such a row opens the new account form instead.
    if (*role == app::ROLE_COUNCIL)
        return std::nullopt;
    // Rows that a model holds have already returned above, so what remains in a role section has
    // no model to receive the role.
    if (app::settings_role_section(state))
        return mk_act(Tag::ShowMessage, "this row is an account: walk down to one of its models");
    const uint8_t section = state.accounts_window.section;
    const bool composites = section == app::SETTINGS_COMPOSITES;
    // Sections outside these three leave the key alone, so it keeps whatever meaning it has there.
    if (section != app::SETTINGS_MODELS && section != app::SETTINGS_ACCOUNTS && !composites)
        return std::nullopt;
    if (const std::optional<app::SettingsRow> selected = app::settings_selected_row(state)) {
        const app::SettingsRow row = *selected;
        // Model rows are left to the handling that gives roles to models directly.
        if (row.kind == app::SettingsRowKind::Model || row.kind == app::SettingsRowKind::ModelGroup)
            return std::nullopt;
        if (const std::optional<size_t> c = app::settings_row_composite(state, row)) {
            // The composite's own row; its sources' rows are the composites editor's.
            if (row.kind != app::SettingsRowKind::Composite && row.kind != app::SettingsRowKind::CompositeEntry)
                return std::nullopt;
            // The name is passed as a copy, so it doesn't depend on the composites list while the
            // role is being given.
            return composite_role_take(state, *role, std::string(state.models->composites[*c].name));
        }
    }
    // In Composites a row that belongs to no composite leaves the key unused; the message below
    // would be wrong there.
    if (composites)
        return std::nullopt;
    return mk_act(Tag::ShowMessage, "this row is an account: walk down to one of its models");
}

bool settings_row_is_model(const app::AppState& state)
{
    return state.accounts_window.section == app::SETTINGS_MODELS && app::settings_card_model(state) != nullptr;
}

SettingsAction model_remove_ask(app::AppState& state)
{
    // A refusal ends here without opening the question, so model_removal stays as it was.
    if (const std::optional<std::string_view> refusal = app::model_drop_check(state))
        return mk_act(Tag::ShowMessage, std::string(*refusal));
    const app::AccountsModelRow* record = app::settings_card_model(state);
    app::SettingsWindow& window = state.accounts_window;
    // The question stores its own copies of the account and model names, and these are what the
    // drop action later carries.
    window.model_removal = std::pair<std::string, std::string>(record->account, record->model);
    // The highlight starts on No, so pressing Enter straight away cancels.
    window.removal_yes = false;
    return mk_act(Tag::Handled);
}

SettingsAction model_remove_answer(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    // This call may flip removal_yes in place; Keep then means the question stays pending with the
    // new highlight.
    const QuestionAnswer answer = settings_question_answer(window.removal_yes, key);
    if (answer == QuestionAnswer::Keep)
        return mk_act(Tag::Handled);
    // Taking the pair out closes the question for yes and no alike, before the second check, so a
    // late refusal doesn't leave it pending.
    std::optional<std::pair<std::string, std::string>> removal = std::exchange(window.model_removal, std::nullopt);
    if (answer == QuestionAnswer::No || !removal) {
        window.status_line = state::translate_ui_text("Cancelled; nothing removed");
        window.status_kind = 0;
        return mk_act(Tag::Handled);
    }
    window.status_line.clear();
    // The model may have taken a role or the conversation meanwhile.
    if (const std::optional<std::string_view> refusal = app::model_drop_check(state))
        return mk_act(Tag::ShowMessage, std::string(*refusal));
    window.card_focus = false;
    // The account travels in text and the model in words; the applier needs both to find the
    // record.
    SettingsAction drop = mk_act(Tag::DropModel, std::move(removal->first));
    drop.words = {std::move(removal->second)};
    return drop;
}

// Keys that work on the whole card come first, then Left and Right on stepped lines, then Enter by
// line kind. A shortcut therefore acts whichever line the cursor is on.
std::optional<SettingsAction> card_model_line_key(app::AppState& state, const app::CardLine& line,
                                                  const console::KeyEvent& key)
{
    using K = app::CardLineKind;
    const bool model = settings_row_is_model(state);
    // A role a model holds leads to that model too: Ctrl+X asks for its removal, which its role
    // refuses until it is taken off.
    const bool roles = app::settings_role_section(state);
    const bool leads = model || (roles && app::settings_role_model(state));
    if (key.is_ctrl(U'x') && leads)
        return model_remove_ask(state);
    // The row's shortcut keys act from its card too, also while a role is being given; in the
    // card Ctrl+H is the advisor's as well.
    if (leads) {
        if (const std::optional<uint16_t> role = key.is_ctrl(U'h') ? app::ROLE_ADVISOR : model_shortcut_role(key))
            return mk_role(*role);
        // The modifiers must be exactly Ctrl; Ctrl+Shift+Up doesn't move the model.
        if (key.mods == console::MOD_CTRL && (key.code.tag() == KeyTag::Up || key.code.tag() == KeyTag::Down))
            return ring_move_selected(state, key.code.tag() == KeyTag::Up);
    }
    const bool left = key.is_plain(KeyTag::Left);
    const bool right = key.is_plain(KeyTag::Right);
    const bool enter = key.is_plain(KeyTag::Enter);
    // Only these three kinds step sideways. On other lines Left and Right reach the Enter test
    // below and are returned as unused.
    if ((left || right) && (line.kind == K::ModelEffort || line.kind == K::OutputLimit || line.kind == K::Speed)) {
        const Tag tag = line.kind == K::ModelEffort ? Tag::StepEffort
                        : line.kind == K::OutputLimit ? Tag::StepOutputLimit
                                                      : Tag::StepSpeed;
        // Passing right as the direction is enough, since exactly one of left and right is true
        // here: Left gives byte 0, Right gives byte 1.
        return step(tag, right, line.sub);
    }
    if (!enter)
        return std::nullopt;
    switch (line.kind) {
    // Enter steps forward, as Right does; there is no Enter for stepping back.
    case K::ModelEffort: return step(Tag::StepEffort, true, line.sub);
    case K::OutputLimit: return step(Tag::StepOutputLimit, true, 0);
    case K::Speed: return step(Tag::StepSpeed, true, 0);
    case K::StartEachRun: return mk_act(Tag::GiveDefaultRole);
    case K::InTheRing: return mk_role(app::ROLE_ROTATION);
    case K::RoleLine: return mk_role(line.role);
    case K::RingMove: return ring_move_selected(state, line.sub == 1);
    case K::RemoveModel: return model_remove_ask(state);
    case K::GiveRole: return role_picker_open(state, line.role);
    // Taking a role sends the same action as giving it, so the applier decides the outcome from
    // the current holder. Unlike RoleLine, this line also gives up the card's focus.
    case K::TakeRole:
        state.accounts_window.card_focus = false;
        return mk_role(line.role);
    case K::UseNow:
        // A role's holder in Roles or Permissions is named: the session runs on it.
        if (roles)
            if (const std::optional<std::string> holder = app::settings_role_model(state))
                return mk_act(Tag::UseModel, *holder);
        // Without a name, UseModel refers to the selected model. The explicit optional type is
        // needed because the two branches have no common type otherwise.
        return model ? std::optional<SettingsAction>(mk_act(Tag::UseModel)) : std::nullopt;
    default: return std::nullopt;
    }
}

} // namespace quarnel::keys
