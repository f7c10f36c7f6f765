// accounts/usage/window_scope.h: which models a usage window or a limit covers, decided from the
// window's label (its scope), the account and the model. Pure functions, any thread.
#pragma once

#include "text/packed_texts.h"

#include <array>
#include <string>
#include <string_view>

namespace quarnel::accounts {

// Labels that name the whole plan (compared without ASCII case); shared with the limit registry.
inline constexpr auto PLAN_WIDE_WINDOW_WORDS = text::pack_texts([] { return std::array<std::string_view, 25>{
    "5h",        "7d",          "1d",       "five_hour", "seven_day",     "weekly_all",        "day",
    "daily",     "week",        "weekly",   "month",     "monthly",       "month code",        "session",
    "rate",      "plan",        "the plan's window",     "primary",       "secondary",         "requests",
    "tokens",    "overage",     "on-demand", "team on-demand",            "acus"}; });

// Words that mark a label as naming models. Both lists are kept packed, so the loader writes no
// pointer of them at start-up.
inline constexpr auto MODEL_FAMILY_WORDS = text::pack_texts([] { return std::array<std::string_view, 28>{
    "claude", "opus",    "sonnet",  "haiku",   "fable",     "mythos",    "gemini",  "gemma",   "gpt",    "o1",
    "o3",     "o4",      "codex",   "qwen",    "qwen2",     "qwen3",     "deepseek", "kimi",   "moonshot",
    "llama",  "mistral", "mixtral", "codestral", "ministral", "glm",     "minimax", "grok",    "nova"}; });

// Whether the window or limit named `scope` holds back `model` on `account`.
bool limit_scope_covers_model(std::string_view account, std::string_view scope, std::string_view model);

// The key of an account or model label: the part after the last " · ", cut before the last "@",
// trimmed; empty for a composite's label (one that begins with "❖").
std::string account_label_key(std::string_view label);

// A label names a generic window of the plan: a span such as "5h" or "7d" (digits and one of d, h,
// m, q, w), "the plan's window", or one of PLAN_WIDE_WINDOW_WORDS (ASCII case ignored).
bool window_name_is_generic(std::string_view name);

bool scope_words_cover_model(std::string_view words, std::string_view key);
// The model id a label names, without provider, date, effort and "claude-" decorations.
std::string model_id_normalize(std::string_view label);
bool model_ids_equal(std::string_view a, std::string_view b);
bool model_key_has_family(std::string_view key, std::string_view family);
bool scope_group_covers_model(std::string_view group, std::string_view key);
bool scope_looks_like_model_id(std::string_view scope);
// A span ("30m", "7d", either case) or one of day, week, daily, month, weekly, monthly.
bool is_period_word(std::string_view word);
// Lower-case ASCII letters, digits and "." kept; every other run becomes one "-" (none at the
// start, none left at the end).
std::string model_slug(std::string_view text);

} // namespace quarnel::accounts
