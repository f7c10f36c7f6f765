// accounts/catalog/fetch/catalog_notes.h: the lines that finish a catalog refresh (the report line,
// the storing of a fetched list with its result lines, the Meta fallback note) and the offer to
// store an Alibaba AccessKey pair. Any thread; the file edits take models.toml's lock.
#pragma once

#include "state/models/account_address.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

// Where the catalog code writes what it tells the person: one whole line per call, its line
// feed included, already in the person's language. The callers of this module ignore a failed
// write; a sink that must report one keeps it itself.
using CatalogTextSink = std::function<Result<void>(std::string_view line)>;

// Writes "catalog {address}: {text}".
void catalog_report_line(const CatalogTextSink& sink, const state::AccountAddress& address, std::string_view text);

// Stores the rows as the account's list in models.toml of `config_dir` (its lock waits 10
// seconds) and writes how many were kept and whether the server dated them. A failed save is
// only a line; the file then stays as it was.
void catalog_remember_result(const std::filesystem::path& config_dir, const state::AccountAddress& address,
                             std::vector<CatalogModelRow> rows, const CatalogTextSink& sink);

// Loads models.toml under its lock, saves the rows as the section of `address` with `updated`
// (keeping the models the old section marks as kept that the rows lack) and answers how many
// models the section holds afterwards.
Result<size_t> models_catalog_store_models(const std::filesystem::path& config_dir, std::string_view address,
                                           std::vector<CatalogModelRow> rows, uint64_t updated);

// Which Meta note to write: the API catalog request failed, or none was made.
enum class MetaCatalogCause : uint8_t { RequestFailed, DefaultCatalog };
// The list of a `meta` account whose catalog cannot come from the API: writes the note that says
// why, and gives the local Muse rows (the built-in Muse rows when no local file gives any).
std::vector<CatalogModelRow> meta_catalog_fallback_note(const state::EnvSource& env, const CatalogTextSink& sink,
                                                        MetaCatalogCause cause);

// What the auth command knows when it offers to store an AccessKey pair.
struct AccessKeyOfferFacts {
    bool may_ask = false;             // the command may ask questions at the console
    bool credential_value_absent = false; // the value of the working credential that gates the offer
};

// The console side of the offer, installed by the command: asks for the pair (none: skipped or
// failed; it says so itself) and stores it, writing its own confirmation or failure line.
struct AccessKeyConsole {
    std::function<std::optional<AccessKeyPair>()> prompt;
    std::function<void(const state::AccountAddress&, const AccessKeyPair&)> save;
};

// For "alibaba" and "alibaba-plan" accounts without a stored pair: when the environment holds
// no pair (ALIBABA_CLOUD_ACCESS_KEY_ID and ..._SECRET, trimmed, both non-empty), asks for one.
void alibaba_accesskey_offer(std::string_view provider, const state::AccountAddress& address, const AuthStore& store,
                             const AccessKeyOfferFacts& facts, const state::EnvSource& env, const AccessKeyConsole& console);

} // namespace quarnel::accounts
