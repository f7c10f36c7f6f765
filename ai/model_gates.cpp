/*
 * Turns a model's name into limits and yes-or-no answers by text matching alone, with no state
 * kept between calls. Two parsers share Segments and version_number_parse:
 * claude_model_version_parse takes the first number wherever it stands after "claude-", so it
 * reads both "claude-3-5-sonnet" and "claude-sonnet-4", while family_version_parse insists on
 * family, then number. The threshold functions compare what these return as numbers, so minor 10
 * is above minor 7. The effort functions instead match the text after the last "/". Model names
 * are matched case-sensitively; only the header name ignores case.
 */
#include "ai/model_gates.h"

#include "text/ascii.h"
#include "text/packed_texts.h"

#include <array>
#include <limits>

namespace quarnel::ai {

namespace {

constexpr std::string_view CLAUDE = "claude-";

// The name after its first "claude-", cut at "-", "." and "[".
class Segments {
public:
    explicit Segments(std::string_view rest) : m_rest(rest) {}

    // The next segment, and whether a separator ended it (false at the end of the name).
    bool next(std::string_view& segment, bool& separated)
    {
        if (m_done)
            return false;
        // "]" is no separator, so "opus-4-8[1m]" gives "opus", "4", "8" and "1m]".
        const size_t cut = m_rest.find_first_of("-.[");
        separated = cut != std::string_view::npos;
        segment = m_rest.substr(0, cut);
        if (separated)
            m_rest.remove_prefix(cut + 1);
        else
            m_done = true;
        return true;
    }

private:
    std::string_view m_rest;
    // Needed because an empty rest is not yet the end: "opus-" gives "opus", then one empty
    // segment, and only then stops.
    bool m_done = false;
};

std::optional<std::string_view> after_claude(std::string_view name)
{
    const size_t at = name.find(CLAUDE);
    if (at == std::string_view::npos)
        return std::nullopt;
    return name.substr(at + CLAUDE.size());
}

std::string_view after_last_slash(std::string_view name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The family segment, then the major and an optional minor, all in a row.
struct FamilyVersion {
    std::string_view family;
    uint32_t major = 0;
    std::optional<uint32_t> minor; // none when the major is last or the next is not a number
};

std::optional<FamilyVersion> family_version_parse(std::string_view name)
{
    const auto rest = after_claude(name);
    if (!rest)
        return std::nullopt;
    Segments segments(*rest);
    std::string_view segment;
    bool separated = false;
    FamilyVersion out;
    // The family must be followed by a separator, and the next segment must be a number:
    // "claude-3-opus" takes "3" as its family, fails on "opus" and gives nothing.
    if (!segments.next(out.family, separated) || !separated)
        return std::nullopt;
    if (!segments.next(segment, separated))
        return std::nullopt;
    const auto major = version_number_parse(segment);
    if (!major)
        return std::nullopt;
    out.major = *major;
    // In "claude-opus-4-20250514" the eight-digit segment is no version number, so the minor stays
    // empty rather than 0.
    if (separated && segments.next(segment, separated))
        out.minor = version_number_parse(segment);
    return out;
}

constexpr auto CLAUDE_ALIASES = text::pack_texts([] {
    return std::to_array<std::string_view>({"opus", "best", "fable", "haiku", "sonnet", "default", "opusplan"});
});

// Matched as prefixes, so a trailing "-" matters: "gpt-4-" takes "gpt-4-turbo" but neither "gpt-4"
// nor "gpt-4.1".
constexpr auto FIXED_EFFORT_PREFIXES = text::pack_texts([] { return std::to_array<std::string_view>({
    "gpt-3.5",        "gpt-4-",         "gpt-4o",          "chatgpt-",   "claude-2",
    "deepseek-chat",  "claude-3-opus",  "claude-instant",  "claude-3-haiku",
    "claude-3-sonnet", "claude-3-5-",   "gemini-1.",       "gemini-2.0",
}); });

constexpr auto EFFORT_SUFFIXES = text::pack_texts([] {
    return std::to_array<std::string_view>({"-low", "-medium", "-high", "-xhigh", "-max"});
});

} // namespace

std::optional<uint32_t> version_number_parse(std::string_view segment)
{
    // The length is checked with the sign still on, so "+12" is refused and the value never passes
    // 99.
    if (segment.empty() || segment.size() > 2)
        return std::nullopt;
    if (segment.front() == '+')
        segment.remove_prefix(1);
    if (segment.empty())
        return std::nullopt;
    uint32_t value = 0;
    for (const char c : segment) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    return value;
}

std::optional<ClaudeVersion> claude_model_version_parse(std::string_view name)
{
    const auto rest = after_claude(name);
    if (!rest)
        return std::nullopt;
    Segments segments(*rest);
    std::string_view segment;
    bool separated = false;
    while (segments.next(segment, separated)) {
        const auto major = version_number_parse(segment);
        if (!major)
            continue;
        ClaudeVersion version{*major, 0};
        if (separated && segments.next(segment, separated))
            version.minor = version_number_parse(segment).value_or(0);
        return version;
    }
    // The largest major makes an unnumbered name such as "claude-opus" pass as newer in every
    // comparison.
    return ClaudeVersion{std::numeric_limits<uint32_t>::max(), 0};
}

bool claude_version_at_most_4_6(std::string_view name)
{
    const auto version = claude_model_version_parse(name);
    if (!version)
        return true;
    return version->major == 4 ? version->minor < 7 : version->major < 4;
}

uint32_t claude_default_max_output_tokens(std::string_view name)
{
    std::string_view last = after_last_slash(name);
    bool alias_possible = !last.empty();
    // "opus[1m]" is compared as "opus"; a name that starts with its bracket cannot be an alias.
    if (last.ends_with(']')) {
        const size_t bracket = last.find('[');
        if (bracket == 0)
            alias_possible = false;
        else if (bracket != std::string_view::npos)
            last = last.substr(0, bracket);
    }
    // Aliases must match whole. They hold no "claude-", so without this step they would have no
    // version and get 64000.
    if (alias_possible)
        for (const auto alias : CLAUDE_ALIASES)
            if (last == alias)
                return 128000;
    const auto version = claude_model_version_parse(name);
    if (!version || version->major < 4 || (version->major == 4 && version->minor < 6))
        return 64000;
    return 128000;
}

bool claude_opus_at_least_4_8(std::string_view name)
{
    const auto v = family_version_parse(name);
    if (!v || v->family != "opus")
        return false;
    if (v->major > 4)
        return true;
    // A missing minor fails here, so "claude-opus-4" and its dated forms are not taken for 4.8.
    return v->major == 4 && v->minor && *v->minor > 7;
}

bool claude_model_at_least_gen5(std::string_view name, std::string_view provider)
{
    if (provider != "anthropic")
        return false;
    const auto v = family_version_parse(name);
    if (!v)
        return false;
    // Applies to major 5 only. A missing minor counts as 0, so "claude-opus-5" passes and
    // "claude-sonnet-5" does not.
    uint32_t smallest_minor;
    if (v->family == "opus")
        smallest_minor = 0;
    else if (v->family == "fable" || v->family == "mythos")
        smallest_minor = 1;
    else if (v->family == "sonnet")
        smallest_minor = 5;
    else
        return false;
    if (v->major >= 6)
        return true;
    return v->major == 5 && v->minor.value_or(0) >= smallest_minor;
}

bool model_effort_is_fixed(std::string_view name)
{
    std::string_view last = after_last_slash(name);
    for (const auto prefix : FIXED_EFFORT_PREFIXES)
        if (last.starts_with(prefix))
            return true;
    // Runs after the prefix check, which needs the whole name: "gpt-4-fast" matches "gpt-4-" but
    // would not once cut to "gpt-4". Here "gpt-5-high-fast" becomes "gpt-5-high".
    while (last.ends_with("-fast"))
        last.remove_suffix(5);
    if (last.size() < 4)
        return false;
    for (const auto suffix : EFFORT_SUFFIXES)
        if (last.ends_with(suffix))
            return true;
    return false;
}

EffortLevel model_special_case(std::string_view account, std::string_view model)
{
    const std::string_view name = after_last_slash(model);
    if (name.size() >= 13 && name.starts_with("ultramarine-1"))
        return EffortLevel::Max;
    // Without a "/" the whole account is the provider, since substr then takes everything.
    const std::string_view provider = account.substr(0, account.find('/'));
    if (provider == "kimi" && (name == "k3.1-pro" || name == "k3.1-pro-highspeed"))
        return EffortLevel::Max;
    return EffortLevel::High;
}

bool header_is_not_anthropic_beta(std::string_view header_name)
{
    return !text::ascii_equal_nocase(header_name, "anthropic-beta");
}

} // namespace quarnel::ai
