// accounts/catalog/native/antigravity.h: the Antigravity model catalog in its JSON forms (a map
// keyed by model id, or lists of models and experiences) read for one requested model;
// pure functions, any thread. The plain-text listing is read by the catalog entry (reader.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "accounts/catalog/native/json_members.h"
#include "accounts/catalog/native/result.h"
#include "platform/error.h"

namespace quarnel::accounts {

inline constexpr size_t ANTIGRAVITY_MODELS_MAX = 1024;

// Reads the requested model (`result.scope.model`) into `result`; answers whether it was found.
Result<bool> antigravity_catalog_read(std::string_view requested, std::string_view document,
                                      NativeCatalogResult& result);

// True when the object names the requested model (or one of its effort variants in a list).
bool antigravity_model_refers_to(const JsonMemberList& object, std::string_view requested);
// The default thinking suffix of an object as an effort word.
Result<std::optional<std::string>> antigravity_default_suffix_read(const JsonMemberList& object);
// The id of a list-form model: "Antigravity model has no id", "invalid Antigravity model id".
Result<std::string> antigravity_model_id_read(const JsonMemberList& model);

struct AntigravityLimits {
    std::optional<uint64_t> context;
    std::optional<uint64_t> output;
};
Result<AntigravityLimits> antigravity_list_limits_read(const JsonMemberList& model);
// "LOW" ... "EXTRA_HIGH", "MINIMAL" as effort words; anything else none.
std::optional<std::string> antigravity_thinking_level_word(std::string_view name);
// The default when it is one of the options.
std::optional<std::string> effort_default_if_declared(const std::optional<std::string>& word,
                                                      const CapabilityVocabulary& options);

// The effort word after the last "-" of an id ("low", "medium", "high", "xhigh", "max") and
// the part before it.
struct EffortSuffix {
    std::string_view base;
    std::string_view word;
};
std::optional<EffortSuffix> antigravity_effort_suffix(std::string_view id);

} // namespace quarnel::accounts
