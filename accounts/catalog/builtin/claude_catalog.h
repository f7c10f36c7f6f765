// accounts/catalog/builtin/claude_catalog.h: the model catalog of a claude-code account, taken from a
// Claude Code session of this process or from a freshly started Claude Code asked to initialize,
// with the raw metadata kept as documents; and the version number read from a program's
// "--version" output. Blocking (a fresh start runs the program); any thread.
#pragma once

#include "state/models/account_address.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "state/env_source.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarnel::accounts {

inline constexpr std::string_view NOTE_CLAUDE_NO_MODEL_USAGE =
    "Claude modelUsage is unavailable until an ordinary response is received";
inline constexpr std::string_view NOTE_CLAUDE_LIVE_PREVIEW =
    "live Claude metadata is an account preview, not a connection-bound declaration";
// The model Claude Code is started with to ask for its catalog.
inline constexpr std::string_view CLAUDE_CATALOG_PROBE_MODEL = "claude-sonnet-5";

// What a live Claude Code session of this process recorded, shared with the bridge.
struct ClaudeLiveEntry {
    std::shared_ptr<const std::vector<ClaudeModelInfo>> models; // null: no model list
    std::shared_ptr<const std::string> metadata;                // the raw initialization metadata
    std::shared_ptr<const std::string> model_usage;             // null until an ordinary answer
};

// The answer of a freshly started Claude Code to `initialize`.
struct ClaudeInitAnswer {
    std::optional<std::vector<ClaudeModelInfo>> models;
    std::string raw; // the whole answer
};

// Why initialization gave no answer: kinds 0 to 2 concern the account, higher ones the process.
struct ClaudeInitFailure {
    uint8_t kind = 0;
    std::string text;
};

// What taking a live session's models answers: taken, no live session, or a message.
struct ClaudeLiveModelsTook {};
struct ClaudeLiveModelsNone {};
using ClaudeLiveModelsTaken = std::variant<ClaudeLiveModelsTook, ClaudeLiveModelsNone, std::string>;

// What the catalog needs of the Claude Code bridge; installed by the bridge at start-up.
struct ClaudeCatalogServices {
    // The first live session registered under the address text, read under the registry's lock.
    std::function<std::optional<ClaudeLiveEntry>(std::string_view key)> live_entry;
    // None when the account is known and usable, else the reason.
    std::function<std::optional<std::string>(const state::EnvSource&, const state::AccountAddress&)> account_describe;
    // Prepares Claude Code for the account with the model, sends `initialize`, waits and ends it.
    std::function<std::expected<ClaudeInitAnswer, ClaudeInitFailure>(const state::EnvSource&, const state::AccountAddress&,
                                                                      std::string_view model)>
        initialize;
    // False when the answering account is another one than the account's slot, or signed out.
    std::function<bool(const state::EnvSource&, const state::AccountAddress&, const ClaudeInitAnswer&)> account_matches;
    // The output of the account's Claude Code executable run with "--version" (at most 4,096
    // bytes, 5 seconds), or none when it could not be run.
    std::function<std::optional<std::string>(const state::EnvSource&, const state::AccountAddress&)> version_output;
    // Takes the models of the live session registered under the address text for the account
    // kept in the catalog home: took them, found no live session, or the message why not.
    std::function<ClaudeLiveModelsTaken(const std::filesystem::path& home, std::string_view key)> live_models_take;
    // Keeps the model list of a freshly started Claude Code for the account.
    std::function<void(const std::filesystem::path& home, const state::AccountAddress&, const std::vector<ClaudeModelInfo>&)>
        fresh_models_keep;
};
void claude_catalog_services_install(ClaudeCatalogServices services);

// The answer of the live path: a catalog, a failure, or no live session for the account.
struct ClaudeLiveNotFound {};
using ClaudeLiveAnswer = std::variant<FetchedCatalog, CatalogError, ClaudeLiveNotFound>;

ClaudeLiveAnswer claude_live_catalog(const CapabilityScope& scope, const state::AccountAddress& address);

// The bridge's answer; without the bridge no session of this process can be live.
ClaudeLiveModelsTaken claude_live_models_take(const std::filesystem::path& home, std::string_view key);
// Hands a freshly started Claude Code's models to the bridge; nothing without the bridge.
void claude_fresh_models_keep(const std::filesystem::path& home, const state::AccountAddress& address,
                              const std::vector<ClaudeModelInfo>& models);

// Adds a kind 7 or 8 document when the catalog's scope is `scope`, the provider is claude-code
// and the bytes fit; else "Claude metadata does not match the catalog scope" (English).
std::expected<void, std::string> claude_metadata_attach(FetchedCatalog& catalog, const CapabilityScope& scope,
                                                        CatalogDocumentKind kind, std::string_view bytes);

// Starts Claude Code for the account and makes the catalog of its answer. Errors are never
// unauthenticated.
std::expected<FetchedCatalog, CatalogError> claude_code_models_verify(const CapabilityScope& scope,
                                                                      const state::AccountAddress& address,
                                                                      const state::EnvSource& env);

// The first word of the text that is a version number (digits separated by dots, a leading "v"
// dropped, at most 32 bytes); none for text that is not UTF-8 or holds no such word.
std::optional<std::string> version_from_text(std::string_view bytes);

} // namespace quarnel::accounts
