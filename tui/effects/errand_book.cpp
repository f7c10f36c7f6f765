// tui/effects/errand_book.cpp: the errands the executor starts and the finished-errand steps.
#include "tui/effects/errand_book.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pools.h"
#include "app/notices.h"
#include "app/setup_wizard_state.h"
#include "keys/accounts_actions.h"
#include "platform/wall_clock.h"
#include "platform/file_read.h"
#include "session/app_event.h"
#include "text/lines.h"
#include "text/utf8.h"
#include "tui/effects/errand_results.h"
#include "tui/errands.h"
#include "tui/errands_periodic.h"
#include "app/errand_state.h"

namespace quarnel::tui {

namespace {

using session::ErrandKind;

Result<std::string> file_read_capped(const std::string& path)
{
    auto failed = [&](const Error& error) {
        return std::unexpected(Error(error.kind(), app::notice_text("{}: {}", {path, error.message()})));
    };
    const Result<platform::EntryType> type = platform::followed_entry_type(path);
    if (!type)
        return failed(type.error());
    if (*type == platform::EntryType::Directory)
        return std::unexpected(Error::invalid(app::notice_text("{}: a directory, not a file", {path})));
    // A pipe or a device would hold the reader: only a plain file is read.
    if (*type != platform::EntryType::File)
        return std::unexpected(Error::invalid(app::notice_text("{}: not text", {path})));
    Result<platform::Fd> file = platform::open_read_only(path);
    if (!file)
        return failed(file.error());
    std::string content;
    std::array<char, 65536> buffer{};
    while (content.size() < FILE_WINDOW_MAX_BYTES) {
        const size_t want = std::min(buffer.size(), FILE_WINDOW_MAX_BYTES - content.size());
        Result<size_t> got = platform::read_some(file->get(), std::span<char>(buffer.data(), want));
        if (!got)
            return failed(got.error());
        if (*got == 0)
            break;
        content.append(buffer.data(), *got);
    }
    if (content.size() == FILE_WINDOW_MAX_BYTES) {
        // The cut may fall inside a character: the few bytes of its start are left out.
        const size_t valid = text::utf8_valid_prefix(content);
        if (content.size() - valid < 4)
            content.resize(valid);
    }
    return content;
}

bool errand_of_book_running(EffectPlace& place, ErrandKind kind, std::string_view name)
{
    return place.errands && errand_pending(*place.errands, kind, name);
}

} // namespace

Result<std::string> file_window_job(const std::string& path, uint64_t line)
{
    const std::string content = QUARNEL_TRY(file_read_capped(path));
    if (content.find('\0') != std::string::npos || !text::utf8_is_valid(content))
        return std::unexpected(Error::invalid(app::notice_text("{}: not text", {path})));
    const std::vector<std::string_view> lines = text::split_crlf_lines(content);
    const uint64_t count = lines.size();
    uint64_t first = 1;
    if (count > FILE_WINDOW_LINES && line > FILE_WINDOW_LINES / 2)
        first = std::min(line - FILE_WINDOW_LINES / 2, count - (FILE_WINDOW_LINES - 1));
    std::string answer = std::to_string(first);
    for (uint64_t i = first - 1; i < count && i < first - 1 + FILE_WINDOW_LINES; ++i) {
        answer += '\n';
        answer += lines[i];
    }
    return answer;
}

void file_window_start(EffectPlace& place, const std::string& path, uint64_t line)
{
    const std::string name = path + ":" + std::to_string(line);
    if (!place.errands || errand_of_book_running(place, ErrandKind::FileWindow, name))
        return;
    ErrandStarted started = errand_start(*place.errands, ErrandKind::FileWindow, name, [&] {
        return ErrandJob([path, line, name]() -> session::AppEvent {
            return errand_text_event(ErrandKind::FileWindow, name, file_window_job(path, line));
        });
    });
    if (started.how == ErrandStart::Failed)
        app::app_push_notice_translated(place.state, started.failure);
}

void price_lookup_start(EffectPlace& place, const std::string& model, const std::string& account)
{
    const std::string name = model + "@" + account;
    if (!place.errands || !place.host || errand_of_book_running(place, ErrandKind::CatalogLookup, name))
        return;
    ErrandStarted started = errand_start(*place.errands, ErrandKind::CatalogLookup, name, [&] {
        return errand_job_of(place.host->describe_model_job(account, model), [name](session::ModelPriceLine line) {
            return errand_text_event(ErrandKind::CatalogLookup, name, std::move(line.text));
        });
    });
    if (started.how == ErrandStart::Failed) {
        ErrandResult failed{ErrandKind::CatalogLookup, name, true, started.failure};
        errand_result_apply(place.state, {place.host, platform::unix_time_millis() / 1000, place.running_version}, failed);
    }
}

void price_lookups_step(EffectPlace& place)
{
    for (app::PriceLookup& lookup : place.state.errands->price_lookups)
        if (!lookup.started) {
            lookup.started = true;
            price_lookup_start(place, lookup.model, lookup.account);
            return;
        }
}

void turn_price_lookup(EffectPlace& place)
{
    app::ErrandUiState& errands = *place.state.errands;
    const std::string& model = place.state.current_model;
    const std::string& account = place.state.current_account;
    if (account.empty() || model.empty())
        return;
    // The list records every pair asked about, so each is asked once; the turn needs the price
    // before its first exchange ends, so the look-up starts at once.
    const bool asked = std::any_of(errands.price_lookups.begin(), errands.price_lookups.end(),
                                   [&](const app::PriceLookup& l) { return l.model == model && l.account == account; });
    if (asked)
        return;
    errands.price_lookups.push_back({model, account, true});
    price_lookup_start(place, model, account);
}

void errand_finished_run(EffectPlace& place, const session::AppEventErrandDone& done)
{
    if (place.errands) {
        errand_finished(*place.errands, done.kind, done.key);
        if (done.kind == ErrandKind::PoolsWrite)
            if (std::optional<accounts::PoolsFile> next = std::exchange(place.errands->pools_write_next, std::nullopt))
                errand_pools_write(*place.errands, place.state, *next);
    }
    const std::optional<ErrandResult> result = errand_result_of(done);
    if (!result)
        return;
    // The account form's account is written: the form closes before the refresh of the
    // accounts that the result brings, which leaves a form still in use alone.
    const bool written = result->kind == ErrandKind::AccountSetting && !result->failed;
    app::SettingsWindow& window = place.state.accounts_window;
    const bool form_closes = written && window.account_form && result->account != "import";
    const bool for_guide = form_closes && window.account_form->origin != 2 && place.state.setup_wizard;
    if (form_closes)
        window.account_form.reset();
    errand_result_apply(place.state, {place.host, platform::unix_time_millis() / 1000, place.running_version}, *result);
    if (result->kind == ErrandKind::AccountSetting && result->failed && window.account_form) {
        // The form stays with what was typed; its notice row says why nothing was written.
        window.status_line = result->text;
        window.status_kind = 1;
    }
    if (written) {
        // Written by this session's own account form: no "outside this session" notice.
        effect_post(place, session::SessionJob::values(session::SessionJobKind::CredentialsChanged, 1));
        // The account's models are asked for at once; the set-up guide that opened the form
        // goes back to its check of the account, which the catalog's answer settles.
        if (form_closes) {
            window.status_line.clear();
            window.status_kind = 0;
            if (for_guide)
                (void)keys::accounts_leave_form(place.state, result->account);
            if (place.errands)
                errand_catalog_refresh(*place.errands, place.state, result->account);
        }
        if (result->account != place.state.current_account && accounts::limit_registry_entry(result->account)) {
            accounts::limit_registry_reset_account(result->account);
            std::erase(place.state.errands->signed_out, result->account);
        }
    }
    // A limit reset used on the account turned its windows over: its usage is read again now
    // rather than at its next turn on the refresh plan.
    if (result->kind == ErrandKind::LimitReset && !result->failed && place.errands)
        errand_usage_read(place.state, *place.errands, result->account);
}

} // namespace quarnel::tui
