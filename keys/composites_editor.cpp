// keys/composites_editor.cpp: the Composites section's inputs, question and edits.
#include "keys/composites_editor.h"
#include "keys/settings_card_keys.h"
#include "keys/settings_question.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/usage/pool_cooldowns.h"
#include "accounts/usage/pools.h"
#include "accounts/usage/pools_write.h"
#include "app/models/model_lists.h"
#include "app/models/settings_card.h"
#include "app/notices.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/unicode_alnum.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

namespace {

using console::KeyTag;
using console::MOD_NONE;
using console::MOD_SHIFT;
using Tag = SettingsActionKind;
using app::SettingsRow;
using app::SettingsRowKind;

// Both limits count characters, not bytes, and are tested only when a character is typed. A longer
// name or model that was loaded into the field stays whole; it can be shortened but takes no
// further character.
constexpr size_t CE_NAME_LIMIT = 32;
constexpr size_t CE_MODEL_LIMIT = 64;
// Compared with the provider part of a source's account name, both when a source is added and when
// a reserve source is made primary.
constexpr std::string_view CE_AGY_CLI = "agy-cli";
constexpr std::string_view CE_AGY_CLI_REFUSAL = "delegated agy-cli cannot be mixed with native primary sources in one "
                                             "composite; native sources never switch into agy-cli";

SettingsAction ce_act(Tag tag, std::string text = {})
{
    SettingsAction action;
    action.tag = tag;
    action.text = std::move(text);
    return action;
}
SettingsAction ce_handled() { return ce_act(Tag::Handled); }
SettingsAction ce_message(std::string_view english) { return ce_act(Tag::ShowMessage, std::string(english)); }

// Shift is let through because capitals can arrive with it. Any other modifier keeps the key out
// of the text, so a shortcut is not typed into a name.
bool ce_typed(const console::KeyEvent& key)
{
    return key.code.tag() == KeyTag::Char && (key.mods == MOD_NONE || key.mods == MOD_SHIFT);
}
// Many terminals send Ctrl+H for the Backspace key, so both count.
bool ce_backspace(const console::KeyEvent& key) { return key.code.tag() == KeyTag::Backspace || key.is_ctrl(U'h'); }

void ce_pop_char(std::string& text)
{
    if (!text.empty())
        text.resize(text::utf8_floor_boundary(text, text.size() - 1));
}

// This is the live list, not a copy. A reference to one of its elements must not be used after the
// list has grown or shrunk.
std::vector<accounts::CompositeAccount>& ce_composites_of(app::AppState& state) { return state.models->composites; }

// A composite's own row holds the plain index in `sub`; the rows below it hold the composite in
// the upper 32 bits. For an entry, sub 2 gives 2; for a source, 2 << 32 | 5 gives 2 as well. Some
// number comes back for any kind of row, so callers test the kind or the range.
uint64_t ce_row_composite(const SettingsRow& row)
{
    return row.kind == SettingsRowKind::CompositeEntry ? row.sub : row.sub >> 32;
}
// The low 31 bits are the index: 2 << 32 | 5 gives 5. On a member row it counts the composite's
// sources, on an offer row the list from settings_composite_sources.
uint64_t ce_row_source(const SettingsRow& row) { return row.sub & 0x7fffffffu; }
bool ce_row_of_a_composite(const SettingsRow& row)
{
    return row.kind == SettingsRowKind::CompositeEntry || row.kind == SettingsRowKind::CompositeSource ||
           row.kind == SettingsRowKind::CompositeOffer || row.kind == SettingsRowKind::CompositeMemberAccount;
}

// Gives a copy, so it can be kept across an edit and looked up again in the new rows. A selection
// past the end of the rows counts as none.
std::optional<SettingsRow> ce_selected_row(const app::AppState& state)
{
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const std::optional<size_t> at = app::settings_selected(state);
    return at && *at < rows.size() ? std::optional<SettingsRow>(rows[*at]) : std::nullopt;
}

// Selects the first row equal to `row`; false when the rows have none.
bool ce_select_row(app::AppState& state, const SettingsRow& row)
{
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const auto found = std::find(rows.begin(), rows.end(), row);
    // The selection stays where it was, so a caller can try another row next.
    if (found == rows.end())
        return false;
    app::settings_select(state, size_t(found - rows.begin()));
    return true;
}
void ce_select_new_composite_row(app::AppState& state)
{
    ce_select_row(state, SettingsRow{SettingsRowKind::NewComposite, 0});
}

// Renders the composites and the roles together as text and hands it over in the action. Nothing
// is written here, so an edit whose result does not reach this call changes only the state in
// memory.
SettingsAction ce_save_pools(const app::AppState& state)
{
    return ce_act(Tag::SavePools, accounts::pools_render(state.models->composites, state.models->pool_roles));
}

// The rows follow the edit and the row selected before is selected again.
SettingsAction ce_commit(app::AppState& state)
{
    // Callers make their edit before calling this, so the rows read here already include it. An
    // edit that gives its row another index selects that row itself and goes straight to
    // ce_save_pools.
    if (const std::optional<SettingsRow> before = ce_selected_row(state); before && !ce_select_row(state, *before))
        ce_select_new_composite_row(state);
    return ce_save_pools(state);
}

// Besides setting the status line this drops a pending removal question, so a notice and the
// question do not stand together.
void ce_window_notice(app::AppState& state, std::string_view english)
{
    app::SettingsWindow& window = state.accounts_window;
    window.status_line = std::string(state::translate_ui_text(english));
    window.status_kind = 0;
    window.composite_removal.reset();
}

// The typed text is lost here, so callers copy it first. The target indices are kept:
// ce_model_input_key still reads source_target after closing.
void ce_input_close(app::SettingsWindow& window)
{
    window.composite_input = app::COMPOSITE_INPUT_CLOSED;
    window.edit_text.clear();
}

// Letters and digits of any script pass. White space does not, so a typed name is a single word.
bool ce_name_char(char32_t c) { return c == U'_' || c == U'-' || text::unicode_is_alphanumeric(c); }
bool ce_model_char(char32_t c)
{
    // 33 as the lower bound shuts out the control characters and the space; 127 to 159 are DEL and
    // the second block of control characters.
    if (c < 33 || (c >= 127 && c <= 159) || text::is_unicode_white_space(c))
        return false;
    // Among these is `@`, which ce_pause_clear puts between model and account to build its key; a
    // model typed here cannot contain it.
    return std::u32string_view(U"@\"\\,=[]#").find(c) == std::u32string_view::npos;
}

// Finishes both a new name and a rename. The refusals return before the input is closed, so the
// typed text stays and can be corrected.
SettingsAction ce_name_taken(app::AppState& state)
{
    app::SettingsWindow& window = state.accounts_window;
    std::vector<accounts::CompositeAccount>& composites = ce_composites_of(state);
    const std::string name(text::trim_unicode_white_space(window.edit_text));
    const bool rename = window.composite_input == app::COMPOSITE_INPUT_RENAME;
    if (name.empty())
        return ce_message("a composite needs a name");
    // The comparison is exact, so names that differ in case are different. A rename skips its own
    // index: with "fast" and "deep", renaming the second to "deep" again passes, while "fast" is
    // refused.
    for (size_t i = 0; i < composites.size(); ++i)
        if (composites[i].name == name && !(rename && i == window.composite_target))
            return ce_message("another composite has that name");
    // The size before push_back is the index a new composite gets: with two in the list the new
    // one is 2. A rename puts its target here instead, and the row is then selected by this index.
    size_t index = composites.size();
    if (rename && window.composite_target < composites.size()) {
        index = window.composite_target;
        accounts::composite_rename(composites, state.models->pool_roles, index, name);
    } else {
        accounts::CompositeAccount composite;
        composite.name = name;
        composite.policy = accounts::CompositePolicy::RoundRobin;
        composite.switch_mode = accounts::SwitchMode::Inherit;
        composites.push_back(std::move(composite));
    }
    // Closing clears edit_text, which is fine only because `name` was copied from it above.
    ce_input_close(window);
    ce_select_row(state, SettingsRow{SettingsRowKind::CompositeEntry, index});
    if (!rename)
        ce_window_notice(state, "Composite created \xE2\x80\x94 press \xE2\x86\x93 and Enter on a provider to add a source");
    return ce_save_pools(state);
}

// Every key ends here while a name is being typed. Those with no meaning for the input are
// answered as handled, so they cannot move the grid or set off a shortcut behind it.
SettingsAction ce_name_input_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    if (key.is_plain(KeyTag::Enter))
        return ce_name_taken(state);
    if (key.code.tag() == KeyTag::Esc) {
        // Read before the input is closed, since closing overwrites the field. Esc on a new name
        // returns to the "+ new composite" row; Esc on a rename leaves the selection alone.
        const bool made_new = window.composite_input == app::COMPOSITE_INPUT_NEW;
        ce_input_close(window);
        if (made_new)
            ce_select_new_composite_row(state);
        return ce_handled();
    }
    // A character that is not allowed, or one beyond the limit, is dropped without a message: the
    // 32nd character is still taken, the 33rd is not.
    if (ce_backspace(key))
        ce_pop_char(window.edit_text);
    else if (key.is_ctrl(U'u'))
        window.edit_text.clear();
    else if (ce_typed(key) && ce_name_char(key.code.ch()) && text::utf8_char_count(window.edit_text) < CE_NAME_LIMIT)
        text::utf8_push(window.edit_text, key.code.ch());
    return ce_handled();
}

// Works like the name input, with its own set of characters and limit. An empty model is refused
// with the input left open.
SettingsAction ce_model_input_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    if (key.is_plain(KeyTag::Enter)) {
        const std::string model(text::trim_unicode_white_space(window.edit_text));
        if (model.empty())
            return ce_message("a source needs a model name");
        // The model has been copied and the composite's index is taken before the input closes.
        // The index is tested again before use, because the composite may no longer be in the
        // list.
        const size_t c = window.composite_target;
        ce_input_close(window);
        if (c < ce_composites_of(state).size())
            accounts::source_set_model(ce_composites_of(state)[c].sources, window.source_target, model);
        return ce_commit(state);
    }
    if (key.code.tag() == KeyTag::Esc) {
        ce_input_close(window);
        return ce_handled();
    }
    if (ce_backspace(key))
        ce_pop_char(window.edit_text);
    else if (key.is_ctrl(U'u'))
        window.edit_text.clear();
    else if (ce_typed(key) && ce_model_char(key.code.ch()) && text::utf8_char_count(window.edit_text) < CE_MODEL_LIMIT)
        text::utf8_push(window.edit_text, key.code.ch());
    return ce_handled();
}

// The removal question, answered as the window's questions are.
SettingsAction ce_removal_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    // Keep means the question is not decided yet. The key is still reported as handled, so nothing
    // else in the window reacts to it while the question stands.
    const QuestionAnswer answer = settings_question_answer(window.removal_yes, key);
    if (answer == QuestionAnswer::Keep)
        return ce_handled();
    // The caller must have checked that composite_removal holds a name; composites_editor_key does
    // so on both of its ways here. The name is moved out before the reset, as composite_remove
    // needs it afterwards.
    const std::string name = std::move(*window.composite_removal);
    window.composite_removal.reset();
    if (answer == QuestionAnswer::No) {
        ce_window_notice(state, "Cancelled; nothing removed");
        return ce_handled();
    }
    window.status_line.clear();
    // Taken before the removal, because the rows are different after it.
    const std::optional<SettingsRow> before = ce_selected_row(state);
    // When nothing was removed the pools are not saved, yet the key is spent and the question is
    // gone.
    if (!accounts::composite_remove(ce_composites_of(state), state.models->pool_roles, name,
                                    window.composite_removal_index))
        return ce_handled();
    window.card_focus = false;
    // Rows hold indices, not names. In Composites, deleting the first of two composites leaves an
    // entry row with index 0 that now stands for the former second one, and this is selected.
    // Deleting the last one finds no such row, and the selection falls to "+ new composite".
    if (!before || !ce_select_row(state, *before))
        ce_select_new_composite_row(state);
    return ce_save_pools(state);
}

std::string_view ce_provider_of(std::string_view source) { return accounts::account_provider_part(source); }

// An account serves a source when it is the source itself, when it is in the source's account
// list, or when the source is a bare provider name equal to the account's provider part. Accounts
// under `custom/` are left out of the third way and match only by their full name.
bool ce_model_serves_source(std::string_view source, const std::vector<std::string>& source_accounts,
                         std::string_view account)
{
    if (account == source || std::find(source_accounts.begin(), source_accounts.end(), account) != source_accounts.end())
        return true;
    return !account.starts_with("custom/") && ce_provider_of(account) == source;
}

// An account row stores an index into this list, not a place in the source's own order. The list
// must therefore be the same one the rows were built from, or the index names another account.
std::vector<std::string> ce_known_accounts(const app::AppState& state) { return app::settings_machine_accounts(state); }

// The composite, source and account name of an account row; none when it no longer stands.
struct CeMemberAccount {
    // Points into the live list of composites. It is good only for the edit at hand and must not
    // be kept once composites are added or removed.
    accounts::CompositeAccount* composite = nullptr;
    size_t source = 0;
    std::string account;
};
std::optional<CeMemberAccount> ce_member_account(app::AppState& state, const SettingsRow& row)
{
    if (row.kind != SettingsRowKind::CompositeMemberAccount)
        return std::nullopt;
    const app::MemberAccountRef ref = app::member_account_of(row.sub);
    std::vector<accounts::CompositeAccount>& composites = ce_composites_of(state);
    const std::vector<std::string> known = ce_known_accounts(state);
    // All three indices come out of the row's packed value and are tested before use, the
    // composite first because the source test reads through it.
    if (ref.composite >= composites.size() || ref.source >= composites[ref.composite].sources.size() ||
        ref.account >= known.size())
        return std::nullopt;
    return CeMemberAccount{&composites[ref.composite], ref.source, known[ref.account]};
}

// Enter on an account row: the source asks it too, or no longer.
SettingsAction ce_account_toggle(app::AppState& state, const SettingsRow& row)
{
    const std::optional<CeMemberAccount> member = ce_member_account(state, row);
    if (!member)
        return ce_act(Tag::NotHandled);
    // A refused toggle leaves nothing to save, so only the message is returned.
    if (!accounts::source_account_toggle(*member->composite, member->source, ce_known_accounts(state), member->account))
        return ce_message("a source keeps one account at least: take the source itself out");
    // The row names the account by its index among the known accounts, which the toggle leaves as
    // it was, so the same row value finds it again.
    const SettingsRow toggled = row;
    ce_select_row(state, toggled);
    return ce_save_pools(state);
}

// Ctrl+Up / Ctrl+Down or the card's order lines on an account row: one place in its source's
// list, which is written out explicitly from then on.
SettingsAction ce_account_move(app::AppState& state, const SettingsRow& row, bool up)
{
    const std::optional<CeMemberAccount> member = ce_member_account(state, row);
    if (!member)
        return ce_act(Tag::NotHandled);
    accounts::CompositeSource& source = member->composite->sources[member->source];
    // The list in effect, which is also filled when the source has no explicit one. That gives the
    // account a place to move from.
    std::vector<std::string> list = accounts::source_account_list(source, ce_known_accounts(state));
    const auto at = std::find(list.begin(), list.end(), member->account);
    // The test for end() must come first, as the later tests step from `at`. The first account
    // cannot go up and the last cannot go down.
    if (at == list.end() || (up && at == list.begin()) || (!up && at + 1 == list.end()))
        return ce_message("only an account or a source moves, and not past the end of its list");
    // Only the two neighbours change places: in a, b, c moving c up gives a, c, b.
    std::iter_swap(at, up ? at - 1 : at + 1);
    source.accounts = std::move(list);
    // The rows follow the list's order: the moved account's row is selected again.
    const SettingsRow moved = row;
    ce_select_row(state, moved);
    return ce_save_pools(state);
}

// "Clear pause": the pause of the source's model on the account, else any pause of the account,
// is cleared where every process of the program keeps it; pools.toml is not written.
SettingsAction ce_pause_clear(app::AppState& state, const SettingsRow& row)
{
    const std::optional<CeMemberAccount> member = ce_member_account(state, row);
    if (!member)
        return ce_act(Tag::NotHandled);
    // The narrower key is model and account joined by `@`: model m1 on account x gives "m1@x". The
    // account alone is tried only when this cleared nothing, so pauses of other models on it stay
    // while this one had its own.
    const std::string paused = member->composite->sources[member->source].model + "@" + member->account;
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    size_t cleared = accounts::limits_clear(paused, now);
    if (cleared == 0)
        cleared = accounts::limits_clear(member->account, now);
    app::SettingsWindow& window = state.accounts_window;
    window.status_line =
        app::notice_text(cleared > 0 ? "cleared pause on {}" : "no temporary pause to clear on {}", {member->account});
    window.status_kind = 0;
    return ce_handled();
}

// Enter on an offered source: the composite takes it at the end, with the first of the window's
// models that serves it (one whose id holds the composite's name first).
SettingsAction ce_source_add(app::AppState& state, const SettingsRow& row)
{
    std::vector<accounts::CompositeAccount>& composites = ce_composites_of(state);
    // An offer's index counts this list of sources that can be offered, not the sources the
    // composite already has.
    const std::vector<std::string> sources = app::settings_composite_sources(state);
    const uint64_t c = ce_row_composite(row);
    const uint64_t s = ce_row_source(row);
    if (c >= composites.size() || s >= sources.size())
        return ce_act(Tag::NotHandled);
    accounts::CompositeAccount& composite = composites[c];
    const std::string name(text::trim_unicode_white_space(sources[s]));
    const bool agy = ce_provider_of(name) == CE_AGY_CLI;
    // The rule differs by side. A native source is refused as soon as the composite has one
    // agy-cli member, reserve or not. An agy-cli source is refused only beside a native member
    // that is not a reserve. An empty composite takes either.
    for (const accounts::CompositeSource& member : composite.sources) {
        const bool member_agy = ce_provider_of(member.account) == CE_AGY_CLI;
        if ((!agy && member_agy) || (agy && !member_agy && !member.reserve))
            return ce_message(CE_AGY_CLI_REFUSAL);
    }
    // These accounts serve only to look for a model. An earlier member with the same source and an
    // explicit list lends that list; otherwise a probe with nothing but the source's name yields
    // the default one. The new source is not given the list.
    std::vector<std::string> source_accounts;
    for (const accounts::CompositeSource& member : composite.sources)
        if (member.account == name && !member.accounts.empty()) {
            source_accounts = member.accounts;
            break;
        }
    if (source_accounts.empty()) {
        accounts::CompositeSource probe;
        probe.account = name;
        source_accounts = accounts::source_account_list(probe, ce_known_accounts(state));
    }
    const std::string wanted = text::ascii_lower(composite.name);
    // The search ends at the first model whose id contains the composite's name, ignoring ASCII
    // case; `first` remembers the fallback. For a composite "Fast" with models m-large and m-fast
    // in that order, m-fast is taken. Without m-fast it would be m-large, and with no serving
    // model at all "default".
    std::optional<std::string> first;
    std::optional<std::string> named;
    for (const app::AccountsModelRow& model : state.models->accounts_models) {
        if (!ce_model_serves_source(name, source_accounts, model.account))
            continue;
        if (!first)
            first = model.model;
        if (text::ascii_lower(model.model).find(wanted) != std::string::npos) {
            named = model.model;
            break;
        }
    }
    // A model id may carry an effort as well. The two are split here because a source keeps them
    // in separate fields.
    accounts::ModelEffort split = accounts::source_model_effort_split(named.value_or(first.value_or("default")));
    if (name.empty() || split.model.empty())
        return ce_act(Tag::NotHandled);
    accounts::CompositeSource source;
    source.account = name;
    source.model = std::move(split.model);
    source.effort = std::move(split.effort);
    // Only the composite's inner list grows, so the reference `composite` stays valid. The new
    // source is last, and its row index is therefore size() - 1.
    composite.sources.push_back(std::move(source));
    ce_select_row(state, SettingsRow{SettingsRowKind::CompositeSource, c << 32 | (composite.sources.size() - 1)});
    return ce_save_pools(state);
}

// Enter on a member: it is taken out, and its source is offered again in its place.
SettingsAction ce_source_take_out(app::AppState& state, const SettingsRow& row)
{
    std::vector<accounts::CompositeAccount>& composites = ce_composites_of(state);
    const uint64_t c = ce_row_composite(row);
    const uint64_t s = ce_row_source(row);
    if (c >= composites.size() || s >= composites[c].sources.size())
        return ce_act(Tag::NotHandled);
    // Copied because the removal destroys the source that holds the string, and the name is needed
    // to find its offer.
    const std::string name = composites[c].sources[s].account;
    accounts::source_remove(composites[c], s);
    // The card belonged to the member that has just gone, so the focus returns to the rows.
    state.accounts_window.card_focus = false;
    const std::vector<std::string> sources = app::settings_composite_sources(state);
    const auto found = std::find(sources.begin(), sources.end(), name);
    const uint64_t offered = uint64_t(found - sources.begin());
    // The offer may stand in the rows with or without the COMPOSITE_OFFER_ANOTHER mark, so both
    // forms are tried. If the source is not offered or neither row exists, the composite's own row
    // is selected. `offered` is used only after the test for end() has passed.
    if (found == sources.end() ||
        (!ce_select_row(state, SettingsRow{SettingsRowKind::CompositeOffer, c << 32 | offered}) &&
         !ce_select_row(state, SettingsRow{SettingsRowKind::CompositeOffer, c << 32 | app::COMPOSITE_OFFER_ANOTHER | offered})))
        ce_select_row(state, SettingsRow{SettingsRowKind::CompositeEntry, c});
    return ce_save_pools(state);
}

SettingsAction ce_source_move(app::AppState& state, const SettingsRow& row, bool up)
{
    std::vector<accounts::CompositeAccount>& composites = ce_composites_of(state);
    // Ctrl with an arrow on a row that is not a source does nothing, but the key is still spent.
    if (row.kind != SettingsRowKind::CompositeSource)
        return ce_handled();
    const uint64_t c = ce_row_composite(row);
    const uint64_t s = ce_row_source(row);
    if (c >= composites.size() || s >= composites[c].sources.size())
        return ce_act(Tag::NotHandled);
    std::vector<accounts::CompositeSource>& sources = composites[c].sources;
    if ((up && s == 0) || (!up && s + 1 >= sources.size()))
        return ce_message("only an account or a source moves, and not past the end of its list");
    const uint64_t to = up ? s - 1 : s + 1;
    // The whole source moves, with its model, effort and accounts. With three sources, moving
    // index 2 up swaps it with 1; the row for index 1 has to be selected afterwards, or the
    // selection would stay on the neighbour that took the old place.
    std::swap(sources[s], sources[to]);
    ce_select_row(state, SettingsRow{SettingsRowKind::CompositeSource, c << 32 | to});
    return ce_save_pools(state);
}

// Can be started from any row of a composite, as each of them yields the composite's index. The
// field opens with the present name in it.
SettingsAction ce_rename_begin(app::AppState& state, const SettingsRow& row)
{
    app::SettingsWindow& window = state.accounts_window;
    const uint64_t c = ce_row_composite(row);
    if (!ce_row_of_a_composite(row) || c >= ce_composites_of(state).size())
        return ce_handled();
    window.composite_input = app::COMPOSITE_INPUT_RENAME;
    window.composite_target = c;
    window.edit_text = ce_composites_of(state)[c].name;
    return ce_handled();
}

// Both indices are stored in the window because the input runs over many keys; they are tested
// again when Enter applies the text.
SettingsAction ce_model_begin(app::AppState& state, const SettingsRow& row)
{
    app::SettingsWindow& window = state.accounts_window;
    const uint64_t c = ce_row_composite(row);
    const uint64_t s = ce_row_source(row);
    if (c >= ce_composites_of(state).size() || s >= ce_composites_of(state)[c].sources.size())
        return ce_handled();
    window.composite_input = app::COMPOSITE_INPUT_SOURCE_MODEL;
    window.composite_target = c;
    window.source_target = s;
    window.edit_text = ce_composites_of(state)[c].sources[s].model;
    return ce_handled();
}

// composite_target is left as it was: ce_name_taken looks at it only for a rename.
void ce_new_composite_begin(app::SettingsWindow& window)
{
    window.composite_input = app::COMPOSITE_INPUT_NEW;
    window.edit_text.clear();
}

// The card of a composite or of a member source, with the focus: Enter acts on the line under
// the cursor, Left and Right step the values that have steps. Other keys go on to the card's
// own handler (its moves, Esc).
std::optional<SettingsAction> ce_card_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    const bool enter = key.is_plain(KeyTag::Enter);
    const bool left = key.is_plain(KeyTag::Left);
    const bool right = key.is_plain(KeyTag::Right);
    if (!enter && !left && !right)
        return std::nullopt;
    const std::vector<app::CardLine> lines = app::settings_card_lines(state);
    const std::optional<SettingsRow> row = ce_selected_row(state);
    // The composite is looked up through the row instead of being unpacked from `sub`, since this
    // card also opens on a composite's row in Models.
    const std::optional<size_t> c = row ? app::settings_row_composite(state, *row) : std::nullopt;
    if (!row || !c || window.card_cursor >= lines.size())
        return std::nullopt;
    const app::CardLine& line = lines[window.card_cursor];
    accounts::CompositeAccount& composite = ce_composites_of(state)[*c];
    // Decides whose value a line changes: with a source row selected the effort is the source's,
    // otherwise the composite's.
    const bool member = row->kind == SettingsRowKind::CompositeSource && ce_row_source(*row) < composite.sources.size();
    // Enter counts as a step forward, like Right, on the lines that have steps.
    const accounts::CycleDirection direction = left ? accounts::CycleDirection::Backward : accounts::CycleDirection::Forward;
    switch (line.kind) {
    case app::CardLineKind::Policy: {
        const uint8_t policy = uint8_t(composite.policy);
        // Adding 2 modulo 3 is a step back without going below zero: policy 0 with Left becomes 2,
        // with Right 1.
        composite.policy = accounts::CompositePolicy(left ? (policy + 2) % 3 : (policy + 1) % 3);
        return ce_commit(state);
    }
    case app::CardLineKind::Effort: {
        std::optional<std::string>& effort = member ? composite.sources[ce_row_source(*row)].effort : composite.effort;
        effort = accounts::effort_cycle(effort, direction);
        return ce_commit(state);
    }
    case app::CardLineKind::Switch: {
        // Right: not set → auto → ask → off → not set; Left the other way.
        constexpr accounts::SwitchMode RING[] = {accounts::SwitchMode::Inherit, accounts::SwitchMode::Auto,
                                                 accounts::SwitchMode::Ask, accounts::SwitchMode::Off};
        // A mode that is not in the ring ends the loop at 4, which the remainder below turns into
        // 0, so it steps as "not set" does. From there Left gives (0 + 3) % 4 = 3, which is off.
        size_t at = 0;
        while (at < 4 && RING[at] != composite.switch_mode)
            ++at;
        composite.switch_mode = RING[left ? (at % 4 + 3) % 4 : (at % 4 + 1) % 4];
        return ce_commit(state);
    }
    case app::CardLineKind::SwitchAt: {
        // Not set, then 70 to 95 by fives; a value outside them counts as not set.
        constexpr uint8_t STEPS[] = {0, 70, 75, 80, 85, 90, 95};
        // Index 0 stands for "not set" and the search starts at 1, so an odd value such as 82
        // stays at 0: Right then gives 70 and Left gives 95. Stepping onto index 0 stores no value
        // instead of a zero.
        size_t at = 0;
        for (size_t i = 1; i < std::size(STEPS); ++i)
            if (composite.switch_at == STEPS[i])
                at = i;
        const size_t next = left ? (at + std::size(STEPS) - 1) % std::size(STEPS) : (at + 1) % std::size(STEPS);
        composite.switch_at = next == 0 ? std::nullopt : std::optional<uint8_t>(STEPS[next]);
        return ce_commit(state);
    }
    case app::CardLineKind::SourceModel: {
        // Enter is left for the second switch below, where it opens the model for typing.
        if (enter || !member)
            break;
        // The models of the window that serve the source, each once, its own first when it is
        // none of them; Left and Right go round them.
        accounts::CompositeSource& source = composite.sources[ce_row_source(*row)];
        const std::vector<std::string> source_accounts = accounts::source_account_list(source, ce_known_accounts(state));
        std::vector<std::string> candidates;
        for (const app::AccountsModelRow& model : state.models->accounts_models)
            if (ce_model_serves_source(source.account, source_accounts, model.account) &&
                std::find(candidates.begin(), candidates.end(), model.model) == candidates.end())
                candidates.push_back(model.model);
        // With nothing to step through, the arrow opens the typed input instead.
        if (candidates.empty()) {
            window.card_focus = false;
            return ce_model_begin(state, *row);
        }
        // After this the present model is certain to be in the list, so `at` is a valid index.
        // With model x and candidates a and b the ring is x, a, b: Right gives a and Left gives b.
        // Once x has been left it is no longer offered, as it was there only for being the current
        // one.
        if (std::find(candidates.begin(), candidates.end(), source.model) == candidates.end())
            candidates.insert(candidates.begin(), source.model);
        const size_t at = size_t(std::find(candidates.begin(), candidates.end(), source.model) - candidates.begin());
        source.model = candidates[left ? (at + candidates.size() - 1) % candidates.size() : (at + 1) % candidates.size()];
        return ce_commit(state);
    }
    default: break;
    }
    // On a line without steps Right is spent here, while Left goes on to the card's own handler.
    // Only Enter reaches the switch below.
    if (!enter)
        return right ? std::optional<SettingsAction>(ce_handled()) : std::nullopt;
    switch (line.kind) {
    // Hands over the composite's name to be used as the model; the pools are not changed or saved.
    case app::CardLineKind::UseNow: return ce_act(Tag::UseModel, composite.name);
    case app::CardLineKind::StartHere:
        accounts::role_bind(ce_composites_of(state), state.models->pool_roles, "default", *c);
        return ce_commit(state);
    case app::CardLineKind::Duplicate: {
        // The copy is added to the list `composite` refers into, so that reference must not be
        // used from here on. The new entry is read through the index that was returned.
        const std::optional<size_t> copy = accounts::composite_duplicate(ce_composites_of(state), *c);
        if (!copy)
            return ce_act(Tag::NotHandled);
        window.card_focus = false;
        ce_select_row(state, SettingsRow{SettingsRowKind::CompositeEntry, *copy});
        window.status_line = app::notice_text("duplicated composite as `{}`", {ce_composites_of(state)[*copy].name});
        window.status_kind = 0;
        return ce_save_pools(state);
    }
    case app::CardLineKind::Rename:
        window.card_focus = false;
        if (row->kind == SettingsRowKind::Composite) {
            // The name is typed where the composite's name is drawn: on its row in Composites.
            const SettingsRow entry{SettingsRowKind::CompositeEntry, *c};
            // The section has to change first: the entry row exists only among the rows of
            // Composites, and ce_select_row searches the rows now shown.
            app::settings_open_section(state, app::SETTINGS_COMPOSITES);
            ce_select_row(state, entry);
            return ce_rename_begin(state, entry);
        }
        return ce_rename_begin(state, *row);
    case app::CardLineKind::Delete:
        window.card_focus = false;
        // A name in this field is what makes the question stand: the next key goes to
        // ce_removal_key. The index is kept beside it because the removal takes both.
        window.composite_removal = composite.name;
        window.composite_removal_index = *c;
        window.removal_yes = false;
        return ce_handled();
    case app::CardLineKind::InComposite:
        if (row->kind == SettingsRowKind::CompositeMemberAccount)
            return ce_account_toggle(state, *row);
        return member ? ce_source_take_out(state, *row) : ce_handled();
    case app::CardLineKind::OrderMove:
        // A `sub` of 1 marks the line that moves up; any other value moves down.
        if (row->kind == SettingsRowKind::CompositeMemberAccount)
            return ce_account_move(state, *row, line.sub == 1);
        return ce_source_move(state, *row, line.sub == 1);
    case app::CardLineKind::ClearPause: return ce_pause_clear(state, *row);
    case app::CardLineKind::SourceModel: window.card_focus = false; return ce_model_begin(state, *row);
    case app::CardLineKind::Reserve: {
        if (!member)
            return ce_handled();
        accounts::CompositeSource& source = composite.sources[ce_row_source(*row)];
        // A reserve source made primary must not put a native source beside a delegated one.
        if (source.reserve && ce_provider_of(source.account) != CE_AGY_CLI &&
            std::any_of(composite.sources.begin(), composite.sources.end(),
                        [](const accounts::CompositeSource& other) { return ce_provider_of(other.account) == CE_AGY_CLI; }))
            return ce_message(CE_AGY_CLI_REFUSAL);
        // Making a source a reserve is not refused. Nor does a delegated source need a test when
        // it becomes primary: the edits here keep every native source a reserve for as long as a
        // delegated one is in the composite.
        source.reserve = !source.reserve;
        return ce_commit(state);
    }
    default: return std::nullopt;
    }
}

// The grid's moves: Up and Down inside the column (from either end to "+ new composite", and
// from there back into the column), Tab and Shift+Tab to the next or previous column at the row
// it was left on, Home and End to the column's first and last row.
std::optional<SettingsAction> ce_grid_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    const KeyTag tag = key.code.tag();
    const bool tab = tag == KeyTag::Tab && (key.mods == MOD_NONE || key.mods == MOD_SHIFT);
    const bool step = key.is_plain(KeyTag::Up) || key.is_plain(KeyTag::Down);
    const bool ends = key.is_plain(KeyTag::Home) || key.is_plain(KeyTag::End);
    // While the card has the focus these keys are its own.
    if ((!tab && !step && !ends) || window.card_focus)
        return std::nullopt;
    const std::vector<SettingsRow> rows = app::settings_rows(state);
    const std::vector<app::CompositeColumn> columns = app::settings_composite_columns(rows);
    // With no columns Tab is spent here, and the other moves go on to the next handler.
    if (columns.empty())
        return ends || step ? std::nullopt : std::optional<SettingsAction>(ce_handled());
    app::settings_composite_column_follow(state);
    const std::optional<size_t> at = app::settings_selected(state);
    // Read only after the call above, which may bring the column in line with the selected row.
    size_t column = window.composite_column;
    // "+ new composite" is the last row. There is at least one row here, because the columns are
    // not empty.
    const size_t new_row = rows.size() - 1;
    // `end` lies one past the column's last row, and the offset is cut to the column: with first 4
    // and end 7, offset 9 becomes 2 and selects row 6. A column must have at least one row, or the
    // subtraction would wrap round.
    const auto select_in = [&](size_t c, size_t offset) {
        const app::CompositeColumn& block = columns[c];
        app::settings_select(state, block.first + std::min(offset, block.end - block.first - 1));
        window.composite_column = c;
        app::settings_composite_column_follow(state);
    };
    if (tab) {
        // Goes round at both ends: with three columns, Shift+Tab from 0 leads to 2 and Tab from 2
        // leads to 0. The remembered row may be past the end of a column that has become shorter,
        // which select_in corrects.
        column = key.mods == MOD_SHIFT ? (column == 0 ? columns.size() - 1 : column - 1)
                                       : (column + 1 == columns.size() ? 0 : column + 1);
        select_in(column, window.column_rows[column]);
        return ce_handled();
    }
    const app::CompositeColumn& block = columns[column];
    if (ends) {
        if (tag == KeyTag::Home)
            window.column_scrolls[column] = 0;
        select_in(column, tag == KeyTag::Home ? 0 : block.end - block.first - 1);
        return ce_handled();
    }
    const bool down = tag == KeyTag::Down;
    // The selection is outside the columns, as on "+ new composite". Down enters the current
    // column at its first row and Up at its last, so the moves form a closed round.
    if (!at || !app::settings_composite_column_of(columns, *at)) {
        select_in(column, down ? 0 : block.end - block.first - 1);
        return ce_handled();
    }
    if ((down && *at + 1 == block.end) || (!down && *at == block.first)) {
        app::settings_select(state, new_row);
        return ce_handled();
    }
    // Gives the place within the column after one step: with first 4 and row 5 selected, Up yields
    // 5 - 1 - 4 = 0. Up from the first row was caught above, so the unsigned result does not go
    // below zero.
    select_in(column, *at + (down ? 1 : 0) - (down ? 0 : 1) - block.first);
    return ce_handled();
}

// The composite's own shortcuts, from its rows and from their card alike: Ctrl+D makes it the
// start, Ctrl+X asks to delete it, Ctrl+T steps its effort or a member source's.
std::optional<SettingsAction> ce_shortcut_key(app::AppState& state, const console::KeyEvent& key, const SettingsRow& row)
{
    app::SettingsWindow& window = state.accounts_window;
    // The index is tested here once for all the shortcuts, before the reference below is taken.
    if (!ce_row_of_a_composite(row) || ce_row_composite(row) >= ce_composites_of(state).size())
        return std::nullopt;
    accounts::CompositeAccount& composite = ce_composites_of(state)[ce_row_composite(row)];
    // Works from any row of the composite, its sources and accounts included, whereas deleting
    // needs the composite's own row.
    if (key.is_ctrl(U'd')) {
        accounts::role_bind(ce_composites_of(state), state.models->pool_roles, "default", ce_row_composite(row));
        return ce_commit(state);
    }
    if (key.is_ctrl(U'x') && row.kind == SettingsRowKind::CompositeEntry) {
        window.composite_removal = composite.name;
        window.composite_removal_index = ce_row_composite(row);
        window.removal_yes = false;
        return ce_handled();
    }
    if (key.is_ctrl(U't') && row.kind == SettingsRowKind::CompositeEntry) {
        composite.effort = accounts::effort_cycle(composite.effort, accounts::CycleDirection::Forward);
        return ce_commit(state);
    }
    if (key.is_ctrl(U't') && row.kind == SettingsRowKind::CompositeSource && ce_row_source(row) < composite.sources.size()) {
        std::optional<std::string>& effort = composite.sources[ce_row_source(row)].effort;
        effort = accounts::effort_cycle(effort, accounts::CycleDirection::Forward);
        return ce_commit(state);
    }
    return std::nullopt;
}

} // namespace

// What Enter does depends on the row: a composite's row steps its policy, a member is taken out,
// an offer is added, an account is switched on or off. Those edits return the pools to be saved,
// while "+ new composite" only opens the name input. Other rows spend the key.
SettingsAction composites_enter(app::AppState& state, const SettingsRow& row)
{
    std::vector<accounts::CompositeAccount>& composites = ce_composites_of(state);
    switch (row.kind) {
    case SettingsRowKind::CompositeEntry: {
        if (row.sub >= composites.size())
            return ce_act(Tag::NotHandled);
        accounts::CompositeAccount& composite = composites[row.sub];
        composite.policy = accounts::CompositePolicy((uint8_t(composite.policy) + 1) % 3);
        return ce_commit(state);
    }
    case SettingsRowKind::CompositeSource: return ce_source_take_out(state, row);
    case SettingsRowKind::CompositeOffer: return ce_source_add(state, row);
    case SettingsRowKind::CompositeMemberAccount: return ce_account_toggle(state, row);
    case SettingsRowKind::NewComposite: ce_new_composite_begin(state.accounts_window); return ce_handled();
    default: return ce_handled();
    }
}

// The order of the tests decides who gets a key: first the removal question, then an open input,
// then the card, then the grid's moves, and the row shortcuts last. An empty result means the key
// was not used here and goes on to the caller's next handler.
std::optional<SettingsAction> composites_editor_key(app::AppState& state, const console::KeyEvent& key)
{
    app::SettingsWindow& window = state.accounts_window;
    if (window.sections_focus)
        return std::nullopt;
    if (window.section == app::SETTINGS_MODELS) {
        // A composite's row in Models opens the composite's own card: its keys and its delete
        // question are the ones it has in Composites.
        if (window.composite_removal)
            return ce_removal_key(state, key);
        const std::optional<SettingsRow> row = ce_selected_row(state);
        if (window.card_focus && row && row->kind == SettingsRowKind::Composite)
            return ce_card_key(state, key);
        return std::nullopt;
    }
    if (window.section != app::SETTINGS_COMPOSITES)
        return std::nullopt;
    // Comes before the inputs and the grid, so that the question has to be answered before
    // anything else can change the composites it asks about.
    if (window.composite_removal)
        return ce_removal_key(state, key);
    if (window.composite_input == app::COMPOSITE_INPUT_NEW || window.composite_input == app::COMPOSITE_INPUT_RENAME)
        return ce_name_input_key(state, key);
    if (window.composite_input == app::COMPOSITE_INPUT_SOURCE_MODEL)
        return ce_model_input_key(state, key);
    // F2 is left alone while an account's own name is being typed.
    const bool f2 = key.code.tag() == KeyTag::F && key.code.n() == 2 && key.mods == MOD_NONE &&
                    !window.account_name_input;
    if (window.card_focus && !f2) {
        if (std::optional<SettingsAction> line = ce_card_key(state, key))
            return line;
        // The section's shortcuts stand in the card as on the rows (a plain e is the card's).
        const std::optional<SettingsRow> row = ce_selected_row(state);
        return row ? ce_shortcut_key(state, key, *row) : std::nullopt;
    }
    // The grid takes only plain arrows, so Ctrl+Up and Ctrl+Down pass through it and reach the
    // order moves further down.
    if (std::optional<SettingsAction> moved = ce_grid_key(state, key))
        return moved;
    const std::optional<SettingsRow> row = ce_selected_row(state);
    const KeyTag tag = key.code.tag();
    // Right acts as Enter only where it adds something. On a member or an account it does not, so
    // an arrow cannot take a source out.
    if (key.is_plain(KeyTag::Enter) ||
        (key.is_plain(KeyTag::Right) && row &&
         (row->kind == SettingsRowKind::CompositeOffer || row->kind == SettingsRowKind::NewComposite)))
        return row ? composites_enter(state, *row) : ce_act(Tag::NotHandled);
    if (key.mods == MOD_NONE && key.code == console::KeyCode::character(U'n')) {
        ce_new_composite_begin(window);
        return ce_handled();
    }
    if (!row)
        return std::nullopt;
    if ((key.mods == MOD_NONE && key.code == console::KeyCode::character(U'e')) || f2) {
        // A source's model, the composite's name, or the own name of the account on the row;
        // a source only offered has neither. From the card F2 does the same (a plain e there
        // is the card's).
        if (row->kind == SettingsRowKind::CompositeMemberAccount && app::settings_row_account(state) &&
            settings_card_account_name_begin(state))
            return ce_handled();
        // F2 may come from the card; the focus goes back to the row before the input opens there.
        window.card_focus = false;
        if (row->kind == SettingsRowKind::CompositeSource)
            return ce_model_begin(state, *row);
        if (row->kind == SettingsRowKind::CompositeOffer)
            return ce_handled();
        return ce_rename_begin(state, *row);
    }
    if (key.mods == console::MOD_CTRL && (tag == KeyTag::Up || tag == KeyTag::Down))
        return row->kind == SettingsRowKind::CompositeMemberAccount ? ce_account_move(state, *row, tag == KeyTag::Up)
                                                                    : ce_source_move(state, *row, tag == KeyTag::Up);
    return ce_shortcut_key(state, key, *row);
}

void composites_names_follow(app::AppState& state)
{
    std::vector<std::string> names;
    for (const accounts::CompositeAccount& composite : state.models->composites)
        names.push_back(composite.name);
    // The account rows are rebuilt only when the names or their order differ, so this can be
    // called after edits that leave them alone without that work.
    if (names != state.accounts_panel.composites) {
        state.accounts_panel.composites = std::move(names);
        app::accounts_rows_rebuild(state);
    }
}

void composites_read_if_unread(app::AppState& state, const std::optional<std::filesystem::path>& config_dir)
{
    // Keeps composites already in memory from being replaced by what the file says. An empty list
    // counts as unread, so the file is read again at each call for as long as it yields none.
    if (!state.models->composites.empty() || !config_dir)
        return;
    accounts::PoolsFile pools = accounts::pools_load(*config_dir);
    state.models->composites = std::move(pools.composites);
    state.models->pool_roles = std::move(pools.roles);
}

void composites_window_load(app::AppState& state, const std::optional<std::filesystem::path>& config_dir)
{
    // Unlike composites_read_if_unread this replaces what is in memory in every case. Without a
    // config directory both the composites and the roles become empty.
    accounts::PoolsFile pools = config_dir ? accounts::pools_load(*config_dir) : accounts::PoolsFile{};
    state.models->composites = std::move(pools.composites);
    state.models->pool_roles = std::move(pools.roles);
    // The Models list names the same composites, whether or not a limits switch had the pools
    // read before.
    composites_names_follow(state);
}

} // namespace quarnel::keys
