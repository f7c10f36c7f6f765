// agent/question_args.h: reading and checking the arguments of a `question` tool call into
// one record; every refusal is a one-line English text for the model. Pure functions, any thread.
#pragma once

#include "json/reader.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

inline constexpr size_t QUESTION_ARGS_MAX_BYTES = 16384;
inline constexpr size_t QUESTION_MAX_QUESTIONS = 4;
inline constexpr size_t QUESTION_MAX_OPTIONS = 4;
inline constexpr size_t QUESTION_MIN_OPTIONS = 2;

struct QuestionOption {
    std::string label;       // never empty once checked
    std::string description; // may be empty
    bool operator==(const QuestionOption&) const = default;
};

struct QuestionSpec {
    std::string header; // "Q<n>" when none was sent
    std::string question;
    std::vector<QuestionOption> options;
    bool multi_select = false;
    bool other = false; // the reader never sets it
    bool operator==(const QuestionSpec&) const = default;
};

struct QuestionRequest {
    std::string id; // the tool-use id; empty when only a summary is wanted
    std::vector<QuestionSpec> questions;
    bool operator==(const QuestionRequest&) const = default;
};

template <class T>
using QuestionResult = std::expected<T, std::string>;

// Every run of ASCII or Unicode white space becomes one space; none is left at either end.
std::string collapse_whitespace(std::string_view text);

// The whole argument text of one call.
QuestionResult<QuestionRequest> question_args_parse(std::string_view id, std::string_view arguments);
// The `questions` array at the reader's position.
QuestionResult<std::vector<QuestionSpec>> question_list_parse(json::JsonReader& reader);
// One question's `options` array at the reader's position; `number` is the question's 1-based place.
QuestionResult<std::vector<QuestionOption>> question_options_parse(json::JsonReader& reader, size_t number);
// A string value decoded and collapsed; none (the value skipped) when it is no string.
json::JsonResult<std::optional<std::string>> question_text_read(json::JsonReader& reader);
// True only for the literal true; any other value is skipped and reads as false.
json::JsonResult<bool> question_bool_read(json::JsonReader& reader);

} // namespace quarnel::agent
