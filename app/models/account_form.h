// app/models/account_form.h: the settings window's account form: a new account chosen from the
// provider list and filled in, or an existing account's address and AccessKey pair changed. The
// form never writes a file: a filled form gives an `AccountFormOutcome` that the window's keys
// turn into an action. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

// The form's fields in their fixed numbering; 1 and 2 are choosers, 8 is the button.
enum class AccountFormField : uint8_t {
    Alias = 0,
    SignIn = 1,
    ApiType = 2,
    Thinking = 3,
    Key = 4,
    BaseUrl = 5,
    AccessKey = 6,
    Secret = 7, // edits the key text
    Button = 8,
};

struct ProviderChoice {
    std::string name;
    std::string sign_in_note;       // a provider that signs in within its own program
    std::string named_account_note; // shown once an alias is typed
    std::string unavailable;        // why the provider cannot be added here (empty: it can)
    std::string description;        // a description, " · " and a status
    bool subscription = false;      // offers a subscription sign-in
    bool by_code = false;           // that sign-in is by code, else through the browser
    bool own_program = false;       // the account comes from the provider's own program
};

struct AccountForm {
    std::vector<ProviderChoice> providers;
    std::string search;
    std::string alias;
    std::string key; // also the AccessKey pair's secret
    std::string base_url;
    std::string access_key_id;
    std::string thinking;
    std::optional<std::string> edited_account; // PROVIDER[/ALIAS]; none for a new account
    size_t selected = 0;
    size_t list_scroll = 0;
    bool fields_stage = false;
    bool by_key = false;
    bool cursor_agent_sign_in = false;
    bool anthropic_wire = false;
    bool access_key_mode = false;
    uint8_t origin = 2; // 2: opened from inside the settings window
    AccountFormField focus = AccountFormField::Alias;
};

// What pressing the button asks for.
enum class AccountFormResult : uint8_t {
    NotHandled,
    ShowMessage,
    SaveAccount,
    KeepAccessKey,
    SignIn,
    SignInWithCursorAgent,
    SelectExisting, // the own program's account is there already: the form closes on its row
};
struct AccountFormOutcome {
    AccountFormResult result = AccountFormResult::NotHandled;
    std::string message;  // ShowMessage, in English (the window translates it)
    std::string provider; // SaveAccount, SignIn; the account address for the others
    std::string alias;
    std::string key;      // SaveAccount's key, as typed; KeepAccessKey's secret
    std::string base_url; // trimmed
    std::string family;   // "anthropic", "openai" or empty
    std::optional<std::string> thinking;
    std::string access_key_id;
    bool operator==(const AccountFormOutcome&) const = default;
};

inline constexpr std::string_view CUSTOM_NEEDS_BASE_URL =
    "a custom provider needs a base URL: type it in the \u00ABbase url\u00BB field";

// The provider choices the new form offers: every provider of the built-in table, with "signed
// in" as the status of those that have an account among `accounts` (PROVIDER[/ALIAS]).
std::vector<ProviderChoice> account_provider_choices(const std::vector<std::string>& accounts);

// A new account's form at its provider list.
AccountForm account_form_new(std::vector<ProviderChoice> providers);
// The form that changes an existing account's address (or its AccessKey pair).
AccountForm account_form_edit(std::vector<ProviderChoice> providers, std::string_view account,
                              std::string_view base_url, bool anthropic_wire, bool access_key_mode);

// The selected provider of a new form, or the edited account's provider; none when the list is
// empty.
const ProviderChoice* account_form_provider(const AccountForm& form);
// Whether the form is for the custom provider (or edits a custom account).
bool account_form_custom(const AccountForm& form);
// The focusable fields in order.
std::vector<AccountFormField> account_form_fields(const AccountForm& form);
// The index of the n-th provider (from 0) whose name or description holds the search.
std::optional<size_t> provider_list_nth_match(const AccountForm& form, size_t n);
size_t provider_list_match_count(const AccountForm& form);

enum class ProviderListMove : uint8_t { Up, Down, Home, End };
// Moves among the matching providers, keeping the selection within `visible` rows.
void provider_list_move(AccountForm& form, ProviderListMove move, size_t visible);
// PageUp/PageDown (`rows` the rows shown) and the wheel (3): the selection moves by `delta`
// among the matching providers, clamped at the list's ends.
void provider_list_page(AccountForm& form, int64_t delta, size_t visible);
// A character typed into the list's search (or the last one taken away): the first match is
// selected and the list scrolls back to the top.
void provider_list_type(AccountForm& form, std::string_view typed);
void provider_list_backspace(AccountForm& form);
// Takes the selected provider and enters the fields stage; nothing when it does not match.
void provider_list_choose(AccountForm& form);
// Left/Right on the focused chooser.
void account_form_cycle_choice(AccountForm& form);
// The text the focused field edits; none for the choosers and the button.
std::string* account_form_focused_text(AccountForm& form);

// What a filled form asks for; NotHandled when nothing can be saved.
AccountFormOutcome account_form_build_action(const AccountForm& form);
// The button, less the cursor-agent replacement question and the own-program steps that need
// the window's account list (`existing`: an account named as the provider exists).
AccountFormOutcome account_form_submit(const AccountForm& form, bool existing);
// The hint above the fields, in English.
std::string account_form_hint(const AccountForm& form);
// The button's text, in English.
std::string_view account_form_button_text(const AccountForm& form);

} // namespace quarnel::app
