// accounts/web/image_provider_set.h: the image back ends a session or an image command may use, in
// priority order, with the accounts skipped for want of an API key; plain values, any thread.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "state/settings/settings.h"
#include "state/settings/image_providers.h"
#include "platform/error.h"

namespace quarnel::accounts {

// One usable image back end: where its key came from and what it generates with.
struct ImageProviderCandidate {
    std::string name;    // what `--provider` is compared with: a dialect name or an account text
    std::string model;   // never empty
    std::string account; // the account text, or NAME/env for a key from the environment
    std::string key;     // trimmed, never empty
    std::optional<std::string> base;
    bool explicit_only = false; // chosen only when named, or when every candidate is
    state::ImageProviderKind dialect = state::ImageProviderKind::Custom;
    bool operator==(const ImageProviderCandidate&) const = default;
};

struct ImageProviderSet {
    std::vector<ImageProviderCandidate> candidates;
    std::vector<std::string> skipped; // accounts that matched without a usable API key
    std::optional<std::string> model_override; // `image_model`, trimmed, absent when blank
    bool operator==(const ImageProviderSet&) const = default;
};

// The image provider of an account text: the provider part when it names a built-in provider
// ("google/work"), after "custom/" the provider the rest names ("custom/openrouter"); else custom.
state::ImageProviderKind image_dialect_for_account(std::string_view account);

// The set from the `image` and `image_model` settings, the stored accounts and the key
// variables of `env`. With `image` off the set is empty and nothing is read. Listed accounts
// come first; every other candidate is then explicit only, except custom accounts of a known
// provider. Never fails: what cannot be used is left out or named as skipped.
ImageProviderSet image_providers_collect(const state::EnvSource& env, std::span<const AuthEntry> entries,
                                         const state::ImageProviders& image,
                                         const std::optional<std::string>& image_model);

// The same over auth.json of the configuration directory `env` names; a missing or unreadable
// file counts as no accounts.
ImageProviderSet image_providers_load(const state::EnvSource& env, const state::ImageProviders& image,
                                      const std::optional<std::string>& image_model);

// Appends the candidate unless one of the same name (ASCII case ignored) is there already.
void image_candidate_push(ImageProviderSet& set, ImageProviderCandidate candidate);
// Appends the account text unless it is there already.
void image_skipped_push(ImageProviderSet& set, std::string_view account);

// The text of `image --list`: the candidates with their provider, model and mode, then the
// skipped accounts; in Russian where the person's language is.
std::string image_providers_list_text(const ImageProviderSet& set);

} // namespace quarnel::accounts
