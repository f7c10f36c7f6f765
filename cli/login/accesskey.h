// cli/login/accesskey.h: asking for an Alibaba Cloud AccessKey pair and keeping it beside the
// account's key in auth.json, for balance queries; the command's thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "session/oneshot/oneshot_printer.h"
#include "accounts/credentials/auth_store.h"

namespace quarnel::cli {

// The RAM console page where AccessKeys are made.
inline constexpr std::string_view ALIBABA_ACCESSKEY_PAGE = "https://ram.console.aliyun.com/manage/ak";

// A pair, nothing (skipped with Enter when skippable), or the error text. Interactive asks
// on the console with the secret hidden; otherwise two lines of standard input.
std::expected<std::optional<accounts::AccessKeyPair>, std::string> accesskey_prompt(bool interactive, bool skippable,
                                                                                session::OutputSink& out);

// Keeps the pair on the account's entry: 0 stored, 1 not written, 2 no such account.
int accesskey_save(const std::filesystem::path& config_dir, const state::AccountAddress& address,
                   const accounts::AccessKeyPair& pair, session::OutputSink& out);

// "AccessKey not written down: {}".
std::string accesskey_not_written_text(std::string_view error);

} // namespace quarnel::cli
