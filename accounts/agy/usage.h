// accounts/agy/usage.h: `agy usage --json` run inside a home and read into usage windows; the
// calling thread (the run is bounded by its time-out).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accounts/agy/registry.h"
#include "ai/balance/balance_report.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// What a metadata run of agy gave: its output, or one of three sentences for the person.
struct AgyRunNotFound { std::string message; };
struct AgyRunSignIn { std::string message; };
struct AgyRunFailed { std::string message; };
struct AgyRunOutput { std::string out; };
using AgyRunResult = std::variant<AgyRunNotFound, AgyRunSignIn, AgyRunFailed, AgyRunOutput>;

// Whether a text names a sign-in problem (ASCII case ignored).
bool agy_text_mentions_signin(std::string_view text);
// `agy usage --json` with the overlay (none: the person's own home), 256 KiB and 30 s at most.
AgyRunResult agy_usage_run(const state::EnvSource& env, const AgySlotEnv& overlay);
// The windows of a usage answer, or the sentence that says why there are none.
std::expected<ai::QuotaSnapshot, std::string> agy_usage_parse(std::string_view output);
// One model of `agy models`: an id of [A-Za-z0-9-./:_] and its display text (maybe empty).
struct AgyModelEntry {
    std::string id;
    std::string display;
};
// `agy models` with the overlay, 256 KiB and 30 s at most; a failed run is never taken.
AgyRunResult agy_models_run(const state::EnvSource& env, const AgySlotEnv& overlay);
// The models of a listing in the order printed (a repeated id keeps its first line); none when
// any line is malformed, the listing is empty or holds more than 1000 models.
std::optional<std::vector<AgyModelEntry>> agy_models_listing_parse(std::string_view output);

// The sign-in sentence of usage (either language), or a text that holds "requires sign-in".
bool agy_signin_message_test(std::string_view message);

} // namespace quarnel::accounts
