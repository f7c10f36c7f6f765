// state/lang/lang.h: the UI language, the compiled English-to-Russian tables and the
// translation calls of every shown text; any thread (the English-only flag is per thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

enum class UiLanguage : uint8_t { English = 0, Russian = 1 };

// The process-wide language byte (a UiLanguage), English at start. Relaxed loads and
// stores only: a text is translated in whichever language the byte holds when read.
extern std::atomic<uint8_t> UI_LANGUAGE;

UiLanguage ui_language();
void set_ui_language(UiLanguage language);

// An immutable table compiled into the program. Keys are sorted ascending and all
// different; entry i's Russian text is blob[offsets[i] .. offsets[i + 1]]. The English
// texts are not stored, only their keys and byte lengths.
struct LangTable {
    const uint64_t* keys;
    const uint16_t* english_lengths;
    const uint32_t* offsets; // count + 1 values, first 0, last the blob's length
    const char* blob;
    size_t count;
};

// Messages and labels, tried in this order.
extern const LangTable LANG_TABLE_MAIN;
extern const LangTable LANG_TABLE_MORE;
// Russian plural forms for counts ending in 2 to 4 (not 12 to 14), keyed by the
// English plural word.
extern const LangTable LANG_TABLE_FEW;

// The longest English text a table can key.
inline constexpr size_t LANG_MAX_ENGLISH_BYTES = 65535;

// "en"/"english" and "ru"/"russian", after trimming Unicode white space and
// lowercasing ASCII letters; anything else (the empty text too) gives nothing.
std::optional<UiLanguage> lang_parse_name(std::string_view text);

// The language QUARNEL_LANG names when it is set, valid UTF-8 and a language name;
// else the given default. The caller stores it with set_ui_language.
UiLanguage lang_resolve(UiLanguage fallback);
// The same decision over a value already read (nothing = the variable is unset).
UiLanguage lang_resolve_value(std::optional<std::string_view> value, UiLanguage fallback);

// The calling thread's English-only flag, false on first use. Using it while the
// thread's local storage is being torn down is a fatal internal error.
bool& lang_english_only_cell();
// Not English-only: this thread's shown texts may be translated.
bool lang_thread_translates();
// The flag callers pass to translate_message: UI_LANGUAGE is Russian and this thread
// translates.
bool lang_translates_now();

// Model-facing text is built inside one of these: the thread's texts stay English until
// it ends, when the previous state returns. Scopes nest.
class LangEnglishOnlyScope {
public:
    LangEnglishOnlyScope();
    ~LangEnglishOnlyScope();
    LangEnglishOnlyScope(const LangEnglishOnlyScope&) = delete;
    LangEnglishOnlyScope& operator=(const LangEnglishOnlyScope&) = delete;

private:
    bool m_previous;
};

// The Russian entry of an English text, or nothing. Allocates nothing; a damaged entry
// (not a whole UTF-8 slice) counts as a miss.
std::optional<std::string_view> lang_table_lookup(const LangTable& table, std::string_view english);

// With the flag false the English text; else the entry of LANG_TABLE_MAIN, else of
// LANG_TABLE_MORE, else the English text. The result borrows the text or the tables.
std::string_view translate_message(bool translate, std::string_view english);
std::string_view translate_message_when(bool translate, std::string_view english);
// The same look-up over a given pair of tables, first then second.
std::string_view translate_message_with(const LangTable& first, const LangTable& second, bool translate,
                                        std::string_view english);

// The English text when UI_LANGUAGE is English, else translate_message with the flag
// lang_thread_translates().
std::string_view translate_ui_text(std::string_view english);

// A shown text with its "{}" placeholders filled in order, after translation (Russian
// templates keep the placeholders). Extra placeholders stay as they are.
std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> values);
// fill_placeholders over translate_ui_text(english_template).
std::string translate_filled(std::string_view english_template, std::initializer_list<std::string_view> values);

// The word to show after a count: English takes `one` only for exactly 1; Russian
// takes the singular for 1, 21, 101..., the few form (LANG_TABLE_FEW keyed by `many`)
// for 2-4, 22-24..., and the many form (the translation of `many`) otherwise.
std::string_view choose_plural_form(bool russian, uint64_t n, std::string_view one, std::string_view many);

} // namespace quarnel::state
