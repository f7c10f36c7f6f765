// accounts/claude/claude_models.h: a claude-code account's model list as claude reports it: the
// list rule, the per-account cache file in claude-models under the configuration directory, and
// the process-wide table of lists by directory and account that the file fills; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "accounts/catalog/builtin/claude_catalog.h"
#include "accounts/catalog/builtin/fetched_catalog.h"
#include "ai/capability/record.h"
#include "platform/error.h"

namespace quarnel::accounts {

inline constexpr size_t CLAUDE_MODELS_MAX_BYTES = 262144;
inline constexpr size_t CLAUDE_MODELS_MAX_COUNT = 128;

using ClaudeModelsShared = std::shared_ptr<const std::vector<ClaudeModelInfo>>;

// The `models` value of an initialize answer: every element an object with string `value`
// (1-256 bytes, no white space, not "-" first, unique), `displayName` and `description` (at most
// 1024 bytes); no control characters; at most 128 models. One bad element rejects the list.
std::optional<std::vector<ClaudeModelInfo>> claude_model_list_parse(std::string_view models);

// claude-models/HEX(account).json; none for an address whose provider is not claude-code.
std::optional<std::filesystem::path> claude_models_file_path(const std::filesystem::path& dir, std::string_view account);
// The file's list; none for any fault.
std::optional<std::vector<ClaudeModelInfo>> claude_models_file_read(const std::filesystem::path& dir,
                                                                    std::string_view account);
Result<void> claude_models_file_write(const std::filesystem::path& dir, std::string_view account,
                                      const std::vector<ClaudeModelInfo>& models);

// The cache entry of the pair: none when there is no entry, else the list it holds (or none).
// Directories are compared component by component.
std::optional<ClaudeModelsShared> claude_models_cache_lookup(const std::filesystem::path& dir, std::string_view account);
// The entry of the pair: missing, still being read from its file, or settled with its list or none.
struct ClaudeModelsEntryView {
    enum class State : uint8_t { Missing, Reading, Settled };
    State state = State::Missing;
    ClaudeModelsShared models;
};
ClaudeModelsEntryView claude_models_cache_entry(const std::filesystem::path& dir, std::string_view account);
// Replaces the entry's list (none: the account has none) and settles it.
void claude_models_cache_put(const std::filesystem::path& dir, std::string_view account, ClaudeModelsShared models);
// A reader of the file appends an unsettled entry without a list: false when the pair has an entry
// already. Its result then settles only an entry still unsettled and without a list, and a reader
// that could not start takes back the entry it added.
bool claude_models_cache_read_begin(const std::filesystem::path& dir, std::string_view account);
void claude_models_cache_read_end(const std::filesystem::path& dir, std::string_view account,
                                  std::optional<std::vector<ClaudeModelInfo>> models);
void claude_models_cache_read_take_back(const std::filesystem::path& dir, std::string_view account);

// What a session keeps of its record: the record's capability scope with the record's sequence and
// change count when it was copied; current while the record still has both.
struct ClaudeScopeStamp {
    ai::capability::CapabilityScope scope;
    uint64_t sequence = 0;
    uint64_t changes = 0;
    bool operator==(const ClaudeScopeStamp&) const = default;
};

// The live sessions' initialize answers, newest last. Records a session whose answer carries a
// model list, or whose session has a capability scope (puts the list into the table for
// `config_dir` and writes its file on a thread of its own when it is still current); the record's
// sequence, or 0 when none was made.
uint64_t claude_session_registry_record(std::string_view account, std::string_view answer,
                                        const std::optional<std::filesystem::path>& config_dir,
                                        const std::optional<ai::capability::CapabilityScope>& scope = std::nullopt);
void claude_session_registry_remove(uint64_t sequence);
// Brings the record's capability scope up to date (a change drops its usage text): the stamp of
// the scope it holds now, or none without a record or a scope.
std::optional<ClaudeScopeStamp> claude_registry_scope_sync(uint64_t sequence,
                                                           const std::optional<ai::capability::CapabilityScope>& scope);
// Keeps a result line's modelUsage text in the record while the session's stamp is current (no
// stamp: only while the record has no scope).
void claude_session_registry_offer_usage(uint64_t sequence, const std::optional<ClaudeScopeStamp>& stamp,
                                         std::string_view usage);
// The newest record of the account as the catalog reads it: its list, answer and usage text.
std::optional<ClaudeLiveEntry> claude_session_registry_live(std::string_view account);
// The list of the account's newest record; none without a record or when it has no list.
std::optional<ClaudeModelsShared> claude_models_cache_get(std::string_view account);
// Writes the file only while the table's entry still holds that very list.
Result<void> claude_models_cache_write_if_current(const std::filesystem::path& dir, std::string_view account,
                                                  const ClaudeModelsShared& models);
// Brings the newest session list of the account into the table and its file: false when no
// session has one.
Result<bool> claude_models_refresh_from_sessions(const std::filesystem::path& dir, std::string_view account);

// Keeps a freshly verified list (file and table), or forgets the account's list and file.
void claude_models_store(const std::optional<std::filesystem::path>& dir, std::string_view account,
                         const std::optional<std::vector<ClaudeModelInfo>>& models);

} // namespace quarnel::accounts
