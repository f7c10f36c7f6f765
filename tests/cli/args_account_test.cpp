// The arguments of login, logout and auth.
#include "cli/account_args.h"
#include "cli/args.h"
#include "state/lang/lang.h"

#include <functional>
#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

using Args = std::vector<std::string>;

std::string account_line_of(const Args& args)
{
    std::string line;
    for (const std::string& a : args)
        line.append("[").append(a).append("]");
    return line;
}

struct AccountGoodCase {
    Args args; // the command word first
    std::function<void(session::AccountCommandArgs&)> expect;
};

TEST(ArgsAccount, CommandLinesBecomeTheseRecords)
{
    using V = session::AccountVerb;
    const AccountGoodCase cases[] = {
        {{"login"}, [](session::AccountCommandArgs&) {}},
        {{"logout"}, [](session::AccountCommandArgs& r) { r.verb = V::Logout; }},
        {{"auth"}, [](session::AccountCommandArgs& r) { r.verb = V::AuthList; }},
        {{"auth", "check"}, [](session::AccountCommandArgs& r) { r.verb = V::AuthCheck; }},
        {{"auth", "use", "openai/work"}, [](session::AccountCommandArgs& r) { r.verb = V::AuthUse, r.account = "openai/work"; }},
        {{"auth", "models", "deepseek"}, [](session::AccountCommandArgs& r) { r.verb = V::AuthModels, r.account = "deepseek"; }},
        {{"auth", "balance", "--all"}, [](session::AccountCommandArgs& r) { r.verb = V::AuthBalance, r.all = true; }},
        {{"auth", "--all", "import", "wsl", "--dry-run"},
         [](session::AccountCommandArgs& r) { r.verb = V::AuthImport, r.all = r.dry_run = true, r.account = "wsl"; }},
        {{"auth", "use", "check"}, [](session::AccountCommandArgs& r) { r.verb = V::AuthUse, r.account = "check"; }},
        {{"login", "a", "b"}, [](session::AccountCommandArgs& r) { r.account = "b"; }},
        {{"login", "gemini-interactions/home", "--interactions-history", "cloud"},
         [](session::AccountCommandArgs& r) {
             r.account = "gemini-interactions/home", r.interactions_history = session::InteractionsHistory::Cloud;
         }},
        {{"login", "gemini-interactions", "--interactions-history=local"},
         [](session::AccountCommandArgs& r) { r.account = "gemini-interactions", r.interactions_history = session::InteractionsHistory::Local; }},
        {{"login", "openai", "--model", "  gpt-6 \u00a0"}, [](session::AccountCommandArgs& r) { r.account = "openai", r.model = "gpt-6"; }},
        {{"login", "--model=a", "--model", "b"}, [](session::AccountCommandArgs& r) { r.model = "b"; }},
        {{"login", "custom", "--url=https://llm.example/v1", "--api", "openai"},
         [](session::AccountCommandArgs& r) { r.account = "custom", r.url = "https://llm.example/v1", r.api = "openai"; }},
        {{"login", "custom", "--thinking-off", " native: budget 0 "},
         [](session::AccountCommandArgs& r) { r.account = "custom", r.thinking_off = "native: budget 0"; }},
        {{"login", "--thinking-off=omit"}, [](session::AccountCommandArgs& r) { r.thinking_off = "omit"; }},
        {{"login", "--thinking-off", "disable"}, [](session::AccountCommandArgs& r) { r.thinking_off = "disable"; }},
        // A required value is the next argument whatever it is; the key is kept as given.
        {{"login", "x", "--key", "--all"}, [](session::AccountCommandArgs& r) { r.account = "x", r.key = "--all"; }},
        {{"login", "--key", " sk-1 "}, [](session::AccountCommandArgs& r) { r.key = " sk-1 "; }},
        {{"login", "a=b"}, [](session::AccountCommandArgs& r) { r.account = "a=b"; }},
        {{"login", "=x"}, [](session::AccountCommandArgs& r) { r.account = "=x"; }},
        {{"login", "-"}, [](session::AccountCommandArgs& r) { r.account = "-"; }},
        {{"login", "-=x"}, [](session::AccountCommandArgs& r) { r.account = "-=x"; }},
        {{"login", "x", "--paste"}, [](session::AccountCommandArgs& r) { r.account = "x", r.paste = true; }},
        {{"login", "x", "--no-browser=1", "--no-check"},
         [](session::AccountCommandArgs& r) { r.account = "x", r.paste = r.no_check = true; }},
        {{"login", "alibaba", "--access-key"}, [](session::AccountCommandArgs& r) { r.account = "alibaba", r.access_key = true; }},
        {{"login", "cursor", "--import"}, [](session::AccountCommandArgs& r) { r.account = "cursor", r.import = true; }},
        {{"logout", "openai", "--primary"},
         [](session::AccountCommandArgs& r) { r.verb = V::Logout, r.account = "openai", r.primary = true; }},
        {{"logout", "--all", "--key", "k"}, [](session::AccountCommandArgs& r) { r.verb = V::Logout, r.all = true, r.key = "k"; }},
    };
    for (const AccountGoodCase& c : cases) {
        session::AccountCommandArgs expected;
        c.expect(expected);
        const Result<session::Invocation> whole = cli_parse_args(c.args);
        ASSERT_TRUE(whole.has_value()) << account_line_of(c.args) << ": " << whole.error().message();
        EXPECT_EQ(whole->kind, session::InvocationKind::Account);
        EXPECT_EQ(whole->account, expected) << account_line_of(c.args);
    }
}

struct AccountBadCase {
    Args args;
    std::string english;
    std::string russian;
};

class ArgsAccountErrors : public ::testing::Test {
protected:
    void TearDown() override { state::set_ui_language(state::UiLanguage::English); }
};

TEST_F(ArgsAccountErrors, EachMistakeHasItsMessage)
{
    const auto unknown = [](std::string_view arg, bool russian) {
        std::string text = russian ? "неизвестный флаг `" : "unknown flag `";
        text.append(arg).append(
            russian ? "`; у команд login/logout/auth есть --key, --model, --url, --api, --thinking-off, "
                      "--interactions-history, --all, --primary, --paste, --no-check, --dry-run, --access-key и --import"
                    : "`; the login/logout/auth commands have --key, --model, --url, --api, --thinking-off, "
                      "--interactions-history, --all, --primary, --paste, --no-check, --dry-run, --access-key and "
                      "--import");
        return text;
    };
    const std::string history_en = "--interactions-history requires `quarnel login gemini-interactions[/alias]`";
    const std::string history_ru = "--interactions-history требует `quarnel login gemini-interactions[/alias]`";
    const std::string primary_en = "--primary is a logout flag: `quarnel logout provider --primary`";
    const std::string primary_ru = "--primary — флаг выхода: `quarnel logout provider --primary`";
    const AccountBadCase cases[] = {
        {{"login", "--json"}, unknown("--json", false), unknown("--json", true)},
        {{"login", "-q"}, unknown("-q", false), unknown("-q", true)},
        {{"login", "--bogus=1"}, unknown("--bogus=1", false), unknown("--bogus=1", true)},
        {{"login", "--"}, unknown("--", false), unknown("--", true)},
        {{"login", "--key"}, "flag `--key` needs a value", "флагу `--key` нужно значение"},
        {{"auth", "list"},
         "`auth` has no `list` command; there are check, use, models, balance and import",
         "у `auth` нет команды `list`; есть check, use, models, balance и import"},
        {{"auth", "Check"},
         "`auth` has no `Check` command; there are check, use, models, balance and import",
         "у `auth` нет команды `Check`; есть check, use, models, balance и import"},
        {{"logout", "gemini-interactions/x", "--interactions-history", "cloud"}, history_en, history_ru},
        {{"login", "--interactions-history", "cloud"}, history_en, history_ru},
        {{"login", "gemini/x", "--interactions-history", "cloud"}, history_en, history_ru},
        {{"login", "gemini-interactions", "--interactions-history", "Cloud"},
         "--interactions-history expects local or cloud", "--interactions-history ожидает local или cloud"},
        {{"login", "gemini-interactions", "--interactions-history", " cloud"},
         "--interactions-history expects local or cloud", "--interactions-history ожидает local или cloud"},
        {{"login", "--model", " a@b "},
         "--model expects a model name without `@` or spaces, and what came was \"a@b\"",
         "--model ожидает название модели без `@` и пробелов, а пришло \"a@b\""},
        {{"login", "--model", "a b"},
         "--model expects a model name without `@` or spaces, and what came was \"a b\"",
         "--model ожидает название модели без `@` и пробелов, а пришло \"a b\""},
        {{"login", "--model", "a\u2003b"},
         "--model expects a model name without `@` or spaces, and what came was \"a\u2003b\"",
         "--model ожидает название модели без `@` и пробелов, а пришло \"a\u2003b\""},
        {{"login", "--model", "  "},
         "--model expects a model name without `@` or spaces, and what came was \"\"",
         "--model ожидает название модели без `@` и пробелов, а пришло \"\""},
        {{"login", "--thinking-off", " maybe "},
         "--thinking-off `maybe`: expected omit, disable or native:VALUE",
         "--thinking-off `maybe`: ожидается omit, disable или native:ЗНАЧЕНИЕ"},
        {{"login", "--thinking-off", "native:  "},
         "--thinking-off `native:`: expected omit, disable or native:VALUE",
         "--thinking-off `native:`: ожидается omit, disable или native:ЗНАЧЕНИЕ"},
        {{"login", "--thinking-off", "Omit"},
         "--thinking-off `Omit`: expected omit, disable or native:VALUE",
         "--thinking-off `Omit`: ожидается omit, disable или native:ЗНАЧЕНИЕ"},
        {{"auth", "--model", "x"},
         "--model is a login flag: `quarnel login provider[/alias] --model NAME`",
         "--model — флаг входа: `quarnel login provider[/alias] --model NAME`"},
        {{"logout", "--thinking-off", "omit", "--model", "m"},
         "--model is a login flag: `quarnel login provider[/alias] --model NAME`",
         "--model — флаг входа: `quarnel login provider[/alias] --model NAME`"},
        {{"logout", "--thinking-off", "omit", "--url", "u"},
         "--thinking-off is a login flag: `quarnel login custom[/alias] --thinking-off omit|disable|native:VALUE`",
         "--thinking-off — флаг входа: `quarnel login custom[/alias] --thinking-off omit|disable|native:VALUE`"},
        {{"auth", "check", "--url", "x"},
         "--url and --api are login flags: `quarnel login custom[/alias] --url URL --api openai|anthropic`",
         "--url и --api — флаги входа: `quarnel login custom[/alias] --url URL --api openai|anthropic`"},
        {{"auth", "check", "--api=openai"},
         "--url and --api are login flags: `quarnel login custom[/alias] --url URL --api openai|anthropic`",
         "--url и --api — флаги входа: `quarnel login custom[/alias] --url URL --api openai|anthropic`"},
        {{"auth", "use", "--access-key", "--import"},
         "--access-key is a login flag: `quarnel login alibaba[/alias] --access-key`",
         "--access-key — флаг входа: `quarnel login alibaba[/alias] --access-key`"},
        {{"logout", "--import"},
         "--import is a login flag: `quarnel login cursor[/alias] --import`",
         "--import — флаг входа: `quarnel login cursor[/alias] --import`"},
        {{"auth", "--dry-run"},
         "--dry-run is an import flag: `quarnel auth import [windows|wsl|DIR] --dry-run`",
         "--dry-run — флаг импорта: `quarnel auth import [windows|wsl|DIR] --dry-run`"},
        {{"login", "--dry-run"},
         "--dry-run is an import flag: `quarnel auth import [windows|wsl|DIR] --dry-run`",
         "--dry-run — флаг импорта: `quarnel auth import [windows|wsl|DIR] --dry-run`"},
        {{"login", "openai", "--primary"}, primary_en, primary_ru},
        {{"auth", "--primary", "--all"}, primary_en, primary_ru},
        {{"logout", "--primary", "--all", "openai"},
         "--primary and --all cannot be combined", "--primary и --all нельзя указывать вместе"},
        {{"logout", "--primary"},
         "--primary names the primary account of a provider: `quarnel logout provider --primary`",
         "--primary означает основной аккаунт провайдера: `quarnel logout provider --primary`"},
        {{"logout", "openai/work", "--primary"},
         "--primary expects a bare provider name, not an alias: `quarnel logout provider --primary`",
         "--primary ожидает только имя провайдера, без псевдонима: `quarnel logout provider --primary`"},
    };
    for (const AccountBadCase& c : cases) {
        for (const auto& [language, expected] : {std::pair{state::UiLanguage::English, c.english},
                                                 std::pair{state::UiLanguage::Russian, c.russian}}) {
            state::set_ui_language(language);
            const Result<session::Invocation> r = cli_parse_args(c.args);
            ASSERT_FALSE(r.has_value()) << account_line_of(c.args);
            EXPECT_EQ(r.error().message(), expected) << account_line_of(c.args);
        }
    }
}

TEST_F(ArgsAccountErrors, EnglishOnlyThreadKeepsEnglishMessages)
{
    state::set_ui_language(state::UiLanguage::Russian);
    const state::LangEnglishOnlyScope scope;
    const Result<session::Invocation> r = cli_parse_args(Args{"auth", "list"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "`auth` has no `list` command; there are check, use, models, balance and import");
}

} // namespace
} // namespace quarnel::cli
