// platform/regex.h: the program's regular expressions, RE2 underneath (linear time, so a pattern
// written by a model cannot hang a search). A compiled expression is immutable and may be used
// by several threads at once.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace re2 {
class RE2;
}

namespace quarnel::platform {

enum class RegexCase { Sensitive, Insensitive };

class Regex {
public:
    // Compiles the pattern (UTF-8, RE2 syntax); a pattern that does not parse is an Invalid
    // error whose message is the engine's own text.
    static Result<Regex> compile(std::string_view pattern, RegexCase letter_case = RegexCase::Sensitive);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // The byte offset where the first match in `text` begins; none without a match.
    std::optional<size_t> find(std::string_view text) const;
    // Whether `text` holds a match: what `find` says, settled without finding where the match
    // begins (the engine may stop at the first place one ends).
    bool matches_in(std::string_view text) const;
    // The first match at or after byte `from` (the text before it still counts for \b): its
    // begin and end offsets; none without a match.
    std::optional<std::pair<size_t, size_t>> find_span(std::string_view text, size_t from) const;

private:
    explicit Regex(std::unique_ptr<re2::RE2> compiled);
    std::unique_ptr<re2::RE2> m_compiled;
};

} // namespace quarnel::platform
