// app/models/account_form.cpp: the account form's fields, choosers, provider list and the
// checks before its button asks for anything.
#include "app/models/account_form.h"

#include <algorithm>

#include "accounts/credentials/providers.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::app {

namespace {

using F = AccountFormField;

std::string af_trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }
bool af_blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// Both sides are lowered as ASCII before the search, so "OpenAI" is found by "openai". An empty
// needle matches any text, which is how an empty search lists every provider.
bool af_contains_ignore_case(std::string_view text, std::string_view needle)
{
    if (needle.empty())
        return true;
    return text::ascii_lower(text).find(text::ascii_lower(needle)) != std::string::npos;
}

// The description carries the account status, so the search reaches that too: "not signed" narrows
// the list to providers without an account, while "signed in" matches both states.
bool af_provider_matches(const ProviderChoice& choice, std::string_view search)
{
    return af_contains_ignore_case(choice.name, search) || af_contains_ignore_case(choice.description, search);
}

// Without a slash `find` gives npos and `substr` keeps the whole address: "custom/work" and
// "custom" both give "custom". The view points into the argument and must not outlive it.
std::string_view af_address_provider(std::string_view address) { return address.substr(0, address.find('/')); }

// The selected provider's position among the matches; 0 when it does not match.
size_t af_selected_match_position(const AccountForm& form)
{
    // Counts matches, not provider indexes: with matches at indexes 1, 4 and 6 and index 4
    // selected, the answer is 1.
    size_t position = 0;
    for (size_t i = 0; i < form.providers.size(); ++i) {
        if (!af_provider_matches(form.providers[i], form.search))
            continue;
        if (i == form.selected)
            return position;
        ++position;
    }
    return 0;
}

// `position` and `list_scroll` both count matching rows. The list scrolls just far enough: at
// scroll 0 with 5 rows visible, position 7 gives scroll 3, so rows 3 to 7 show. With `visible` at
// 0 it can scroll up but not down.
void af_keep_visible(AccountForm& form, size_t position, size_t visible)
{
    if (position < form.list_scroll)
        form.list_scroll = position;
    else if (visible > 0 && position >= form.list_scroll + visible)
        form.list_scroll = position + 1 - visible;
}

// A changed search renumbers the matches, so the old selection and scroll no longer mean anything.
// When nothing matches, `selected` falls back to 0, a provider that fails the search;
// `provider_list_choose` therefore tests the match again.
void af_search_changed(AccountForm& form)
{
    form.selected = provider_list_nth_match(form, 0).value_or(0);
    form.list_scroll = 0;
}

} // namespace

std::vector<ProviderChoice> account_provider_choices(const std::vector<std::string>& accounts)
{
    using accounts::SignInKind;
    std::vector<ProviderChoice> choices;
    for (const accounts::ProviderSpec& row : accounts::PROVIDER_TABLE) {
        ProviderChoice choice;
        choice.name = std::string(row.name);
        choice.own_program = row.sign_in == SignInKind::OutsideProgram;
        // A sign-in that is neither a plain key nor the provider's own program counts as a
        // subscription, so this function never sets both flags on one choice.
        choice.subscription = row.sign_in != SignInKind::ApiKey && !choice.own_program;
        choice.by_code = row.sign_in == SignInKind::DeviceCode || row.sign_in == SignInKind::ChatGptDevice ||
                         row.sign_in == SignInKind::OpenRouterCode;
        // An own program's note goes into its own field because a non-empty `sign_in_note` also
        // decides whether the form offers an alias. A key provider's note is just added to the
        // description below.
        if (choice.own_program)
            choice.sign_in_note = std::string(row.note);
        // Just the part before the slash is compared, so an account with an alias also marks its
        // provider as signed in.
        const bool signed_in = std::ranges::any_of(
            accounts, [&](const std::string& account) { return af_address_provider(account) == row.name; });
        choice.description = std::string(row.display_name);
        if (row.sign_in == SignInKind::ApiKey && !row.note.empty())
            choice.description += " \u2014 " + std::string(row.note);
        choice.description += signed_in ? " \u00B7 signed in" : " \u00B7 not signed in";
        choices.push_back(std::move(choice));
    }
    return choices;
}

AccountForm account_form_new(std::vector<ProviderChoice> providers)
{
    AccountForm form;
    form.providers = std::move(providers);
    form.search.reserve(64);
    // Provider 0 is selected by default, so `by_key` starts out matching it;
    // `provider_list_choose` sets it again for the provider taken.
    if (!form.providers.empty())
        form.by_key = !form.providers[0].subscription && !form.providers[0].own_program;
    return form;
}

AccountForm account_form_edit(std::vector<ProviderChoice> providers, std::string_view account,
                              std::string_view base_url, bool anthropic_wire, bool access_key_mode)
{
    AccountForm form;
    form.providers = std::move(providers);
    // An account whose provider is not in the list leaves `selected` at 0. The functions that act
    // on the form therefore look at `edited_account` before they trust the selected provider.
    for (size_t i = 0; i < form.providers.size(); ++i)
        if (form.providers[i].name == af_address_provider(account)) {
            form.selected = i;
            break;
        }
    form.base_url = std::string(base_url);
    form.edited_account = std::string(account);
    form.fields_stage = true;
    form.by_key = true;
    form.anthropic_wire = anthropic_wire;
    form.access_key_mode = access_key_mode;
    // Must be the first entry `account_form_fields` gives for the same mode, or the form would
    // open with the focus out of order.
    form.focus = access_key_mode ? F::AccessKey : F::BaseUrl;
    return form;
}

// The pointer goes into `form.providers` and is valid until that vector changes. The bound check
// also covers an empty list.
const ProviderChoice* account_form_provider(const AccountForm& form)
{
    return form.selected < form.providers.size() ? &form.providers[form.selected] : nullptr;
}

bool account_form_custom(const AccountForm& form)
{
    // The edited address decides here, not the selection. The slash in the prefix keeps a name
    // that merely begins with "custom" from counting as the custom provider.
    if (form.edited_account)
        return *form.edited_account == "custom" || form.edited_account->starts_with("custom/");
    const ProviderChoice* provider = account_form_provider(form);
    return provider && provider->name == "custom";
}

std::vector<AccountFormField> account_form_fields(const AccountForm& form)
{
    if (form.edited_account) {
        if (form.access_key_mode)
            return {F::AccessKey, F::Secret, F::Button};
        if (account_form_custom(form))
            return {F::BaseUrl, F::ApiType, F::Thinking, F::Button};
        return {F::BaseUrl, F::Button};
    }
    const ProviderChoice* provider = account_form_provider(form);
    if (!provider || provider->name.empty())
        return form.by_key ? std::vector<F>{F::Alias, F::SignIn, F::Key, F::BaseUrl, F::Button}
                           : std::vector<F>{F::Alias, F::SignIn, F::Button};
    // The same condition clears the alias in `provider_list_choose`, and its opposite lets an
    // alias through in `account_form_submit`. The three must change together, or a hidden alias
    // could be used or a visible one ignored.
    if (provider->own_program && !provider->sign_in_note.empty() && provider->named_account_note.empty())
        return {F::SignIn, F::Button};
    if (provider->name == "custom")
        return {F::BaseUrl, F::ApiType, F::Thinking, F::Alias, F::Key, F::Button};
    if (provider->name == "gemini-interactions")
        return {F::Alias, F::Key, F::Button};
    if (provider->own_program)
        return {F::Alias, F::SignIn, F::Button};
    if (form.by_key)
        return {F::Alias, F::SignIn, F::Key, F::BaseUrl, F::Button};
    return {F::Alias, F::SignIn, F::Button};
}

std::optional<size_t> provider_list_nth_match(const AccountForm& form, size_t n)
{
    // `n` counts down on matches alone, because `&&` skips the decrement for a provider that fails
    // the search. With matches at 1, 4 and 6, n = 2 gives index 6.
    for (size_t i = 0; i < form.providers.size(); ++i)
        if (af_provider_matches(form.providers[i], form.search) && n-- == 0)
            return i;
    return std::nullopt;
}

size_t provider_list_match_count(const AccountForm& form)
{
    return size_t(std::ranges::count_if(form.providers,
                                        [&](const ProviderChoice& c) { return af_provider_matches(c, form.search); }));
}

void provider_list_move(AccountForm& form, ProviderListMove move, size_t visible)
{
    const size_t count = provider_list_match_count(form);
    if (count == 0)
        return;
    // The step is worked out in positions among the matches and turned back into a provider index
    // afterwards. Up and Down wrap: with 3 matches, Down from position 2 goes to 0 and Up from 0
    // goes to 2.
    const size_t at = af_selected_match_position(form);
    size_t next = at;
    switch (move) {
    case ProviderListMove::Up: next = at == 0 ? count - 1 : at - 1; break;
    case ProviderListMove::Down: next = at + 1 >= count ? 0 : at + 1; break;
    case ProviderListMove::Home: next = 0; break;
    case ProviderListMove::End: next = count - 1; break;
    }
    form.selected = provider_list_nth_match(form, next).value_or(form.selected);
    af_keep_visible(form, next, visible);
}

void provider_list_page(AccountForm& form, int64_t delta, size_t visible)
{
    const size_t count = provider_list_match_count(form);
    // With no matches the upper bound below would be -1, under the lower bound 0, which
    // `std::clamp` does not allow.
    if (count == 0)
        return;
    const int64_t at = int64_t(af_selected_match_position(form));
    // Signed arithmetic lets a step pass the start without wrapping: position 2 with delta -5
    // gives -3, clamped to 0. With 10 matches, position 7 and delta 5 gives 12, clamped to 9.
    const size_t next = size_t(std::clamp<int64_t>(at + delta, 0, int64_t(count) - 1));
    form.selected = provider_list_nth_match(form, next).value_or(form.selected);
    af_keep_visible(form, next, visible);
}

void provider_list_type(AccountForm& form, std::string_view typed)
{
    form.search += typed;
    af_search_changed(form);
}

void provider_list_backspace(AccountForm& form)
{
    if (form.search.empty())
        return;
    // Drop the last whole character, not its last byte.
    size_t cut = form.search.size() - 1;
    // UTF-8 continuation bytes have the form 10xxxxxx. For "aé" (61 C3 A9) the cut starts on A9,
    // steps back to C3 and leaves "a". The `cut > 0` test stops the walk at the start of malformed
    // text.
    while (cut > 0 && (uint8_t(form.search[cut]) & 0xC0) == 0x80)
        --cut;
    form.search.resize(cut);
    af_search_changed(form);
}

void provider_list_choose(AccountForm& form)
{
    const ProviderChoice* provider = account_form_provider(form);
    if (!provider || !af_provider_matches(*provider, form.search))
        return;
    // A subscription provider starts on its subscription sign-in, an own program has no key, and
    // any other provider starts on the key.
    form.by_key = provider->subscription ? false : !provider->own_program;
    // Clears what an earlier visit to the "cursor" provider may have left, so its chooser starts
    // from the first state again.
    form.cursor_agent_sign_in = false;
    // The alias field is not offered for such a provider, so text typed for an earlier choice must
    // not linger unseen.
    if (provider->own_program && !provider->sign_in_note.empty() && provider->named_account_note.empty())
        form.alias.clear();
    form.fields_stage = true;
    // Comes after `by_key` is set, since the field list depends on it. Each list holds at least
    // the button, so `front` has an element to return.
    form.focus = account_form_fields(form).front();
}

void account_form_cycle_choice(AccountForm& form)
{
    if (form.focus == F::ApiType) {
        form.anthropic_wire = !form.anthropic_wire;
        return;
    }
    if (form.focus != F::SignIn || form.edited_account)
        return;
    const ProviderChoice* provider = account_form_provider(form);
    // Two flags hold three states: both false is the browser, `by_key` is the key,
    // `cursor_agent_sign_in` is the program. Each step keeps them from being true together.
    if (provider && provider->name == "cursor") {
        // by browser → by key → cursor-agent's sign-in → by browser
        if (form.cursor_agent_sign_in) {
            form.cursor_agent_sign_in = false;
            form.by_key = false;
        } else if (form.by_key) {
            form.by_key = false;
            form.cursor_agent_sign_in = true;
        } else {
            form.by_key = true;
        }
        return;
    }
    if (provider && provider->own_program)
        return;
    // A subscription provider toggles between its two ways; one that takes just a key stays on the
    // key.
    if (provider && provider->subscription)
        form.by_key = !form.by_key;
    else
        form.by_key = true;
}

// Key and Secret edit the same string, so the pair's secret ends up in `form.key`. The pointer is
// into the form and lasts no longer than it does.
std::string* account_form_focused_text(AccountForm& form)
{
    switch (form.focus) {
    case F::Alias: return &form.alias;
    case F::Thinking: return &form.thinking;
    case F::Key:
    case F::Secret: return &form.key;
    case F::BaseUrl: return &form.base_url;
    case F::AccessKey: return &form.access_key_id;
    case F::SignIn:
    case F::ApiType:
    case F::Button: return nullptr;
    }
    return nullptr;
}

// The cases run from the narrowest to the plain sign-in, and each returns at once. An outcome
// returned untouched is NotHandled, which `account_form_submit` turns into a message for a new
// account.
AccountFormOutcome account_form_build_action(const AccountForm& form)
{
    AccountFormOutcome out;
    const bool custom = account_form_custom(form);
    if (form.edited_account && form.access_key_mode) {
        const std::string id = af_trimmed(form.access_key_id);
        const std::string secret = af_trimmed(form.key);
        // True when exactly one half is filled. Two empty halves pass on purpose: they go out as
        // an empty pair, the request to forget the stored one.
        if (id.empty() != secret.empty()) {
            out.result = AccountFormResult::ShowMessage;
            out.message = "an AccessKey is a pair: type both the ID and the secret, or leave both empty to forget it";
            return out;
        }
        out.result = AccountFormResult::KeepAccessKey;
        out.provider = *form.edited_account;
        out.access_key_id = id;
        out.key = secret;
        return out;
    }
    // Accounts of other providers leave the family empty, whatever `anthropic_wire` holds.
    const std::string family = custom ? (form.anthropic_wire ? "anthropic" : "openai") : "";
    const std::optional<std::string> thinking =
        custom && !af_blank(form.thinking) ? std::optional<std::string>(af_trimmed(form.thinking)) : std::nullopt;
    if (form.edited_account) {
        const size_t slash = form.edited_account->find('/');
        if (custom && af_blank(form.base_url))
            return out;
        out.result = AccountFormResult::SaveAccount;
        out.provider = form.edited_account->substr(0, slash);
        // Without a slash, `slash + 1` would wrap to 0 and make the whole address the alias, hence
        // the test. "custom/work" gives provider "custom" and alias "work"; "custom" gives an
        // empty alias.
        out.alias = slash == std::string::npos ? std::string() : form.edited_account->substr(slash + 1);
        out.base_url = af_trimmed(form.base_url);
        out.family = family;
        out.thinking = thinking;
        return out;
    }
    const ProviderChoice* provider = account_form_provider(form);
    if (!provider)
        return out;
    // Tested before the key branch. The alias is joined into `provider` here, as in "cursor/work",
    // and `out.alias` stays empty.
    if (provider->name == "cursor" && form.cursor_agent_sign_in) {
        out.result = AccountFormResult::SignInWithCursorAgent;
        const std::string alias = af_trimmed(form.alias);
        out.provider = alias.empty() ? std::string("cursor") : "cursor/" + alias;
        return out;
    }
    if (form.by_key) {
        if (provider->name == "custom" && af_blank(form.base_url))
            return out;
        // Either a key or an address is enough to save. A custom provider has passed the check
        // above, so it can be saved with its base URL and no key.
        if (form.key.empty() && af_blank(form.base_url))
            return out;
        out.result = AccountFormResult::SaveAccount;
        out.provider = provider->name;
        out.alias = af_trimmed(form.alias);
        out.key = form.key;
        out.base_url = af_trimmed(form.base_url);
        out.family = family;
        out.thinking = thinking;
        return out;
    }
    out.result = AccountFormResult::SignIn;
    out.provider = provider->name;
    out.alias = af_trimmed(form.alias);
    return out;
}

AccountFormOutcome account_form_submit(const AccountForm& form, bool existing)
{
    AccountFormOutcome out;
    const ProviderChoice* provider = account_form_provider(form);
    const bool custom = account_form_custom(form);
    // Caught before `account_form_build_action`, which would answer NotHandled and lead to the
    // message about a missing key. The AccessKey form is exempt because it shows no base URL
    // field.
    if (custom && !form.access_key_mode && af_blank(form.base_url)) {
        out.result = AccountFormResult::ShowMessage;
        out.message = std::string(CUSTOM_NEEDS_BASE_URL);
        return out;
    }
    if (form.edited_account)
        return account_form_build_action(form);
    // An own program is settled entirely within this block, so the key checks further down do not
    // apply to it. A typed alias comes first, as it asks for a further named account even when one
    // exists.
    if (provider && provider->own_program) {
        if ((provider->sign_in_note.empty() || !provider->named_account_note.empty()) && !af_blank(form.alias)) {
            out.result = AccountFormResult::SignIn;
            out.provider = provider->name;
            out.alias = af_trimmed(form.alias);
            return out;
        }
        // These two go to the sign-in step without an alias, whether or not an account exists, so
        // `existing` matters just for the other own programs.
        if (provider->name == "agy-cli" || provider->name == "claude-code") {
            out.result = AccountFormResult::SignIn;
            out.provider = provider->name;
            return out;
        }
        if (existing) {
            out.result = AccountFormResult::SelectExisting;
            out.provider = provider->name;
            return out;
        }
        out.result = AccountFormResult::ShowMessage;
        if (!provider->unavailable.empty())
            out.message = provider->unavailable;
        else
            out.message = "`claude` is not on PATH: install Claude Code and sign in there \u2014 the account shows up by itself";
        return out;
    }
    out = account_form_build_action(form);
    // What remains here is a key form with neither key nor address, or a form with no provider. A
    // subscription provider's message also names the other way in.
    if (out.result == AccountFormResult::NotHandled) {
        out.result = AccountFormResult::ShowMessage;
        out.message = provider && provider->subscription
                          ? "no key entered: type it in the \u00ABkey\u00BB field, or choose to sign in by subscription"
                          : "no key entered: type it in the \u00ABkey\u00BB field";
    }
    return out;
}

std::string account_form_hint(const AccountForm& form)
{
    if (form.edited_account)
        return form.access_key_mode
                   ? "a RAM user's pair with read-only billing access will do; the secret stays in auth.json"
                   : "the key stays as saved; only where it goes changes";
    const ProviderChoice* provider = account_form_provider(form);
    return provider ? provider->description : std::string("there is no one to sign in to");
}

// Custom and own-program providers are tested before `by_key`; otherwise the first would offer to
// save a key and the second to sign in through the browser. The views point at string literals, so
// they stay valid.
std::string_view account_form_button_text(const AccountForm& form)
{
    if (form.edited_account)
        return form.access_key_mode ? "[ keep the AccessKey ]" : "[ change the address ]";
    const ProviderChoice* provider = account_form_provider(form);
    if (provider && provider->name == "custom")
        return "[ save the account ]";
    if (provider && provider->own_program)
        return "[ go on ]";
    if (form.by_key || !provider)
        return "[ save the key ]";
    return provider->by_code ? "[ sign in by code ]" : "[ sign in through the browser ]";
}

} // namespace quarnel::app
