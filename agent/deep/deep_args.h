// agent/deep/deep_args.h: the words after `/deep` read into a request (list, resume, or a run with
// depth, web choice and problem), the depth words and the depth window's title. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarnel::agent {

// Quick 0, Standard 1, Thorough 2, Max 3; None 4: no depth chosen (also a word that is none).
enum class DeepDepth : uint8_t { Quick = 0, Standard = 1, Thorough = 2, Max = 3, None = 4 };

// Whether the research may use the web: not given, `--no-web`, `--web`.
enum class DeepWeb : uint8_t { NotGiven = 0, No = 1, Yes = 2 };

struct DeepList {
    bool operator==(const DeepList&) const = default;
};
struct DeepResume {
    std::optional<std::string> slug;
    bool operator==(const DeepResume&) const = default;
};
struct DeepRun {
    DeepDepth depth = DeepDepth::None;
    DeepWeb web = DeepWeb::NotGiven;
    std::string problem; // may be empty
    bool operator==(const DeepRun&) const = default;
};
using DeepArgs = std::variant<DeepList, DeepResume, DeepRun>;

// `list` or `--list`; `resume [SLUG]` or `--resume [SLUG]`; else a run: leading `--` options
// (the depth words in any ASCII case, `--web` and `--no-web` exactly; a lone `--` ends them), then
// the problem.
DeepArgs deep_args_parse(std::string_view text);

// The rest after `word` when `text` begins with it and white space or the end follows; else none.
std::optional<std::string_view> strip_word_prefix(std::string_view text, std::string_view word);

// quick, standard, thorough, max (trimmed, ASCII case ignored); None for anything else.
DeepDepth deep_depth_parse(std::string_view word);

// "Choose research & elaboration depth — FIRST LINE" (its first 64 characters, then "…"), or the
// title word and ":" when the problem has no line with words; in the UI language.
std::string deep_depth_title(std::string_view problem);

// The depth of the research a turn was started for, published for the subagent runner of this
// process: 0 none, else the depth plus one. Any thread.
void deep_depth_publish(uint8_t published);
uint8_t deep_depth_published();
// The step limit of an `investigator` subagent under the published depth: 20 at Quick, 30 at
// Standard, 40 at Thorough and Max; 0 (the type's own limit stands) with no research running.
uint32_t deep_investigator_steps(uint8_t published);

// The most bytes of an artifact's slug.
inline constexpr size_t SLUG_MAX_BYTES = 48;
// One word of the slug maker: appended with "-" when it fits in SLUG_MAX_BYTES; when it does not,
// the maker stops (false), and a first word that does not fit alone is cut to the limit. The word
// is emptied in every case.
bool slug_push_word(std::string& slug, std::string& word);

} // namespace quarnel::agent
