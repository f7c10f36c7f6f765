#include "cli/linear_command.h"

#include <algorithm>

#include "accounts/credentials/auth_store.h"
#include "state/lang/lang.h"
#include "platform/console.h"
#include "state/settings/load.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "tools/linear/command.h"
#include "tools/linear/session_auth.h"

namespace quarnel::cli {

namespace {

constexpr std::string_view LINEAR_HELP_EN =
    "quarnel linear — the Linear workspace's issues by hand (the key: LINEAR_API_KEY or `quarnel login linear`)\n"
    "\n"
    "  quarnel linear [mine]              my open issues, last changed first\n"
    "  quarnel linear team [KEY]          open issues of a team\n"
    "  quarnel linear project [NAME]      open issues of a project (or all projects)\n"
    "  quarnel linear projects [TEAM]     projects and milestones\n"
    "  quarnel linear roadmap [NAME]      roadmap view (milestones, sub-issues, blocks)\n"
    "  quarnel linear roadmap preview JSON|--file PATH\n"
    "                                     validate and preview a roadmap plan\n"
    "  quarnel linear roadmap apply JSON|--file PATH\n"
    "                                     create/update Project, Milestones, Issues & blocks\n"
    "  quarnel linear search WORDS        issues matching the words\n"
    "  quarnel linear show [ENG-123]      one issue whole (ENG-123 or its URL;\n"
    "                                     none — the one the current branch names)\n"
    "  quarnel linear new TITLE…          a new issue (--team, --desc, --project, --milestone, --parent, --priority)\n"
    "  quarnel linear state ENG-123 NAME  move it: a state by name, or started/done/…\n"
    "  quarnel linear assign ENG-123 WHO  WHO: a name, an email, me, none\n"
    "  quarnel linear priority ENG-123 W  W: urgent, high, medium, low, none\n"
    "  quarnel linear title ENG-123 T…    rename it: the words are the new title\n"
    "  quarnel linear desc ENG-123 T…     replace its description\n"
    "  quarnel linear blocks A B          mark issue A as blocking issue B\n"
    "  quarnel linear comment ENG-123 T…  a comment of the words\n"
    "  quarnel linear branch [ENG-123]    switch to the issue's branch (made if new;\n"
    "                                     none — the one the current branch names)\n"
    "  quarnel linear open [ENG-123]      open it in the browser (a URL as is)\n"
    "  quarnel linear start [ENG-123]     take it up: its branch, then the state\n"
    "                                     started (from backlog, triage or unstarted)\n"
    "  quarnel linear me                  whose key this is, and the workspace's teams\n"
    "\n"
    "  --json               mine, search and show as JSON\n";

constexpr std::string_view LINEAR_HELP_RU =
    "quarnel linear — задачи рабочего пространства Linear вручную (ключ: LINEAR_API_KEY или `quarnel login linear`)\n"
    "\n"
    "  quarnel linear [mine]              мои открытые задачи, недавно изменённые первыми\n"
    "  quarnel linear team [KEY]          открытые задачи команды\n"
    "  quarnel linear project [NAME]      открытые задачи проекта (или всех проектов)\n"
    "  quarnel linear projects [TEAM]     проекты и вехи\n"
    "  quarnel linear roadmap [NAME]      дорожная карта (вехи, подзадачи, блокировки)\n"
    "  quarnel linear roadmap preview JSON|--file PATH\n"
    "                                     проверить план дорожной карты и показать его\n"
    "  quarnel linear roadmap apply JSON|--file PATH\n"
    "                                     создать проект, вехи, задачи и блокировки\n"
    "  quarnel linear search WORDS        задачи с этими словами\n"
    "  quarnel linear show [ENG-123]      одна задача целиком (ENG-123 или её адрес;\n"
    "                                     без него — та, что названа в текущей ветке)\n"
    "  quarnel linear new TITLE…          новая задача (--team, --desc, --project, --milestone, --parent, --priority)\n"
    "  quarnel linear state ENG-123 NAME  перевести: состояние по имени или started/done/…\n"
    "  quarnel linear assign ENG-123 WHO  WHO: имя, почта, me, none\n"
    "  quarnel linear priority ENG-123 W  W: urgent, high, medium, low, none\n"
    "  quarnel linear title ENG-123 T…    переименовать: слова — новый заголовок\n"
    "  quarnel linear desc ENG-123 T…     заменить описание\n"
    "  quarnel linear blocks A B          отметить, что задача A блокирует задачу B\n"
    "  quarnel linear comment ENG-123 T…  комментарий из слов\n"
    "  quarnel linear branch [ENG-123]    перейти на ветку задачи (создаётся, если новая;\n"
    "                                     без номера — та, что названа в текущей ветке)\n"
    "  quarnel linear open [ENG-123]      открыть в браузере (адрес — как есть)\n"
    "  quarnel linear start [ENG-123]     взяться за неё: её ветка, затем состояние\n"
    "                                     started (из backlog, triage или unstarted)\n"
    "  quarnel linear me                  чей это ключ и команды рабочего пространства\n"
    "\n"
    "  --json               mine, search и show в виде JSON\n";

// Titles, names, descriptions and error lines come from the workspace: on a terminal they are
// shown made visible, so none of them can steer it; a file or a pipe gets them as they are.
void linear_put(std::FILE* stream, std::string_view text)
{
    std::string shown;
    if ((stream == stdout && platform::stdout_is_console()) || (stream == stderr && platform::stderr_is_console())) {
        text::push_sanitized_lines(text, shown);
        text = shown;
    }
    (void)std::fwrite(text.data(), 1, text.size(), stream); // a failed write is ignored
}

std::optional<std::string> linear_env_key(const state::EnvSource& env)
{
    const std::optional<std::string> value = env.var("LINEAR_API_KEY");
    if (!value || text::trim_unicode_white_space(*value).empty())
        return std::nullopt;
    return std::string(text::trim_unicode_white_space(*value));
}

// The run's client: the key is found once, now; after a 401 the sign-ins of auth.json as it is then.
std::shared_ptr<tools::linear::LinearClient> linear_run_client(const state::EnvSource& env)
{
    std::optional<std::string> token = linear_env_key(env);
    if (!token)
        if (const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env))
            token = tools::linear::linear_refresh_signins(env, *store);
    std::optional<tools::linear::LinearAuth> auth;
    if (token)
        auth = tools::linear::LinearAuth{std::move(*token), tools::linear::linear_endpoint_resolve(env),
                                         state::settings_load_from_env(env).linear_team};
    std::shared_ptr<state::EnvSource> held(env.clone_box().release());
    return tools::linear::linear_client_new(
        [auth] { return auth; },
        [held]() -> std::optional<std::string> {
            const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(*held);
            return store ? tools::linear::linear_refresh_signins(*held, *store) : std::nullopt;
        });
}

} // namespace

std::string linear_help_text()
{
    return std::string(state::ui_language() == state::UiLanguage::Russian ? LINEAR_HELP_RU : LINEAR_HELP_EN);
}

uint8_t linear_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out,
                          std::FILE* err)
{
    if (std::ranges::any_of(words, [](const std::string& w) { return w == "-h" || w == "--help"; })) {
        linear_put(out, linear_help_text());
        return 0;
    }
    std::vector<std::string> rest;
    bool json = false;
    for (const std::string& word : words) {
        if (word == "--json")
            json = true;
        else
            rest.push_back(word);
    }
    std::string verb = "mine";
    if (!rest.empty()) {
        const std::string& first = rest.front();
        if (first == "help") {
            linear_put(out, linear_help_text());
            return 0;
        }
        if (first == "auto") {
            linear_put(err, "quarnel linear: "
                                + state::translate_filled(
                                    "Linear auto is only available in an interactive session with an attached issue.", {})
                                + "\n");
            return 1;
        }
        if (tools::linear::linear_verb_known(first)) {
            verb = first;
            rest.erase(rest.begin());
        } else if (rest.size() == 1 && tools::linear::linear_parse_issue_ref(first)) {
            verb = "show";
        } else if (first.starts_with("-")) {
            linear_put(err, "quarnel linear: " + state::translate_filled("no such command", {}) + " `" + first + "`\n\n"
                                + linear_help_text() + "\n");
            return 2;
        } else {
            verb = "search";
        }
    }
    const auto client = linear_run_client(env);
    Result<std::string> answer = tools::linear::linear_command_run(*client, verb, rest, json);
    if (!answer) {
        linear_put(err, "quarnel linear: " + answer.error().message() + "\n");
        return 1;
    }
    linear_put(out, *answer + "\n");
    return 0;
}

} // namespace quarnel::cli
