#include "accounts/catalog/fetch/catalog_notes.h"

#include "accounts/catalog/builtin/muse_catalog.h"
#include "accounts/catalog/lookups.h"

#include "ai/amounts.h"
#include "state/lang/lang.h"
#include "text/terminal_safe.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>

namespace quarnel::accounts {

namespace {

void notes_write_line(const CatalogTextSink& sink, std::string line)
{
    if (!sink)
        return;
    line.push_back('\n');
    // A failed write changes nothing of what was done; the sink keeps its own error.
    (void)sink(line);
}

uint64_t notes_now_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds > 0 ? uint64_t(seconds) : 0;
}

constexpr std::string_view TEXT_META_FAILED =
    "Meta: API catalog unavailable; using local Muse/legacy picker names, not API capability metadata; check "
    "/accounts and retry /models";
constexpr std::string_view TEXT_META_DEFAULT =
    "Meta: default catalog uses local Muse/legacy picker names; no API catalog request was made and no API "
    "capabilities inferred; set an explicit connection in /accounts to query its catalog";

std::optional<std::string> env_trimmed(const state::EnvSource& env, std::string_view name)
{
    auto value = env.var(name);
    if (!value)
        return std::nullopt;
    const std::string_view trimmed = text::trim_unicode_white_space(*value);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

} // namespace

void catalog_report_line(const CatalogTextSink& sink, const state::AccountAddress& address, std::string_view text)
{
    // The text may be a provider's error: it never reaches the terminal with its controls.
    std::string shown;
    text::push_sanitized_text(text, shown);
    notes_write_line(sink, state::translate_filled("catalog {}: {}", {state::account_address_text(address), shown}));
}

Result<size_t> models_catalog_store_models(const std::filesystem::path& config_dir, std::string_view address,
                                           std::vector<CatalogModelRow> rows, uint64_t updated)
{
    state::FileLock lock = QUARNEL_TRY(models_catalog_load(config_dir, CATALOG_LIST_WAIT_SECONDS));
    // The models the person keeps stay, though the new list lacks them; the mark column counts
    // only when it has one entry per model.
    const std::vector<CatalogAccount> current = models_catalog_read_or_empty(config_dir);
    const auto section = std::find_if(current.begin(), current.end(),
                                      [&](const CatalogAccount& account) { return account.address == address; });
    if (section != current.end() && section->pinned.size() == section->models.size())
        for (size_t i = 0; i < section->models.size(); ++i) {
            const std::string& name = section->models[i];
            const bool listed = std::any_of(rows.begin(), rows.end(),
                                            [&](const CatalogModelRow& row) { return row.name == name; });
            if (section->pinned[i] == 0 || listed)
                continue;
            if (std::optional<CatalogModelRow> kept = catalog_model_entry(current, address, name))
                rows.push_back(std::move(*kept));
        }
    return models_catalog_save(config_dir, address, std::move(rows), updated);
}

void catalog_remember_result(const std::filesystem::path& config_dir, const state::AccountAddress& address,
                             std::vector<CatalogModelRow> rows, const CatalogTextSink& sink)
{
    const size_t received = rows.size();
    const size_t dated = size_t(std::count_if(rows.begin(), rows.end(), [](const CatalogModelRow& row) { return row.added != 0; }));
    auto kept = models_catalog_store_models(config_dir, state::account_address_text(address), std::move(rows), notes_now_seconds());
    if (!kept) {
        notes_write_line(sink, state::translate_filled("catalog not remembered: {}", {kept.error().message()}));
        return;
    }
    notes_write_line(sink, state::translate_filled("remembered for the /model list: {} of {}",
                                      {std::to_string(*kept), std::to_string(received)}));
    if (dated > 0)
        notes_write_line(sink, state::translate_filled("dates on {} of {}: new ones on top",
                                          {std::to_string(dated), std::to_string(received)}));
    else
        notes_write_line(sink, std::string(state::translate_ui_text("the server named no dates: the order is its own")));
}

std::vector<CatalogModelRow> meta_catalog_fallback_note(const state::EnvSource& env, const CatalogTextSink& sink,
                                                        MetaCatalogCause cause)
{
    const std::string_view note = cause == MetaCatalogCause::RequestFailed ? TEXT_META_FAILED : TEXT_META_DEFAULT;
    notes_write_line(sink, std::string(state::translate_ui_text(note)));
    return muse_catalog_rows(env);
}

void alibaba_accesskey_offer(std::string_view provider, const state::AccountAddress& address, const AuthStore& store,
                             const AccessKeyOfferFacts& facts, const state::EnvSource& env, const AccessKeyConsole& console)
{
    if (!facts.may_ask || !facts.credential_value_absent || auth_find_access_key(store, address))
        return;
    if (provider != "alibaba" && provider != "alibaba-plan")
        return;
    if (env_trimmed(env, "ALIBABA_CLOUD_ACCESS_KEY_ID") && env_trimmed(env, "ALIBABA_CLOUD_ACCESS_KEY_SECRET"))
        return;
    if (!console.prompt)
        return;
    const std::optional<AccessKeyPair> pair = console.prompt();
    if (pair && console.save)
        console.save(address, *pair);
}

} // namespace quarnel::accounts
