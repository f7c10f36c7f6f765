// accounts/credentials/describe_account.cpp: account descriptions: rows in their fixed order, then
// context, prices and images from the catalog, then the per-model notes.
#include "accounts/credentials/describe_account.h"

#include <algorithm>

#include "accounts/catalog/builtin/documented_tables.h"
#include "accounts/catalog/lookups.h"
#include "state/models/model_ref.h"
#include "accounts/credentials/account_views.h"
#include "accounts/credentials/describe_serving_row.h"
#include "accounts/credentials/describe_texts.h"
#include "accounts/credentials/env_getter.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "state/zone/local_date.h"
#include "text/ascii.h"

namespace quarnel::accounts {
namespace {

constexpr uint64_t SECONDS_PER_DAY = 86400;
// The number is a position in the table behind web_service_index: 0 to 4 (xai, openai, google,
// openrouter, perplexity) go on to a full description, while firecrawl at 5 and the services after
// it get only a note. Renumbering that table must keep this boundary.
constexpr size_t FIRST_WEB_ONLY_SERVICE = 5;

// Shown as they stand, whatever the UI language.
constexpr std::string_view WEB_ONLY_NOTE = "Web-only account: configure the search chain in Session preferences";
constexpr std::string_view LINEAR_NOTE = "Linear account: the workspace's issues; no chat models";

// With strip_effort, names that differ only in their effort suffix become the same text, so
// RowList keeps one row for them. account_describe asks for it on antigravity accounts alone.
std::string model_base_name(std::string_view name, bool strip_effort)
{
    return std::string(strip_effort ? ai::model_split_effort_suffix(name).base : name);
}

// Keeps rows in the order added and lets the first row of a name win, so the order of the steps in
// account_describe decides which tag a model carries.
class RowList {
public:
    // The pointer leads into the vector, so it holds only until the next add, which may move the
    // rows. Null when the name is absent.
    AccountModelRow* find(std::string_view name)
    {
        auto found = std::find_if(m_rows.begin(), m_rows.end(), [&](const AccountModelRow& row) { return row.name == name; });
        return found == m_rows.end() ? nullptr : &*found;
    }
    // Adds the row unless one of that name is there; gives whether it was added.
    bool add(AccountModelRow row)
    {
        if (find(row.name))
            return false;
        m_rows.push_back(std::move(row));
        return true;
    }
    // Hands out the vector itself: account_describe edits the rows in place and finally moves them
    // out.
    std::vector<AccountModelRow>& rows() { return m_rows; }

private:
    std::vector<AccountModelRow> m_rows;
};

// The catalog's facts about one row: context, extra value, price and image tag.
void row_apply_catalog(AccountModelRow& row, const std::optional<CatalogModelRow>& entry)
{
    if (!entry)
        return;
    // A value already carried in from the caller's extra models wins over the catalog's.
    if (row.extra_value == 0)
        row.extra_value = entry->room;
    // A known catalog window replaces whatever context the row had; zero leaves it alone. A window
    // of 200000 with a widest of 1000000 gives "200k/1M"; equal figures give just the one.
    if (entry->windows != 0) {
        row.context = entry->windows < entry->widest
                          ? token_count_short(entry->windows) + "/" + token_count_short(entry->widest)
                          : token_count_short(entry->windows);
    }
    // One known figure is enough for a price: input 0 with output 1500000 reads "$0/$1.5". Both
    // zero means the price is unknown and the field stays empty.
    if (entry->input != 0 || entry->output != 0)
        row.price = money_text(entry->input) + "/" + money_text(entry->output);
    if (entry->images)
        row.tag = row.tag.empty() ? std::string("images") : row.tag + " · images";
}

std::string build_note(const ProviderSpec* provider, std::string_view model)
{
    if (!provider)
        return state::ui_text("This build: provider support unknown");
    // Flags 0 leave the choice to the model text alone, so an openrouter account can give
    // different notes for different models.
    const ProviderSpec& serving = option_picker_spec_for_model(*provider, model, 0);
    // The name is asked before the wire family, so this row keeps its own line whichever family it
    // has.
    if (serving.name == "agy-cli")
        return state::ui_text("This build: external Antigravity CLI (`agy`) executes tools under its own permissions");
    switch (serving.wire_family) {
    case WIRE_OPTION_PICKER:
        return state::ui_text("This build: permission checker only, not a working model");
    case WIRE_CURSOR:
        return state::ui_text("This build: turns and tools over Cursor's Run; no attachments, effort levels or output limit");
    default:
        return state::ui_text("This build: conversational tools supported by the adapter");
    }
}

// Fills the five lines in the order ModelNotes promises, putting an "unknown" or "not verified"
// text where the catalog has no figure, so no line is left out.
ModelNotes model_notes(const ProviderSpec* provider, const AccountModelRow& row,
                       const std::optional<CatalogModelRow>& entry)
{
    ModelNotes notes;
    notes.model = row.name;
    notes.lines[0] = build_note(provider, row.name);
    // A window of 200000 with a widest of 1000000 takes the last branch, which spells both counts
    // out and suggests "/context window 1m", the short count in lower case.
    if (!entry || entry->windows == 0)
        notes.lines[1] = state::ui_text("Context: unknown");
    else if (entry->windows >= entry->widest)
        notes.lines[1] = state::translate_filled("Context: {} tokens (provider catalog)", {std::to_string(entry->windows)});
    else
        notes.lines[1] = state::translate_filled("Context: {} tokens, up to {} — /context window {} (provider catalog)",
                                          {std::to_string(entry->windows), std::to_string(entry->widest),
                                           text::ascii_lower(token_count_short(entry->widest))});
    notes.lines[2] = state::ui_text("Account access: unverified; a catalog entry is not an entitlement");
    notes.lines[3] = entry && entry->images ? state::ui_text("Images: taken in (provider catalog); reasoning not verified")
                                            : state::ui_text("Model-specific tools, images and reasoning: not verified");
    if (!entry || (entry->input == 0 && entry->output == 0))
        notes.lines[4] = state::ui_text("Price: unknown; a subscription does not imply unlimited use");
    else
        notes.lines[4] = state::translate_filled("Price: {} read · {} written per million tokens (provider catalog)",
                                          {money_text(entry->input), money_text(entry->output)});
    return notes;
}

// Matches the whole address with no fallback to the provider part, so pinned models of one alias
// don't show up under another. The pointer leads into catalogs; null when no section matches.
const CatalogAccount* exact_section(const std::vector<CatalogAccount>& catalogs, std::string_view address)
{
    for (const CatalogAccount& section : catalogs)
        if (section.address == address)
            return &section;
    return nullptr;
}

} // namespace

// Collects rows from five sources in a fixed order, then makes a second pass for context, price
// and notes. The passes are separate because later sources can still change a row that an earlier
// one added.
AccountDescription account_describe(const AuthStore& store, const std::vector<CatalogAccount>& catalogs,
                                    const AccountDescribeRequest& request, uint64_t now_s, ModelNotesWanted wanted)
{
    AccountDescription description;
    description.marker = request.marker;
    const Result<state::AccountAddress> parsed = state::account_address_parse(request.account);
    if (!parsed)
        return description;
    const state::AccountAddress& address = *parsed;
    const std::string address_text = state::account_address_text(address);

    const size_t web_index = web_service_index(address.provider);
    // The upper bound matters: web_service_index gives WEB_SERVICE_COUNT for a name that is no web
    // service, and such providers must go on to the full description.
    if (web_index >= FIRST_WEB_ONLY_SERVICE && web_index < WEB_SERVICE_COUNT) {
        description.source_note = std::string(WEB_ONLY_NOTE);
        return description;
    }
    if (address.provider == "linear") {
        description.source_note = std::string(LINEAR_NOTE);
        return description;
    }

    // The catalog section: the exact address, else the provider part.
    const CatalogAccount* section = catalog_account_section(catalogs, address_text);
    // Copies rather than references, because the list may be cleared below while the section
    // itself stays as given.
    std::vector<std::string> catalog_models;
    std::vector<uint64_t> catalog_dates;
    if (section) {
        catalog_models = section->models;
        if (catalog_column_valid(*section, section->added))
            catalog_dates = section->added;
    }
    if (const std::optional<uint64_t> taken = catalog_account_updated(catalogs, address_text)) {
        description.catalog_dated = true;
        // The comparison keeps the unsigned subtraction from wrapping when the catalog's time lies
        // ahead. An age of 90000 seconds gives 1 whole day.
        description.catalog_age_days = now_s > *taken ? (now_s - *taken) / SECONDS_PER_DAY : 0;
    }

    const bool antigravity = address.provider == "antigravity";
    // Clearing drops only the rows of step 3. Recent, default, extra and pinned models still
    // appear, and the second pass still looks up catalog facts for them.
    if (address.provider == "codex" || address.provider == "claude-code") {
        catalog_models.clear();
        description.subscription_models = true;
    }
    // clef has no name of its own in these lookups: its provider row and documented windows are
    // those of cloudflare.
    const std::string_view provider_name =
        address.provider == "clef" ? std::string_view("cloudflare") : std::string_view(address.provider);
    const ProviderSpec* provider = provider_find(provider_name);

    RowList rows;
    // 1. The models used lately with this account.
    for (const AuthEntry& entry : store.entries) {
        if (!state::provider_ref_matches(address, entry.key))
            continue;
        for (const std::string& model : entry.models)
            rows.add({model_base_name(model, antigravity), "recent", "", "", 0, false});
        // Only the first entry that matches the address counts, even if its model list is empty.
        break;
    }
    // 2. The provider's default model.
    if (provider && !provider->default_model.empty())
        rows.add({std::string(provider->default_model), "default", "", "", 0, true});
    // 3. The catalog, dated where the date column holds the model's time.
    for (size_t i = 0; i < catalog_models.size(); ++i) {
        std::string tag;
        // The dates are empty when the column was not valid, hence the bounds check. A missing or
        // zero date leaves the tag empty, which step 5 may later turn into "added".
        if (i < catalog_dates.size() && catalog_dates[i] != 0)
            state::format_date_short(tag, catalog_dates[i], now_s);
        rows.add({model_base_name(catalog_models[i], antigravity), std::move(tag), "", "", 0, false});
    }
    // 4. What the caller knows beyond both files.
    for (const ExtraModel& extra : request.extra_models) {
        // A model already listed keeps its tag and place; the caller's non-zero figures overwrite,
        // while zero means unknown and erases nothing.
        if (AccountModelRow* existing = rows.find(extra.name)) {
            if (extra.context != 0)
                existing->context = token_count_short(extra.context);
            if (extra.extra_value != 0)
                existing->extra_value = extra.extra_value;
            continue;
        }
        rows.add({extra.name, extra.label.empty() ? std::string("subscription") : extra.label,
                  extra.context != 0 ? token_count_short(extra.context) : std::string(), "", extra.extra_value, false});
    }
    // 5. Models the person added to this very account's list.
    if (const CatalogAccount* own = exact_section(catalogs, address_text);
        own && catalog_column_valid(*own, own->pinned)) {
        // pinned is read by the position in models, so the loop runs only after
        // catalog_column_valid has accepted that column.
        for (size_t i = 0; i < own->models.size(); ++i) {
            if (own->pinned[i] == 0)
                continue;
            const std::string name = model_base_name(own->models[i], antigravity);
            if (AccountModelRow* existing = rows.find(name)) {
                // Only an untagged row, such as an undated catalog model, becomes "added";
                // "recent", "default" or a date stays.
                if (existing->tag.empty())
                    existing->tag = "added";
            } else {
                rows.add({name, "added", "", "", 0, false});
            }
        }
    }

    for (AccountModelRow& row : rows.rows()) {
        // The documented window is a fallback for rows without a context. It is set before the
        // catalog is applied, so a known catalog window still replaces it.
        if (row.context.empty()) {
            const DocumentedWindow alias = documented_window_find(provider_name, row.name);
            if (alias.kind != DocumentedMatch::None && alias.row.value != 0)
                row.context = token_count_short(alias.row.value);
        }
        const std::optional<CatalogModelRow> entry = catalog_model_entry(catalogs, address_text, row.name);
        row_apply_catalog(row, entry);
        // Runs after the catalog so that a price found there wins over the ":free" ending.
        if (row.price.empty() && row.name.ends_with(":free"))
            row.price = "free";
        // Made inside the row loop, so notes[i] belongs to models[i].
        if (wanted == ModelNotesWanted::Yes)
            description.notes.push_back(model_notes(provider, row, entry));
    }
    // Empties the row list, so this has to follow the loop that fills in the rows and notes.
    description.models = std::move(rows.rows());
    description.source_note = account_source_note(store, address, now_s);
    return description;
}

} // namespace quarnel::accounts
