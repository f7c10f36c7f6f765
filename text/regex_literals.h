// text/regex_literals.h: which literal texts every match of a regular expression must contain,
// read just far enough to narrow a search by an index; pure, any thread. It never decides a
// match: whatever it cannot read counts as unconstrained, so a search is widened, never lost.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::text {

// The requirement tree of a pattern.
struct LiteralNeed {
    enum class Kind {
        Unconstrained, // every text may match
        Literal,       // every match contains `text`
        Concat,        // every match fulfils each element (two or more, none unconstrained)
        Alternation,   // every match fulfils at least one element (two or more, none unconstrained)
    };
    Kind kind = Kind::Unconstrained;
    std::string text;
    std::vector<LiteralNeed> parts;
    bool operator==(const LiteralNeed&) const = default;

    static LiteralNeed unconstrained() { return {}; }
    static LiteralNeed literal(std::string text) { return {Kind::Literal, std::move(text), {}}; }
    static LiteralNeed concat(std::vector<LiteralNeed> parts) { return {Kind::Concat, {}, std::move(parts)}; }
    static LiteralNeed alternation(std::vector<LiteralNeed> parts) { return {Kind::Alternation, {}, std::move(parts)}; }
};

// True when the pattern holds none of the metacharacters \ . ^ $ * + ? ( ) [ ] { } |.
bool pattern_is_plain_literal(std::string_view pattern);
// The pattern's requirement tree.
LiteralNeed pattern_literal_need(std::string_view pattern);
// At most 8 texts of at least 3 bytes such that every match contains one of them; none when the
// tree gives no usable requirement.
std::optional<std::vector<std::string>> required_literals(const LiteralNeed& need);

} // namespace quarnel::text
