#include "agent/planning/artifact_names.h"

#include "agent/harness_notes.h"
#include "state/hash/fnv.h"
#include "text/hex.h"
#include "text/packed_texts.h"
#include "text/white_space.h"
#include "text/utf8.h"

#include <array>
#include <cstdint>
#include <optional>
#include <system_error>

namespace quarnel::agent {

namespace {

// Latin letters of the Russian alphabet from а to я, the same for both cases; ъ and ь add nothing.
constexpr auto RUSSIAN_LATIN = text::pack_texts([] {
    return std::array<std::string_view, 32>{"a",  "b",  "v",  "g",   "d", "e", "zh", "z", "i",  "y", "k",
                                            "l",  "m",  "n",  "o",   "p", "r", "s",  "t", "u",  "f", "h",
                                            "ts", "ch", "sh", "sch", "",  "y", "",   "e", "yu", "ya"};
});

// The Latin letters for a Russian letter; none for any other character.
std::optional<std::string_view> russian_latin(char32_t c)
{
    if (c == U'\u0401' || c == U'\u0451')
        return "yo";
    if (c >= U'\u0410' && c <= U'\u042F')
        return RUSSIAN_LATIN[c - U'\u0410'];
    if (c >= U'\u0430' && c <= U'\u044F')
        return RUSSIAN_LATIN[c - U'\u0430'];
    return std::nullopt;
}

// Six hexadecimal digits that tell topics apart when their words give no name.
std::string topic_fold(std::string_view topic)
{
    const uint64_t hash = state::fnv1a_64(topic);
    const uint32_t folded = static_cast<uint32_t>((hash ^ (hash >> 24)) & 0xFFFFFF);
    std::string digits;
    for (const unsigned shift : {16u, 8u, 0u})
        text::hex_push_byte(digits, static_cast<uint8_t>(folded >> shift));
    return digits;
}

bool markdown_exists(const std::filesystem::path& folder, const std::string& name)
{
    std::error_code error;
    return std::filesystem::exists(folder / (name + ".md"), error) && !error;
}

} // namespace

std::string thorough_prompt_wrap(std::string_view text)
{
    return std::string(harness_open::THOROUGH) + std::string(text::trim_unicode_white_space(text)) +
           std::string(harness_wrap::THOROUGH);
}

std::string interview_prompt_wrap(std::string_view text)
{
    return std::string(harness_open::INTERVIEW) + std::string(text::trim_unicode_white_space(text)) +
           std::string(harness_wrap::INTERVIEW);
}

std::string artifact_slug_unique(const std::filesystem::path& project, std::string_view folder, std::string_view topic,
                                 std::string_view fallback)
{
    std::string name;
    std::string word;
    bool full = false;
    for (size_t pos = 0; pos < topic.size() && !full;) {
        const text::Utf8Step step = text::utf8_decode_at(topic, pos);
        pos += step.length == 0 ? 1 : step.length;
        const char32_t c = step.valid ? step.code_point : text::REPLACEMENT_CHARACTER;
        if (c >= U'A' && c <= U'Z')
            word += static_cast<char>(c - U'A' + 'a');
        else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'))
            word += static_cast<char>(c);
        else if (const std::optional<std::string_view> latin = russian_latin(c))
            word += *latin;
        else
            full = !slug_push_word(name, word);
    }
    if (!full)
        slug_push_word(name, word);
    while (name.ends_with('-'))
        name.pop_back();
    if (name.empty()) {
        const std::string_view trimmed = text::trim_unicode_white_space(topic);
        name = trimmed.empty() ? std::string(fallback) : std::string(fallback) + "-" + topic_fold(trimmed);
    }
    const std::filesystem::path dir = project / ".quarnel" / std::string(folder);
    if (!markdown_exists(dir, name))
        return name;
    for (int n = 2; n <= 9999; ++n) {
        std::string numbered = name + "-" + std::to_string(n);
        if (!markdown_exists(dir, numbered))
            return numbered;
    }
    return name + "-" + topic_fold(topic);
}

} // namespace quarnel::agent
