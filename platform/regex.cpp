/*
 * Wraps RE2 and turns its matches into byte offsets. compile hands the engine to a Regex only if
 * the pattern parsed, so the searches use m_compiled without checking it. A moved-from Regex holds
 * no engine and must not be searched.
 */
#include "platform/regex.h"

#include <re2/re2.h>

#include <string>

namespace quarnel::platform {

Regex::Regex(std::unique_ptr<re2::RE2> compiled) : m_compiled(std::move(compiled)) {}
// Defaulted here, where RE2 is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::compile(std::string_view pattern, RegexCase letter_case)
{
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(re2::RE2::Options::EncodingUTF8);
    options.set_case_sensitive(letter_case == RegexCase::Sensitive);
    auto compiled = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!compiled->ok())
        return std::unexpected(Error::invalid(compiled->error()));
    return Regex(std::move(compiled));
}

std::optional<size_t> Regex::find(std::string_view text) const
{
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    if (!m_compiled->Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1))
        return std::nullopt;
    return size_t(match.data() - input.data());
}

bool Regex::matches_in(std::string_view text) const
{
    re2::StringPiece input(text.data(), text.size());
    return m_compiled->Match(input, 0, input.size(), re2::RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::pair<size_t, size_t>> Regex::find_span(std::string_view text, size_t from) const
{
    if (from > text.size())
        return std::nullopt;
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    if (!m_compiled->Match(input, from, input.size(), re2::RE2::UNANCHORED, &match, 1))
        return std::nullopt;
    // Offsets count from the start of text, not from `from`: searching "abab" for "b" from 2 gives
    // (3, 4).
    const size_t begin = size_t(match.data() - input.data());
    return std::pair(begin, begin + match.size());
}

} // namespace quarnel::platform
