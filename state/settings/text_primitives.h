// state/settings/text_primitives.h: the line appenders every written settings.toml line is
// made by, and the checks a per-model or per-account entry passes before it is stored or
// written; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::state {

// KEY = "VALUE" and LF, the value byte for byte. Only for values that hold no '"', no '\'
// and no line break (words, checked names, numbers).
void toml_write_quoted(std::string& out, std::string_view key, std::string_view value);
// KEY = VALUE as a string the reader takes back to the same text: "..." when it holds no
// '"' and no '\', else '...' when it holds no apostrophe, else "..." with \\ and \" escapes.
void toml_write_string(std::string& out, std::string_view key, std::string_view value);
// KEY = ["a", "b"] of the items that pass settings_model_ref_ok; nothing when none does.
void toml_write_ref_list(std::string& out, std::string_view key, std::span<const std::string> items);
// Nothing when unset; else "off", "Nh", "Nm" or "Ns" through toml_write_quoted.
void toml_write_duration(std::string& out, std::string_view key, std::optional<uint32_t> seconds);
// KEY = 123 and LF, plain decimal, unquoted.
void toml_write_number(std::string& out, std::string_view key, uint64_t value);

// A model name as the key of [efforts], [windows], [output] or [tiers]: not empty, none of
// " , = @ \ and no white space or control character.
bool settings_model_key_ok(std::string_view model);
// An item of a model list or a single model value: none of " , = [ \ ] and a reference that
// the model-reference reader takes (MODEL, MODEL@ACCOUNT or @ACCOUNT).
bool settings_model_ref_ok(std::string_view reference);
// An account address as the key of a [names] entry: not empty, none of " , = [ \ ] # @ and
// no blank (other white space is not judged here).
bool settings_account_key_ok(std::string_view account);
// A person's own name of an account: at most 32 characters, no '"', no '\', no control
// character. The empty name passes.
bool settings_account_name_ok(std::string_view name);

} // namespace quarnel::state
