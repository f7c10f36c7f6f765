// accounts/web/image_provider_set.cpp: gathering the usable image back ends and their listing.
#include "accounts/web/image_provider_set.h"

#include "accounts/image/image_providers.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "text/ascii.h"
#include "text/white_space.h"

#include <algorithm>

namespace quarnel::accounts {

namespace {

using state::ImageProviderKind;

// Builds the priority-ordered set of image back ends that have a key, and prints it. Loading reads
// the stored accounts and hands them to the collecting step, which fills one set in passes: the
// listed accounts, then the built-in providers in enum order, then the custom accounts sorted by
// text. The order matters, since a push drops a candidate whose name is already present: an
// account first added as automatic stays automatic when a later pass offers it as explicit only.
// The helpers reach the set through this struct of references, which must not outlive the
// collecting call.
struct Gathering {
    ImageProviderSet& set;
    std::span<const AuthEntry> entries;
    const state::EnvSource& env;
};

// Gives a pointer into the span, good only while the entries behind it live; when several keys
// match, the first stored entry wins.
const AuthEntry* entry_of(std::span<const AuthEntry> entries, const state::AccountAddress& address)
{
    for (const AuthEntry& entry : entries)
        if (state::provider_ref_matches(address, entry.key))
            return &entry;
    return nullptr;
}

// Absent both for an entry with another sort of credential and for an API key that is blank once
// trimmed; the callers treat the two alike and name the account as skipped.
std::optional<std::string> usable_key(const AuthEntry& entry)
{
    const ApiKeyCredential* api = entry.api_key();
    if (!api)
        return std::nullopt;
    const std::string_view key = text::trim_unicode_white_space(api->key);
    if (key.empty())
        return std::nullopt;
    return std::string(key);
}

std::optional<std::string> base_of(const AuthEntry& entry)
{
    const std::string_view base = text::trim_unicode_white_space(entry.base);
    if (base.empty())
        return std::nullopt;
    return std::string(base);
}

// A model listed with the account goes before `image_model`, and the provider's default comes
// last.
std::string model_by_rule(const ImageProviderSet& set, const std::optional<std::string>& listed, ImageProviderKind kind)
{
    const std::optional<std::string>& chosen = listed ? listed : set.model_override;
    if (chosen) {
        const std::string_view trimmed = text::trim_unicode_white_space(*chosen);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return std::string(image_provider_row(kind).default_model);
}

// The lookup takes a whole store, so the entries are copied into a temporary one. A failed lookup
// counts as no accounts.
std::vector<state::AccountAddress> accounts_of(std::span<const AuthEntry> entries, std::string_view provider)
{
    AuthStore store;
    store.entries.assign(entries.begin(), entries.end());
    Result<std::vector<state::AccountAddress>> found = auth_find_entries(store, provider);
    return found ? std::move(*found) : std::vector<state::AccountAddress>();
}

// Stored accounts go before the environment: the key variable is read only when no account of this
// provider had a usable key. With two accounts, one keyed and one not, the first becomes a
// candidate, the second is named as skipped, and the variable is left unread.
void add_dialect(Gathering& g, ImageProviderKind kind, const std::optional<std::string>& listed, bool explicit_only)
{
    const ImageProviderRow& row = image_provider_row(kind);
    bool gave = false;
    for (const state::AccountAddress& address : accounts_of(g.entries, row.name)) {
        const std::string text = state::account_address_text(address);
        const AuthEntry* entry = entry_of(g.entries, address);
        if (!entry)
            continue;
        std::optional<std::string> key = usable_key(*entry);
        if (!key) {
            image_skipped_push(g.set, text);
            continue;
        }
        image_candidate_push(g.set, {text, model_by_rule(g.set, listed, kind), text, std::move(*key), base_of(*entry),
                                     explicit_only, kind});
        // Set even when the push dropped a duplicate. Otherwise a second pass over the same
        // provider would add the environment key beside an account already in the set.
        gave = true;
    }
    if (gave)
        return;
    const std::optional<std::string> value = g.env.var(row.key_variable);
    if (!value)
        return;
    const std::string_view key = text::trim_unicode_white_space(*value);
    if (key.empty())
        return;
    image_candidate_push(g.set, {std::string(row.name), model_by_rule(g.set, listed, kind), std::string(row.name) + "/env",
                                 std::string(key), std::nullopt, explicit_only, kind});
}

void add_account(Gathering& g, const state::AccountAddress& address, const std::optional<std::string>& listed)
{
    const std::string text = state::account_address_text(address);
    const ImageProviderKind kind = image_dialect_for_account(text);
    // A built-in provider named without an alias stands for all its accounts and its key variable.
    // An address with an alias, or one of no known provider, means a single stored entry.
    if (!address.alias && kind != ImageProviderKind::Custom) {
        add_dialect(g, kind, listed, false);
        return;
    }
    const AuthEntry* entry = entry_of(g.entries, address);
    if (!entry)
        return;
    std::optional<std::string> key = usable_key(*entry);
    if (!key) {
        image_skipped_push(g.set, text);
        return;
    }
    std::optional<std::string> base = base_of(*entry);
    // A known dialect may go without a base, a custom one may not. The account is left out without
    // a word, because the skipped list is kept for missing keys.
    if (!base && kind == ImageProviderKind::Custom)
        return;
    image_candidate_push(g.set, {text, model_by_rule(g.set, listed, kind), text, std::move(*key), std::move(base), false, kind});
}

// Counts bytes, not columns, and never cuts: at width 24 a 10-byte name gets 14 spaces and a
// 30-byte name gets none.
std::string padded(std::string_view text, size_t width)
{
    std::string out(text);
    if (out.size() < width)
        out.append(width - out.size(), ' ');
    return out;
}

} // namespace

// None does not get past this point, so callers have only Custom to test for an account of no
// known provider.
ImageProviderKind image_dialect_for_account(std::string_view account)
{
    const ImageProviderKind kind = state::image_provider_of_model(account);
    return kind == ImageProviderKind::None ? ImageProviderKind::Custom : kind;
}

void image_candidate_push(ImageProviderSet& set, ImageProviderCandidate candidate)
{
    for (const ImageProviderCandidate& present : set.candidates)
        if (text::ascii_equal_nocase(present.name, candidate.name))
            return;
    set.candidates.push_back(std::move(candidate));
}

// One account can turn up in several passes, and this check keeps it from being listed twice.
// Letter case counts here, unlike with candidate names.
void image_skipped_push(ImageProviderSet& set, std::string_view account)
{
    if (std::find(set.skipped.begin(), set.skipped.end(), account) == set.skipped.end())
        set.skipped.emplace_back(account);
}

ImageProviderSet image_providers_collect(const state::EnvSource& env, std::span<const AuthEntry> entries,
                                         const state::ImageProviders& image, const std::optional<std::string>& image_model)
{
    ImageProviderSet set;
    // Must come before the passes, since they read the override from the set when they pick a
    // model.
    if (image_model) {
        const std::string_view trimmed = text::trim_unicode_white_space(*image_model);
        if (!trimmed.empty())
            set.model_override = std::string(trimmed);
    }
    // Returns a fresh set, so the override taken above is dropped too.
    if (image.kind == state::ListChoiceKind::Off)
        return ImageProviderSet{};
    Gathering g{set, entries, env};
    const bool listed = image.kind == state::ListChoiceKind::List;
    if (listed) {
        for (const std::string& item : image.items) {
            const std::string_view trimmed = text::trim_unicode_white_space(item);
            std::string_view rest = trimmed;
            // The `@` is removed for the account reading only; the model reference below sees the
            // item with it. An item that parses as an account is not tried as a model, and one
            // that names no account either way is passed over.
            if (rest.starts_with('@'))
                rest.remove_prefix(1);
            if (Result<state::AccountAddress> address = state::account_address_parse(rest)) {
                add_account(g, *address, std::nullopt);
                continue;
            }
            Result<state::ModelRef> ref = state::model_ref_parse(trimmed);
            if (ref && ref->account)
                add_account(g, *ref->account, ref->model);
        }
    }
    // Casts the counter to the enum, so the values from 0 to Replicate must stay contiguous and
    // each needs a row. Their numeric order is also the priority among providers that were not
    // listed.
    for (size_t kind = 0; kind <= size_t(ImageProviderKind::Replicate); ++kind)
        add_dialect(g, ImageProviderKind(kind), std::nullopt, listed);
    std::vector<state::AccountAddress> customs = accounts_of(entries, "custom");
    // Makes the priority among custom accounts independent of the order in which they are stored.
    std::stable_sort(customs.begin(), customs.end(), [](const state::AccountAddress& a, const state::AccountAddress& b) {
        return state::account_address_text(a) < state::account_address_text(b);
    });
    for (const state::AccountAddress& address : customs) {
        const std::string text = state::account_address_text(address);
        const AuthEntry* entry = entry_of(entries, address);
        if (!entry)
            continue;
        std::optional<std::string> key = usable_key(*entry);
        if (!key) {
            image_skipped_push(set, text);
            continue;
        }
        const ImageProviderKind kind = image_dialect_for_account(text);
        std::optional<std::string> base = base_of(*entry);
        if (!base && kind == ImageProviderKind::Custom)
            continue;
        // The explicit-only flag follows the dialect here, not the list: an account of the Custom
        // dialect has to be named even when nothing is listed, unless the list pass added it
        // first.
        image_candidate_push(set, {text, model_by_rule(set, std::nullopt, kind), text, std::move(*key), std::move(base),
                                   kind == ImageProviderKind::Custom, kind});
    }
    return set;
}

ImageProviderSet image_providers_load(const state::EnvSource& env, const state::ImageProviders& image,
                                      const std::optional<std::string>& image_model)
{
    // Tested here as well as in the collecting step, so that the stored accounts are not loaded
    // when images are off.
    if (image.kind == state::ListChoiceKind::Off)
        return ImageProviderSet{};
    const std::optional<AuthStore> store = auth_load_from_env(env);
    // The span looks into `store`, which lives until the return; the set keeps its own copies of
    // the strings and may outlive it.
    const std::span<const AuthEntry> entries = store ? std::span<const AuthEntry>(store->entries) : std::span<const AuthEntry>();
    return image_providers_collect(env, entries, image, image_model);
}

std::string image_providers_list_text(const ImageProviderSet& set)
{
    const bool russian = state::lang_translates_now();
    if (set.candidates.empty())
        return russian ? "Нет настроенных API-ключей для генерации картинок." : "No API-key image providers configured.";
    std::string out = russian ? "Настроенные провайдеры картинок (--provider <имя> --model <id>):"
                              : "Configured image providers (--provider <name> --model <id>):";
    // Printed in priority order, so the first line marked auto is the candidate a run takes when
    // no provider is named.
    for (const ImageProviderCandidate& candidate : set.candidates) {
        const std::string_view mode = !candidate.explicit_only ? "auto" : russian ? "только явно" : "explicit only";
        out += "\n  " + padded(candidate.name, 24) + " dialect=" + padded(image_provider_row(candidate.dialect).name, 14)
               + " default=" + candidate.model + " (" + std::string(mode) + ")";
    }
    if (!set.skipped.empty()) {
        out += russian ? "\nПропущены OAuth-аккаунты (нужен API-ключ): " : "\nSkipped OAuth-only accounts (need API key): ";
        for (size_t i = 0; i < set.skipped.size(); ++i)
            out += (i ? ", " : "") + set.skipped[i];
    }
    return out;
}

} // namespace quarnel::accounts
