// The account form: its fields, choosers, provider list and what its button asks for.
#include "app/models/account_form.h"

#include <gtest/gtest.h>

namespace quarnel::app {
namespace {

using F = AccountFormField;

// The description is built from c.name, not from the parameter, which has been moved from by then.
ProviderChoice af_choice(std::string name, bool subscription = false, bool own_program = false)
{
    ProviderChoice c;
    c.name = std::move(name);
    c.description = c.name + " models \u00B7 not signed in";
    c.subscription = subscription;
    c.own_program = own_program;
    return c;
}

// Brings a form to the fields of one provider by the same steps a person takes: search, select the
// match, choose. A name that matches nothing falls back to index 0, which is openai, without any
// failure, so a misspelt name would test the wrong provider.
AccountForm af_form_on(std::string_view provider)
{
    AccountForm form = account_form_new(
        {af_choice("openai", true), af_choice("deepseek"), af_choice("custom"), af_choice("cursor", true), af_choice("claude-code", false, true)});
    form.search = std::string(provider);
    form.selected = provider_list_nth_match(form, 0).value_or(0);
    form.search.clear();
    provider_list_choose(form);
    return form;
}

// The base URL comes first among a custom provider's fields and is also what the submit insists
// on.
TEST(AccountForm, CustomProviderAsksForTheBaseUrlBeforeTheKey)
{
    AccountForm form = af_form_on("custom");
    EXPECT_EQ(account_form_fields(form),
              (std::vector<F>{F::BaseUrl, F::ApiType, F::Thinking, F::Alias, F::Key, F::Button}));
    // With a key present, the missing URL is the only thing left to refuse, so the message cannot
    // be about the key.
    form.key = "sk-1";
    const AccountFormOutcome refused = account_form_submit(form, false);
    EXPECT_EQ(refused.result, AccountFormResult::ShowMessage);
    EXPECT_EQ(refused.message, "a custom provider needs a base URL: type it in the \u00ABbase url\u00BB field");

    // A base URL of blanks counts as none, and editing a saved custom account is held to the same
    // rule as adding one.
    AccountForm edit = account_form_edit(form.providers, "custom/local", "  ", false, false);
    EXPECT_EQ(account_form_submit(edit, false).message, CUSTOM_NEEDS_BASE_URL);
}

// A key's own spaces may be part of it, so it is passed on untouched, while the URL, the alias and
// the thinking value lose theirs. The whole outcome is compared, so a field filled by mistake,
// such as a message, would fail the test too.
TEST(AccountForm, SavedAccountKeepsTheKeyAsTypedAndTrimsTheRest)
{
    AccountForm form = af_form_on("custom");
    form.base_url = " http://127.0.0.1:9/v1 ";
    form.alias = " lab ";
    form.key = " sk key ";
    form.thinking = " disable ";
    form.anthropic_wire = true;
    AccountFormOutcome expected;
    expected.result = AccountFormResult::SaveAccount;
    expected.provider = "custom";
    expected.alias = "lab";
    expected.key = " sk key ";
    expected.base_url = "http://127.0.0.1:9/v1";
    expected.family = "anthropic";
    expected.thinking = "disable";
    EXPECT_EQ(account_form_submit(form, false), expected);
}

TEST(AccountForm, MissingKeyNamesTheSubscriptionOnlyWhenThereIsOne)
{
    struct Case {
        std::string_view provider;
        std::string_view base_url;
        AccountFormResult result;
        std::string_view message;
    };
    // openai is marked as having a subscription, so its message offers that way out as well. The
    // last case differs from the first only in its base URL: with one set, an account may be saved
    // without a key, since a proxy may not ask for one.
    const Case cases[] = {
        {"deepseek", "", AccountFormResult::ShowMessage, "no key entered: type it in the \u00ABkey\u00BB field"},
        {"openai", "", AccountFormResult::ShowMessage,
         "no key entered: type it in the \u00ABkey\u00BB field, or choose to sign in by subscription"},
        {"deepseek", "https://proxy.example/v1", AccountFormResult::SaveAccount, ""},
    };
    for (const Case& c : cases) {
        AccountForm form = af_form_on(c.provider);
        // A provider with a subscription can start on signing in, as cursor does below, and a
        // missing key matters only once the key is the chosen way.
        form.by_key = true;
        form.base_url = std::string(c.base_url);
        const AccountFormOutcome out = account_form_submit(form, false);
        EXPECT_EQ(out.result, c.result) << c.provider;
        EXPECT_EQ(out.message, c.message) << c.provider;
        EXPECT_EQ(out.key, "") << c.provider;
    }
}

// Half a pair is refused. Both fields empty is a valid answer with a meaning of its own: the
// outcome is still KeepAccessKey, but with an empty ID, and that is what tells the caller to
// forget the saved pair.
TEST(AccountForm, AccessKeyIsAPairOrNothing)
{
    AccountForm form = account_form_edit({af_choice("alibaba")}, "alibaba", "", false, true);
    EXPECT_EQ(form.focus, F::AccessKey);
    form.access_key_id = "LTAI";
    EXPECT_EQ(account_form_submit(form, false).message,
              "an AccessKey is a pair: type both the ID and the secret, or leave both empty to forget it");
    form.access_key_id.clear();
    const AccountFormOutcome forget = account_form_submit(form, false);
    EXPECT_EQ(forget.result, AccountFormResult::KeepAccessKey);
    EXPECT_EQ(forget.provider, "alibaba");
    EXPECT_EQ(forget.access_key_id, "");
    EXPECT_EQ(forget.key, "");
}

// The three ways are held in two flags: neither set is the subscription, by_key is the key,
// cursor_agent_sign_in is the third. Each step has to clear the flag of the step before, since
// both set together would name no way at all.
TEST(AccountForm, CursorSignInChooserTurnsInARingOfThree)
{
    AccountForm form = af_form_on("cursor");
    form.focus = F::SignIn;
    ASSERT_FALSE(form.by_key);
    account_form_cycle_choice(form);
    EXPECT_TRUE(form.by_key);
    account_form_cycle_choice(form);
    EXPECT_TRUE(form.cursor_agent_sign_in);
    EXPECT_FALSE(form.by_key);
    account_form_cycle_choice(form);
    EXPECT_FALSE(form.by_key);
    EXPECT_FALSE(form.cursor_agent_sign_in);
}

TEST(AccountForm, ProviderListSearchesMovesAndChoosesOnlyAMatch)
{
    AccountForm form = account_form_new({af_choice("openai", true), af_choice("deepseek"), af_choice("custom")});
    provider_list_type(form, "cus");
    // The selection is an index into the full provider list, not into the matches: custom stays 2
    // although it is the only match. With a single match, Down has nowhere else to go.
    EXPECT_EQ(form.selected, 2u);
    EXPECT_EQ(provider_list_match_count(form), 1u);
    provider_list_move(form, ProviderListMove::Down, 5);
    EXPECT_EQ(form.selected, 2u);
    provider_list_backspace(form);
    provider_list_backspace(form);
    provider_list_backspace(form);
    EXPECT_EQ(form.selected, 0u);
    // Up from the first row wraps to the last one. The list shows 2 rows, so row 2 needs a scroll
    // of 2 - 2 + 1 = 1 to be seen.
    provider_list_move(form, ProviderListMove::Up, 2);
    EXPECT_EQ(form.selected, 2u);
    EXPECT_EQ(form.list_scroll, 1u);

    // A selection the search hides is not chosen.
    form.search = "deep";
    // Index 0 is openai, which "deep" does not match, so the form must stay at its list instead of
    // opening fields for a provider that is out of sight.
    form.selected = 0;
    provider_list_choose(form);
    EXPECT_FALSE(form.fields_stage);
}

TEST(AccountForm, OwnProgramAccountThatExistsIsSelectedNotAdded)
{
    AccountForm form = af_form_on("claude-code");
    EXPECT_EQ(account_form_submit(form, false).result, AccountFormResult::SignIn);
    // The name is changed so that the outcome rests on the own_program mark and the second
    // argument, which says that the account exists, and not on one known name.
    form.providers[form.selected].name = "other-cli";
    EXPECT_EQ(account_form_submit(form, true).result, AccountFormResult::SelectExisting);
}

} // namespace
} // namespace quarnel::app
