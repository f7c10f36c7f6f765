// core/credentials/auth_store.h: the program's credentials file auth.json as read for the
// account views; plain data and pure readers, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env_source.h"
#include "platform/error.h"

namespace quarnel::core {

struct AccessKeyPair {
    std::string id;
    std::string secret;
    bool operator==(const AccessKeyPair&) const = default;
};

// One account of auth.json: an API key or a set of sign-in tokens.
struct AuthEntry {
    enum class Kind : uint8_t { ApiKey, OAuth };

    std::string key; // PROVIDER or PROVIDER/ALIAS
    Kind kind = Kind::ApiKey;
    std::string api_key;       // ApiKey entries
    std::string access;        // OAuth entries
    uint64_t expires_ms = 0;   // OAuth entries; 0 unknown
    std::vector<std::string> models;
    std::string base;
    std::string api;
    std::optional<AccessKeyPair> access_key;
    bool interactions_store = false;

    // The provider part of the key.
    std::string_view provider() const { return std::string_view(key).substr(0, key.find('/')); }
    bool operator==(const AuthEntry&) const = default;
};

// The entries in file order. Members this reader does not need are skipped: the store is
// read-only here, never written back.
struct AuthStore {
    std::string path;
    std::vector<AuthEntry> entries;
    std::optional<std::string> use;
};

// Reads auth.json of a directory: a missing file gives an empty store; a malformed one
// the error "{path}: {message}". Entries named PROVIDER/env are dropped (that name stands
// for the environment's key), as are OAuth entries without an access token.
Result<AuthStore> auth_load(const std::string& directory);
// Parses the text of auth.json; path is used in error messages only.
Result<AuthStore> auth_parse(std::string_view text, std::string path);

// auth.json of the configuration directory; absent without a directory or a readable file.
std::optional<AuthStore> auth_load_from_env(const EnvSource& env);

// The entries that a provider name (all of its accounts) or PROVIDER/ALIAS (that account)
// names, in file order.
std::vector<const AuthEntry*> auth_find_entries(const AuthStore& store, std::string_view name);

} // namespace quarnel::core
