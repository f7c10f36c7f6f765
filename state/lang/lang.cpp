/*
 * Chooses the interface language and looks up Russian twins of English texts in sorted tables. The
 * language is one process-wide atomic, while a thread-local flag lets a thread keep English for
 * the length of a scope; translate_ui_text consults both. Lookups hash the English text, search by
 * key and return a view into the table's blob, and a text that is not found comes back in English.
 * Placeholders are filled after translation, because the template with its "{}" marks is what the
 * table is keyed by.
 */
#include "state/lang/lang.h"

#include <string>

#include "state/lang/key.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "platform/env.h"
#include "platform/error.h"

namespace quarnel::state {

std::atomic<uint8_t> UI_LANGUAGE{static_cast<uint8_t>(UiLanguage::English)};

// Any stored value other than Russian reads as English. Relaxed order is enough because the flag
// publishes no other data.
UiLanguage ui_language() {
    return UI_LANGUAGE.load(std::memory_order_relaxed) == static_cast<uint8_t>(UiLanguage::Russian)
               ? UiLanguage::Russian
               : UiLanguage::English;
}

void set_ui_language(UiLanguage language) {
    UI_LANGUAGE.store(static_cast<uint8_t>(language), std::memory_order_relaxed);
}

std::optional<UiLanguage> lang_parse_name(std::string_view text) {
    std::string_view word = text::trim_unicode_white_space(text);
    for (const std::string_view name : {"en", "english"})
        if (text::ascii_equal_nocase(word, name)) return UiLanguage::English;
    for (const std::string_view name : {"ru", "russian"})
        if (text::ascii_equal_nocase(word, name)) return UiLanguage::Russian;
    return std::nullopt;
}

// A missing value, invalid UTF-8 and an unknown word all give the fallback; the UTF-8 check comes
// before the text is trimmed.
UiLanguage lang_resolve_value(std::optional<std::string_view> value, UiLanguage fallback) {
    if (!value || !text::utf8_is_valid(*value)) return fallback;
    return lang_parse_name(*value).value_or(fallback);
}

UiLanguage lang_resolve(UiLanguage fallback) {
    std::optional<std::string> value = platform::env_var("QUARNEL_LANG");
    if (!value) return fallback;
    return lang_resolve_value(std::string_view(*value), fallback);
}

namespace {

thread_local bool t_english_only = false;
// Set when the thread's local storage is torn down; trivially destructible, so it can
// still be read from the destructors that run after the guard's.
thread_local bool t_torn_down = false;

struct TeardownGuard {
    ~TeardownGuard() { t_torn_down = true; }
};
thread_local TeardownGuard t_guard;

} // namespace

// The reference is to the calling thread's own flag, so it must not be handed to another thread.
bool& lang_english_only_cell() {
    if (t_torn_down) [[unlikely]]
        fatal("the English-only flag was used while the thread was ending");
    // Touching the guard registers its destructor on this thread's first use.
    (void)&t_guard;
    return t_english_only;
}

bool lang_thread_translates() { return !lang_english_only_cell(); }

bool lang_translates_now() { return ui_language() == UiLanguage::Russian && lang_thread_translates(); }

LangEnglishOnlyScope::LangEnglishOnlyScope() {
    bool& cell = lang_english_only_cell();
    // Saving the old value lets scopes nest: leaving an inner one keeps English on until the
    // outermost ends.
    m_previous = cell;
    cell = true;
}

LangEnglishOnlyScope::~LangEnglishOnlyScope() { lang_english_only_cell() = m_previous; }

std::optional<std::string_view> lang_table_lookup(const LangTable& table, std::string_view english) {
    if (english.size() > LANG_MAX_ENGLISH_BYTES || table.count == 0) return std::nullopt;
    uint64_t key = lang_key(english);
    size_t p = 0;
    size_t size = table.count;
    // Narrows to the last key not above the wanted one. With 5 keys and a match at index 3, p goes
    // 0, 2, 3 and stays there as size goes 5, 3, 2, 1. A key below all others leaves p at 0, so
    // equality is still tested afterwards.
    while (size > 1) {
        size_t half = size / 2;
        if (table.keys[p + half] <= key) p += half;
        size -= half;
    }
    // Comparing the length as well turns away a text of another length that happens to share the
    // key.
    if (table.keys[p] != key || table.english_lengths[p] != english.size()) return std::nullopt;
    uint32_t begin = table.offsets[p];
    // The offsets array has count + 1 entries, so the last row has an end too and the final entry
    // is the blob's size.
    uint32_t end = table.offsets[p + 1];
    uint32_t blob_size = table.offsets[table.count];
    if (end < begin || end > blob_size) return std::nullopt;
    std::string_view blob(table.blob, blob_size);
    if (!text::utf8_is_char_boundary(blob, begin) || !text::utf8_is_char_boundary(blob, end)) return std::nullopt;
    return blob.substr(begin, end - begin);
}

std::string_view translate_message_with(const LangTable& first, const LangTable& second, bool translate,
                                        std::string_view english) {
    if (!translate) return english;
    // The first table wins when both hold the text.
    if (auto found = lang_table_lookup(first, english)) return *found;
    if (auto found = lang_table_lookup(second, english)) return *found;
    return english;
}

std::string_view translate_message(bool translate, std::string_view english) {
    return translate_message_with(LANG_TABLE_MAIN, LANG_TABLE_MORE, translate, english);
}

std::string_view translate_message_when(bool translate, std::string_view english) {
    return translate_message(translate, english);
}

std::string_view translate_ui_text(std::string_view english) {
    if (ui_language() == UiLanguage::English) return english;
    return translate_message(lang_thread_translates(), english);
}

std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(text.size() + 32);
    size_t from = 0;
    for (std::string_view value : values) {
        // Searches the template alone, so a "{}" inside an inserted value is left as it is.
        // Surplus values are dropped, and marks without a value stay in the text.
        const size_t at = text.find("{}", from);
        if (at == std::string_view::npos) break;
        out.append(text.substr(from, at - from)).append(value);
        from = at + 2;
    }
    out.append(text.substr(from));
    return out;
}

std::string translate_filled(std::string_view english_template, std::initializer_list<std::string_view> values) {
    return fill_placeholders(translate_ui_text(english_template), values);
}

// Russian picks by the last digits: 1 and 21 take the first form, 2 to 4 and 22 the few form,
// while 0, 5, 11 to 14 and 112 take the many form. Both texts are passed in English, since they
// serve as lookup keys.
std::string_view choose_plural_form(bool russian, uint64_t n, std::string_view one, std::string_view many) {
    if (!russian) return n == 1 ? one : many;
    uint64_t r10 = n % 10;
    uint64_t r100 = n % 100;
    if (r10 == 1 && r100 != 11) return translate_message(true, one);
    if (r10 >= 2 && r10 <= 4 && (r100 < 12 || r100 > 14)) {
        // The few form is keyed by the English plural; without an entry, the many form below is
        // used.
        if (auto few = lang_table_lookup(LANG_TABLE_FEW, many)) return *few;
    }
    return translate_message(true, many);
}

} // namespace quarnel::state
