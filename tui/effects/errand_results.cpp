// tui/effects/errand_results.cpp: a finished errand's answer applied to the app state.
#include "tui/effects/errand_results.h"

#include "tui/ui_switching.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/account_overview.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/usage_cache.h"
#include "accounts/usage/usage_line.h"
#include "accounts/usage/usage_refresh.h"
#include "accounts/usage/usage_snapshot.h"
#include "app/models/accounts_refresh.h"
#include "app/models/model_lists.h"
#include "app/models/models_state.h"
#include "app/models/settings_window.h"
#include "app/notices.h"
#include "app/setup_wizard_state.h"
#include "keys/app_helpers.h"
#include "keys/outcome_effect.h"
#include "keys/pasted_paths.h"
#include "render/theme/theme.h"
#include "state/env_source.h"
#include "state/lang/lang.h"
#include "text/ascii.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/packed_texts.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"
#include "transcript/file_sheet.h"
#include "transcript/sheet_content.h"
#include "transcript/turn_signature_line.h"
#include "tui/effects/pools_release.h"
#include "tui/errands_periodic.h"
#include "app/errand_state.h"

namespace quarnel::tui {

namespace {

using session::ErrandKind;

bool kind_in(ErrandKind kind, std::initializer_list<ErrandKind> kinds)
{
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

// The freshness limit of a usage reading: 300 seconds, or `usage_refresh` when it is longer.
uint64_t usage_fresh_limit(const state::Settings& settings)
{
    const uint64_t refresh = settings.usage_refresh.value_or(0);
    return std::max(refresh, USAGE_FRESH_FLOOR_S);
}

void signed_out_mark(app::AppState& state, std::string_view account, bool on)
{
    std::vector<std::string>& list = state.errands->signed_out;
    const auto found = std::find(list.begin(), list.end(), account);
    if (on && found == list.end())
        list.emplace_back(account);
    else if (!on && found != list.end())
        list.erase(found);
    else
        return;
    // A model group of the open Models list may now be served by another account.
    if (state.accounts_window.open)
        app::accounts_models_resort(state);
}

bool is_signed_out(const app::AppState& state, std::string_view account)
{
    const std::vector<std::string>& list = state.errands->signed_out;
    return std::find(list.begin(), list.end(), account) != list.end();
}

void balance_store(app::AppState& state, std::string_view account, std::string_view text, uint64_t now_s)
{
    for (app::AccountBalance& balance : state.errands->balances)
        if (balance.account == account) {
            balance.text = std::string(text);
            balance.at = now_s;
            return;
        }
    state.errands->balances.push_back({std::string(account), std::string(text), now_s});
}

// A usage line of the account: the reading is kept (the newer of the two wins); a fresh one also
// brings the usage row and the limit registry up to date.
void usage_reading_take(app::AppState& state, const ErrandResult& result, std::string_view line, uint64_t now_s,
                        bool registry)
{
    accounts::UsageSnapshot reading = accounts::usage_snapshot_parse(result.account, line, now_s);
    const uint64_t age = reading.read_at < now_s ? now_s - reading.read_at : 0;
    const bool fresh = registry && age <= usage_fresh_limit(state.settings);
    if (!registry) {
        accounts::usage_table_merge_snapshot(state.errands->usage, std::move(reading));
        return;
    }
    // The row's bookkeeping (a fresh reading dates it by its age) and the merge.
    accounts::usage_refresh_succeeded(state.errands->usage, std::move(reading), std::chrono::steady_clock::now(), now_s,
                                      state.settings.usage_refresh.value_or(0));
    if (!fresh)
        return;
    for (const accounts::UsageSnapshot& stored : state.errands->usage.snapshots)
        if (stored.account == result.account && !stored.windows.empty()) {
            // The registry keeps the limit records the windows still allow, by its own rule.
            std::vector<accounts::UsageWindow> windows = stored.windows;
            for (accounts::UsageWindow& window : windows)
                window.utilization = std::min<uint32_t>(window.utilization, 1000);
            accounts::limit_registry_usage_refresh(result.account, std::move(windows), stored.read_at);
        }
}

bool usage_line_stamped(std::string_view line)
{
    size_t start = 0;
    while (start <= line.size()) {
        const size_t tab = line.find('\t', start);
        const std::string_view field = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
        if (field.starts_with("t="))
            return true;
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    return false;
}

// The key question's answer on the accounts window: "not received — try again", or the
// account's catalog asked again with the accounts reloaded.
void key_check_apply(app::AppState& state, const ErrandResult& result, const std::string& text, bool selected)
{
    app::SettingsWindow& window = state.accounts_window;
    if (!selected) {
        errand_notice(state, text, result.failed);
        return;
    }
    if (result.failed) {
        // The notice would stand in the window's status line: the status is set after it.
        errand_notice(state, text, true);
        window.status_line = app::ui_text("not received \xE2\x80\x94 try again");
        window.pending_prompt.reset();
        return;
    }
    // The accounts are read again by the next reload of the account lines and pools.
    state.errands->pools.reload_request = true;
    errand_notice(state, text, false);
}

// An answer's first line as one line of the screen shows it.
std::string answer_first_line(std::string_view text)
{
    std::string_view first = text::trim_unicode_white_space(text);
    first = text::trim_unicode_white_space(first.substr(0, first.find('\n')));
    return std::string(text::display_safe_text(first).view());
}

// The settings window's status line takes an answer's first line in place of "asking the
// provider…": an error drawn as one.
void window_status_answer(app::AppState& state, std::string_view text, bool failed)
{
    app::SettingsWindow& window = state.accounts_window;
    window.status_line = answer_first_line(text);
    window.status_kind = failed ? 1 : 0;
    window.pending_prompt.reset();
}

// The set-up guide waits on its checking page for this account's check.
bool guide_check_waits(const app::AppState& state, std::string_view account)
{
    return state.setup_wizard && state.setup_wizard->page == app::SetupPage::Checking &&
           state.setup_wizard->check_state == app::SETUP_CHECK_RUNNING && state.setup_wizard->check_text == account;
}

// The guide's model page offers a few models; "another…" below them opens the whole list.
constexpr size_t GUIDE_MODELS_SHOWN = 5;

// The guide's check answered: a refusal's kind (the verdict's code names it) and the service's
// own words on the checking page; a sign-in that answers goes on to the model page: the
// session's own model alone when the account is the session's, else the first models the
// account lists.
void guide_check_answer(app::AppState& state, session::HostServices* host, const ErrandResult& result,
                        std::string_view message, uint8_t code)
{
    app::SetupWizardState& wizard = *state.setup_wizard;
    wizard.redraw = true;
    if (result.failed) {
        wizard.check_state = code < app::SETUP_CHECK_RUNNING ? code : app::SETUP_CHECK_FAILED;
        wizard.check_detail = answer_first_line(message);
        return;
    }
    wizard.models.clear();
    wizard.model_in_use = result.account == state.current_account && !state.current_model.empty() &&
                          text::text_is_terminal_safe(state.current_model);
    if (wizard.model_in_use) {
        wizard.models.push_back(state.current_model);
    } else if (host) {
        accounts::AccountOverview overview = host->account_overview(result.account);
        for (std::string& model : overview.models)
            if (wizard.models.size() < GUIDE_MODELS_SHOWN && text::text_is_terminal_safe(model))
                wizard.models.push_back(std::move(model));
    }
    wizard.page = app::SetupPage::Model;
    wizard.selected = 0;
    wizard.first_row = 0;
}

// "MODEL\tIN\tOUT\tCACHE": the three prices of the catalogue's row; any other answer (no list
// price, a failure) gives none.
std::optional<accounts::CatalogPrices> list_price_parse(std::string_view text)
{
    const std::vector<std::string_view> fields = text::split_at(text, '\t');
    if (fields.size() != 4)
        return std::nullopt;
    const std::optional<uint64_t> input = text::parse_u64(fields[1]);
    const std::optional<uint64_t> output = text::parse_u64(fields[2]);
    const std::optional<uint64_t> cached = text::parse_u64(fields[3]);
    if (!input || !output || !cached)
        return std::nullopt;
    return accounts::CatalogPrices{*input, *output, *cached};
}

// The answer prices the session's cost estimate for the pair, the kept usage too, and is the
// current model's price row when it is the pair in use.
void list_price_apply(app::AppState& state, std::string_view name, std::string_view text, bool failed)
{
    const size_t at = name.rfind('@');
    if (at == std::string_view::npos)
        return;
    const std::string_view model = name.substr(0, at);
    const std::string_view account = name.substr(at + 1);
    const std::optional<accounts::CatalogPrices> prices = failed ? std::nullopt : list_price_parse(text);
    transcript::turn_cost_price_known(state.stream->cost, model, account, prices);
    state.session_cost = state.stream->cost.total;
    if (model == state.current_model && account == state.current_account)
        state.models->live_usage.prices = prices;
}

void list_price_store(app::AppState& state, std::string_view text)
{
    const std::string_view model = text.substr(0, text.find('\t'));
    std::vector<std::string>& prices = state.errands->list_prices;
    std::erase_if(prices, [&](const std::string& kept) { return kept.substr(0, kept.find('\t')) == model; });
    prices.emplace_back(text);
}

} // namespace

std::vector<app::SignInProbeRow> sign_in_probe_rows(session::HostServices& host)
{
    std::vector<app::SignInProbeRow> probes;
    for (const session::SetupSourceRow& row : host.setup_sources())
        probes.push_back({row.name, row.note, row.configured, row.outside_program, row.featured});
    return probes;
}

namespace {

// The window's account list from the accounts just read: each account under its address, with
// the person's name for it as its note; a name the terminal could not show safely is left out.
std::vector<app::AccountRowEntry> account_row_entries(const app::AppState& state)
{
    std::vector<app::AccountRowEntry> rows;
    for (const accounts::CredentialSource& source : state.models->credential_rows) {
        if (!text::text_is_terminal_safe(source.address))
            continue;
        app::AccountRowEntry row;
        row.name = source.address;
        if (const std::optional<std::string_view> note = app::settings_account_description(state, source.address))
            row.note = std::string(*note);
        row.signed_out = source.signed_out;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

void accounts_rebuild_from_host(app::AppState& state, session::HostServices* host)
{
    if (!host)
        return;
    std::vector<app::SignInProbeRow> probes = sign_in_probe_rows(*host);
    // A closed window stays closed: a sign-in from the conversation's offer goes back to the
    // conversation, where the turn that waited goes on.
    const bool pick_waits = state.models->sign_in_sources && state.models->sign_in_sources->pending_pick;
    if (!state.accounts_window.open && !pick_waits) {
        state.models->credential_rows = host->credential_sources();
        // The sign-in overview is built on the first refresh after the window set it up; the
        // window itself stays as it was.
        if (state.models->sign_in_sources)
            app::accounts_refresh(state, {}, probes, state::ProcessEnv{});
        state.models->probe_rows = std::move(probes);
        return;
    }
    app::accounts_refresh(state, host->credential_sources(), std::move(probes), state::ProcessEnv{});
    keys::accounts_list_replace(state, account_row_entries(state), {});
    // An account added here lists its models in the Models section as it would on a fresh
    // opening; the accounts may offer other models now.
    (void)app::settings_models_accounts_add(state);
    accounts_view_refresh(state, *host);
}

std::optional<ErrandResult> errand_result_of(const session::AppEventErrandDone& done)
{
    const Result<std::string>* text = done.text();
    if (!text)
        return std::nullopt;
    ErrandResult result;
    result.kind = done.kind;
    result.account = done.key;
    result.failed = !text->has_value();
    result.text = *text ? **text : text->error().message();
    return result;
}

std::optional<std::string_view> balance_line_value(std::string_view answer)
{
    size_t start = 0;
    while (start < answer.size()) {
        const size_t end = answer.find('\n', start);
        std::string_view line = answer.substr(start, end == std::string_view::npos ? answer.npos : end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.starts_with(BALANCE_LINE_START))
            return line.substr(BALANCE_LINE_START.size());
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

TroubleSplit trouble_split(std::string_view text)
{
    const size_t at = text.find(TROUBLE_MARKER);
    if (at == std::string_view::npos)
        return {text, 3};
    std::string_view word = text.substr(at + TROUBLE_MARKER.size());
    word = word.substr(0, std::min(word.find_first_of(" \t\r\n"), word.size()));
    const uint8_t code = word == "key" ? 0 : word == "network" ? 1 : word == "access" ? 2 : 3;
    return {text.substr(0, at), code};
}

namespace {

// The account card with its heading words in the UI language: the host writes them in English,
// and the balance was read off the English line already.
std::string balance_card_shown(std::string_view card)
{
    std::string out;
    for (const std::string_view line : text::split_lines(card)) {
        if (!out.empty())
            out += '\n';
        bool done = false;
        for (const std::string_view head : {std::string_view("  account  "), BALANCE_LINE_START})
            if (!done && line.starts_with(head)) {
                out += state::translate_ui_text(head);
                out += line.substr(head.size());
                done = true;
            }
        if (!done)
            out += line;
    }
    return out;
}

} // namespace

void errand_notice(app::AppState& state, std::string_view text, bool merge)
{
    // An answer with nothing to say (a quiet catalog refresh, say) adds no empty line.
    if (text::trim_unicode_white_space(text).empty())
        return;
    app::SheetState& sheet = state.sheet_view;
    if (sheet.open && sheet.kind == uint8_t(app::SheetKind::UsageReport)) {
        const render::ThemeRole role = merge ? render::ThemeRole::Error : render::ThemeRole::Text;
        transcript::sheet_push_text(sheet, text, uint8_t(role), "", "");
        return;
    }
    // A repeat of the last notice is merged into it by the notice itself.
    if (merge)
        app::app_push_error_notice(state, text);
    else
        app::app_push_notice_translated(state, text);
}

void errand_result_apply(app::AppState& state, const ErrandApplyPlace& place, const ErrandResult& result)
{
    ErrandKind kind = result.kind;
    const uint64_t now_s = place.now_s;

    // 1. The answer proper and its usage line.
    const accounts::UsageSplit split = accounts::split_usage_marker(result.text);
    std::string_view answer = split.report;
    const std::optional<std::string_view> usage_line = result.failed ? std::nullopt : split.usage_line;

    // 2 to 4. Usage readings and the usage rows.
    if (kind_in(kind, {ErrandKind::AccountCheck, ErrandKind::AccountCheckValue, ErrandKind::AccountListCheck,
                       ErrandKind::UsageQuery})) {
        if (usage_line) {
            usage_reading_take(state, result, *usage_line, now_s, true);
        } else if (!result.failed && kind == ErrandKind::UsageQuery) {
            // Nothing to report: the account is not read again on schedule.
            accounts::usage_refresh_final(accounts::usage_row_for_model(state.errands->usage, result.account));
        }
    }
    if (result.failed && kind == ErrandKind::UsageQuery) {
        accounts::usage_refresh_failed(accounts::usage_row_for_model(state.errands->usage, result.account),
                                       std::chrono::steady_clock::now());
        accounts::usage_table_note_failure(state.errands->usage, result.account, answer, now_s);
    }
    if (kind == ErrandKind::UsageRefresh) {
        if (usage_line)
            usage_reading_take(state, result, *usage_line, now_s, false);
        return;
    }

    // 5. A stamped reading of the periodic fetch is a reading only.
    if (kind == ErrandKind::UsageQuery && usage_line && usage_line_stamped(*usage_line))
        kind = ErrandKind::UsageRefresh;

    // 6. Sign-in state and the key verdict.
    std::string_view message = answer;
    uint8_t code = 4;
    if (!result.failed && kind_in(kind, {ErrandKind::AccountCheck, ErrandKind::AccountCheckValue,
                                         ErrandKind::AccountListCheck, ErrandKind::UsageQuery}))
        signed_out_mark(state, result.account, false);
    if (result.failed) {
        if (message.starts_with(accounts::SIGNED_OUT_MARKER)) {
            message = text::trim_unicode_white_space(message.substr(accounts::SIGNED_OUT_MARKER.size()));
            if (kind_in(kind, {ErrandKind::CatalogRefresh, ErrandKind::AccountCheck, ErrandKind::AccountCheckValue,
                               ErrandKind::LimitReset, ErrandKind::AccountListCheck, ErrandKind::UsageQuery}))
                signed_out_mark(state, result.account, true);
        }
        const TroubleSplit trouble = trouble_split(message);
        message = trouble.message;
        code = trouble.code;
    }
    if (kind == ErrandKind::CatalogRefresh || kind == ErrandKind::AccountSetting)
        state.errands->verdict = result.failed ? app::AccountVerdict{result.account, uint8_t(kind), code}
                                              : app::AccountVerdict{std::nullopt, uint8_t(kind), 4};

    // 7. The balance.
    if (!result.failed) {
        std::optional<std::string_view> balance;
        if (kind == ErrandKind::AccountCheck || kind == ErrandKind::UsageQuery)
            balance = answer;
        else if (kind == ErrandKind::AccountCheckValue)
            balance = balance_line_value(answer);
        if (balance && !text::trim_unicode_white_space(*balance).empty())
            balance_store(state, result.account, text::trim_unicode_white_space(*balance), now_s);
    }

    // 8 and 9. What the answer means for its kind.
    const std::string text(message);
    const app::SettingsWindow& window = state.accounts_window;
    const bool selected = window.open && window.asked_account == result.account;
    switch (kind) {
    case ErrandKind::CatalogRefresh:
        // Ctrl+F's question for the fast modes got no list: a catalog read later for another
        // reason must not step the speed tier as if it answered.
        if (result.failed)
            state.models->fast_mode_pending = false;
        if (guide_check_waits(state, result.account)) {
            guide_check_answer(state, place.host, result, message, code);
            return;
        }
        key_check_apply(state, result, text, selected);
        // The open window lists the account's models as the provider now gives them.
        if (!result.failed && state.accounts_window.open && place.host)
            accounts_model_list_arrived(state, *place.host, result.account);
        return;
    case ErrandKind::AccountCheck:
        // The balance goes to the transcript too, so that it is still there once the window
        // has closed.
        errand_notice(state, app::notice_text("{}: {}", {result.account, text}), result.failed);
        if (selected) {
            state.accounts_window.detail = text;
            state.accounts_window.detail_at = now_s;
            window_status_answer(state, text, result.failed);
            // An answer says when it was read: the window may stay open long after.
            if (!result.failed)
                app::accounts_status_fetched(state, state.accounts_window.status_line, int64_t(now_s));
        }
        return;
    case ErrandKind::PoolsWrite:
        if (!result.failed)
            state.errands->pools.reload_request = true;
        errand_notice(state, text, result.failed);
        return;
    case ErrandKind::AccountSetting:
        // The answer first: when the accounts read again cancel a question that waited, the
        // window's status line says so last.
        errand_notice(state, text, result.failed);
        if (!result.failed) {
            accounts_rebuild_from_host(state, place.host);
            state.errands->pools.reload_request = true;
        }
        return;
    case ErrandKind::AccountCheckValue:
        errand_notice(state, result.failed ? text : balance_card_shown(text), result.failed);
        return;
    case ErrandKind::LimitReset:
        if (result.failed)
            errand_notice(state, text, true);
        else
            keys::continue_offer_notice(state, result.account, text);
        return;
    case ErrandKind::AccountListCheck:
        ++state.accounts_window.accounts_answered;
        if (!result.failed)
            balance_store(state, result.account, text::trim_unicode_white_space(text), now_s);
        else if (!is_signed_out(state, result.account))
            balance_store(state, result.account, "\xC3\x97 " + text, now_s);
        return;
    case ErrandKind::UsageQuery:
    case ErrandKind::UsageRefresh:
        return;
    case ErrandKind::Clipboard:
        if (result.failed) {
            errand_notice(state, text, true);
        } else if (std::optional<std::string> refused = keys::attach_file(state, text)) {
            errand_notice(state, *refused, true);
        }
        return;
    case ErrandKind::CatalogLookup:
        // The errand is named MODEL@ACCOUNT; a failure is kept as the model and its error.
        list_price_store(state, result.failed ? result.account.substr(0, result.account.rfind('@')) + "\t" + text
                                              : text);
        list_price_apply(state, result.account, text, result.failed);
        return;
    case ErrandKind::FileWindow:
        if (result.failed)
            errand_notice(state, text, true);
        else
            transcript::file_sheet_open(state.sheet_view, result.account, result.text);
        return;
    case ErrandKind::PoolsReload:
        pools_reload_apply(state, result);
        return;
    case ErrandKind::ReleaseCheck:
        release_check_apply(state, result, place.running_version);
        return;
    case ErrandKind::Image:
        errand_notice(state, text, result.failed);
        return;
    }
}

} // namespace quarnel::tui
