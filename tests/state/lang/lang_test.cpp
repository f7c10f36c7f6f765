/*
 * Checks the path from a language name to a translated text. A name from QUARNEL_LANG or the
 * caller's default picks the language; an English text is hashed to a key, searched for in tables
 * sorted by key, and answered with a slice of a blob of Russian text. The main table is asked
 * before the second one, and a miss gives back the caller's English. The language is shared by all
 * threads, while an English-only scope holds for its own thread. Other tests cover the Russian
 * plural forms and the damaged entries a lookup has to turn away.
 */
#include "state/lang/key.h"
#include "state/lang/lang.h"
#include "tests/support/run_program.h"
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace quarnel::state {
namespace {

// Sets the UI language for one test and puts English back after it.
class LangTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so Russian cannot leak into the next test.
    void TearDown() override { set_ui_language(UiLanguage::English); }
};

TEST(LangKey, MixesLengthIntoTheHashAndFinalises)
{
    // Tables store keys as plain numbers, so a hash that gives another value would no longer find
    // the rows of tables generated before.
    EXPECT_EQ(lang_key("abc"), 0x31b9d22e8bf863fbULL);
    // The same bytes hashed at another length give another key.
    EXPECT_NE(lang_key(std::string_view("abc\0", 4)), lang_key("abc"));
}

TEST(LangParseName, AcceptsTheFourNamesTrimmedAndLowercased)
{
    struct Case {
        std::string_view text;
        std::optional<UiLanguage> language;
    };
    // White space outside ASCII, such as U+00A0 and U+3000, is trimmed at the ends, but a space
    // inside stays and makes "e n" unknown. What is left must match a whole name: "rus" is neither
    // "ru" nor "russian".
    const Case cases[] = {
        {"en", UiLanguage::English},
        {"English", UiLanguage::English},
        {" RU ", UiLanguage::Russian},
        {"Russian", UiLanguage::Russian},
        {"\u00a0\u3000ru\t\n", UiLanguage::Russian},
        {"rus", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"e n", std::nullopt},
        {"englishh", std::nullopt},
        {"ру", std::nullopt},
        // Only ASCII letters are lowercased: a Kelvin sign is not a k, nor anything else.
        {"ENGLISH", UiLanguage::English},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lang_parse_name(c.text), c.language) << '"' << c.text << '"';
}

TEST(LangResolve, KeepsTheDefaultUnlessTheVariableNamesALanguage)
{
    using namespace std::literals;
    // nullopt stands for a variable that is not set; an unknown or empty value leads to the
    // default in the same way.
    EXPECT_EQ(lang_resolve_value(std::nullopt, UiLanguage::Russian), UiLanguage::Russian);
    EXPECT_EQ(lang_resolve_value("fr"sv, UiLanguage::Russian), UiLanguage::Russian);
    EXPECT_EQ(lang_resolve_value(""sv, UiLanguage::English), UiLanguage::English);
    EXPECT_EQ(lang_resolve_value("en"sv, UiLanguage::Russian), UiLanguage::English);
    EXPECT_EQ(lang_resolve_value(" ru"sv, UiLanguage::English), UiLanguage::Russian);
    // Not valid UTF-8: ignored, even though the letters around the bad byte spell nothing.
    EXPECT_EQ(lang_resolve_value("ru\xff"sv, UiLanguage::English), UiLanguage::English);

    // The environment belongs to the whole process, so the variable is removed again below, before
    // the last check and before other tests run.
    ASSERT_EQ(setenv("QUARNEL_LANG", "Russian", 1), 0);
    EXPECT_EQ(lang_resolve(UiLanguage::English), UiLanguage::Russian);
    ASSERT_EQ(setenv("QUARNEL_LANG", "klingon", 1), 0);
    EXPECT_EQ(lang_resolve(UiLanguage::Russian), UiLanguage::Russian);
    EXPECT_EQ(lang_resolve(UiLanguage::English), UiLanguage::English);
    ASSERT_EQ(unsetenv("QUARNEL_LANG"), 0);
    EXPECT_EQ(lang_resolve(UiLanguage::Russian), UiLanguage::Russian);
}

// The generated tables keep their invariants whatever rows were added.
TEST(LangTables, AreSortedWithWholeUtf8Entries)
{
    // The three tables share one layout: entry i of the blob runs from offsets[i] to offsets[i +
    // 1], so offsets holds count + 1 numbers and the last one is the blob's size.
    for (const LangTable* table : {&LANG_TABLE_MAIN, &LANG_TABLE_MORE, &LANG_TABLE_FEW}) {
        ASSERT_GT(table->count, 0u);
        EXPECT_EQ(table->offsets[0], 0u);
        std::string_view blob(table->blob, table->offsets[table->count]);
        for (size_t i = 0; i < table->count; ++i) {
            if (i > 0) {
                // Strictly rising, because the binary search needs the order and two equal keys
                // would leave one row unreachable.
                EXPECT_LT(table->keys[i - 1], table->keys[i]) << i;
            }
            // Must stop here on failure: the subtraction below is unsigned and would wrap to a
            // huge length.
            ASSERT_LE(table->offsets[i], table->offsets[i + 1]) << i;
            std::string_view russian = blob.substr(table->offsets[i], table->offsets[i + 1] - table->offsets[i]);
            EXPECT_TRUE(text::utf8_is_valid(russian)) << i;
            EXPECT_TRUE(text::utf8_is_char_boundary(blob, table->offsets[i])) << i;
        }
    }
    // A new few form needs this number raised too.
    EXPECT_EQ(LANG_TABLE_FEW.count, 24u);
}

// Every row written in the source tree is found in its table with its Russian text, byte
// for byte: what the generator emitted (quotes, backslashes, line feeds, multi-byte text)
// reads back as written.
TEST(LangTables, HoldEveryRowOfTheRowFilesAsWritten)
{
    // A backslash and t give a tab, a backslash and n a line feed, and any other escaped character
    // stands for itself, so two backslashes give one. A lone backslash at the end of the text is
    // kept.
    auto unescape = [](std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\\' || i + 1 == text.size()) {
                out.push_back(text[i]);
                continue;
            }
            char next = text[++i];
            out.push_back(next == 't' ? '\t' : next == 'n' ? '\n' : next);
        }
        return out;
    };
    size_t rows = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QUARNEL_SOURCE_DIR) + "/state/lang/rows")) {
        std::string name = entry.path().filename().string();
        if (!name.ends_with(".tsv")) continue;
        // Files whose names start with "more-" fill the second table; the rows of every other .tsv
        // file here are expected in the main one.
        const LangTable& table = name.starts_with("more-") ? LANG_TABLE_MORE : LANG_TABLE_MAIN;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // The first raw tab splits the row, so a tab within the English text has to be written
            // as an escape.
            size_t tab = line.find('\t');
            if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
            std::string english = unescape(std::string_view(line).substr(0, tab));
            std::string russian = unescape(std::string_view(line).substr(tab + 1));
            EXPECT_EQ(lang_table_lookup(table, english), russian) << name << ": " << english;
            ++rows;
        }
    }
    // An empty directory would otherwise pass without a single comparison.
    EXPECT_GT(rows, 0u);
}

TEST_F(LangTest, TranslateMessageTriesMainThenMoreThenKeepsEnglish)
{
    struct Case {
        std::string_view english;
        std::string_view russian;
    };
    // Texts match byte for byte: "Now" and "done " miss although "now" and "done" are entries, and
    // the leading space of " MiB" belongs to the entry.
    const Case cases[] = {
        {"done", "готово"},
        {"Duplicate the composite", "Дублировать композит"},
        {"now", "сейчас"},
        {" MiB", " МиБ"},
        {"stopping the job", "останавливается задача"},
        {"no such row in any table", "no such row in any table"},
        {"Now", "Now"},
        {"done ", "done "},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate_message(true, c.english), c.russian) << c.english;
        EXPECT_EQ(translate_message(false, c.english), c.english) << c.english;
        EXPECT_EQ(translate_message_when(true, c.english), c.russian) << c.english;
    }
    // A miss borrows the caller's text.
    std::string mine = "not translated";
    // Comparing addresses and not contents proves this; the caller's string must therefore outlive
    // the result.
    EXPECT_EQ(translate_message(true, mine).data(), mine.data());
}

// The restored stash and a verdict the turn's changes voided read in Russian as the person is
// meant to see them in the transcript.
TEST_F(LangTest, RunLoopNoticesHaveTheirRussianWording)
{
    struct Case {
        std::string_view english;
        std::string_view russian;
    };
    const Case cases[] = {
        {"this session's stash is in the input", "отложенное этой сессии — во вводе"},
        {"the goal or its verification changed during this turn",
         "цель или её проверка изменилась во время этого хода"},
    };
    set_ui_language(UiLanguage::Russian);
    for (const Case& c : cases)
        EXPECT_EQ(translate_ui_text(c.english), c.russian) << c.english;
}

TEST_F(LangTest, TranslateUiTextFollowsTheLanguageByte)
{
    EXPECT_EQ(translate_ui_text("quit"), "quit");
    set_ui_language(UiLanguage::Russian);
    EXPECT_EQ(translate_ui_text("quit"), "выйти");
    EXPECT_TRUE(lang_translates_now());
    set_ui_language(UiLanguage::English);
    EXPECT_EQ(translate_ui_text("quit"), "quit");
    EXPECT_FALSE(lang_translates_now());
}

TEST(LangLookup, TextsLongerThanTheLengthFieldAreMissesReturnedUnchanged)
{
    // Lengths are stored in 16 bits. 65536 is the first length that does not fit and would become
    // 0 if it were cut down, so the lookup has to judge the full length.
    std::string big(65536, 'a');
    EXPECT_EQ(lang_table_lookup(LANG_TABLE_MAIN, big), std::nullopt);
    EXPECT_EQ(translate_message(true, big).data(), big.data());
}

// Hand-made tables: one entry keyed by an English text with the given Russian blob.
struct OneEntry {
    uint64_t key;
    uint16_t length;
    uint32_t offsets[2];
    std::string blob;
    // The table points into this object, so the object must outlive it, and later changes to its
    // fields show through.
    LangTable table() const { return {&key, &length, offsets, blob.data(), 1}; }
};

OneEntry one_entry(std::string_view english, std::string russian)
{
    // Braced values are evaluated from left to right, so russian.size() is read before the string
    // is moved away. "абв" gives the offsets 0 and 6.
    return {lang_key(english), static_cast<uint16_t>(english.size()), {0, static_cast<uint32_t>(russian.size())},
            std::move(russian)};
}

TEST(LangLookup, DamagedOrMismatchedEntriesAreMisses)
{
    OneEntry good = one_entry("abc", "абв");
    EXPECT_EQ(lang_table_lookup(good.table(), "abc"), "абв");
    EXPECT_EQ(lang_table_lookup(good.table(), "abd"), std::nullopt);

    OneEntry wrong_length = good;
    // The key still matches; the length is a second check, which turns away another text that
    // happens to have the same hash.
    wrong_length.length = 4;
    EXPECT_EQ(lang_table_lookup(wrong_length.table(), "abc"), std::nullopt);

    // The entry starts inside the first Cyrillic letter.
    OneEntry split = good;
    split.offsets[0] = 1;
    EXPECT_EQ(lang_table_lookup(split.table(), "abc"), std::nullopt);

    OneEntry backwards = good;
    backwards.offsets[0] = 5;
    EXPECT_EQ(lang_table_lookup(backwards.table(), "abc"), std::nullopt);

    // Two entries; the first ends inside a letter of the blob they share.
    std::pair<uint64_t, std::string_view> keyed[] = {{lang_key("one"), "one"}, {lang_key("two"), "two"}};
    // The lookup needs ascending keys, and which of the two hashes is smaller cannot be seen from
    // the words, so they are put in order here.
    if (keyed[1].first < keyed[0].first) std::swap(keyed[0], keyed[1]);
    uint64_t keys[] = {keyed[0].first, keyed[1].first};
    uint16_t lengths[] = {3, 3};
    // The letters take bytes 0 to 2, 2 to 4 and 4 to 6. Offset 3 is inside the second one, so the
    // first entry ends and the second starts within a letter, and both miss.
    uint32_t offsets[] = {0, 3, 6};
    LangTable two{keys, lengths, offsets, "абв", 2};
    EXPECT_EQ(lang_table_lookup(two, keyed[0].second), std::nullopt);
    EXPECT_EQ(lang_table_lookup(two, keyed[1].second), std::nullopt);
    // The table keeps a pointer to this array, so the change reaches it. Offset 4 is a letter
    // boundary: bytes 0 to 4 are two letters, 4 to 6 the third.
    offsets[1] = 4;
    EXPECT_EQ(lang_table_lookup(two, keyed[0].second), "аб");
    EXPECT_EQ(lang_table_lookup(two, keyed[1].second), "в");

    // With a count of 0 the keys must not be read, as their pointer is null.
    LangTable empty{nullptr, nullptr, good.offsets, "", 0};
    EXPECT_EQ(lang_table_lookup(empty, "abc"), std::nullopt);
}

TEST(LangLookup, FindsEveryEntryOfALargerTableByBinarySearch)
{
    // Keys sorted as a generated table would be; every English text must be found and
    // every neighbour of it must miss.
    std::vector<std::pair<uint64_t, std::string>> rows;
    for (int i = 0; i < 100; ++i) rows.push_back({lang_key("word " + std::to_string(i)), "слово " + std::to_string(i)});
    // Sorting by key loses the link between position and number, which is why the loop below reads
    // the number back from the Russian text.
    std::sort(rows.begin(), rows.end());
    std::vector<uint64_t> keys;
    std::vector<uint16_t> lengths;
    std::vector<uint32_t> offsets{0};
    std::string blob;
    for (const auto& [key, russian] : rows) {
        keys.push_back(key);
        std::string number = russian.substr(std::string("слово ").size());
        lengths.push_back(static_cast<uint16_t>(5 + number.size()));
        blob += russian;
        offsets.push_back(static_cast<uint32_t>(blob.size()));
    }
    // Built after the loop, since push_back may move the vectors' storage and leave earlier
    // pointers dangling.
    LangTable table{keys.data(), lengths.data(), offsets.data(), blob.data(), keys.size()};
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(lang_table_lookup(table, "word " + std::to_string(i)), "слово " + std::to_string(i));
        EXPECT_EQ(lang_table_lookup(table, "word " + std::to_string(i + 100)), std::nullopt);
    }
}

TEST(TranslateMessage, AnEntryOfBothTablesComesFromTheFirst)
{
    OneEntry first = one_entry("shared", "первая");
    OneEntry second = one_entry("shared", "вторая");
    OneEntry only_second = one_entry("other", "другая");
    EXPECT_EQ(translate_message_with(first.table(), second.table(), true, "shared"), "первая");
    EXPECT_EQ(translate_message_with(first.table(), only_second.table(), true, "other"), "другая");
    EXPECT_EQ(translate_message_with(first.table(), second.table(), false, "shared"), "shared");
}

TEST(ChoosePluralForm, RussianTakesSingularFewOrManyByTheLastDigits)
{
    struct Case {
        uint64_t n;
        std::string_view form;
    };
    // The last two digits decide: 21 ends in 1 and takes the singular, 22 ends in 2 and takes the
    // few form, but 11 to 14 are exceptions and take the many form. UINT64_MAX ends in 15 and
    // takes the many form; 13 less ends in 02 and takes the few form.
    const Case cases[] = {
        {1, "файл"},    {21, "файл"},    {101, "файл"},   {11, "файлов"},  {111, "файлов"},
        {2, "файла"},   {3, "файла"},    {4, "файла"},    {22, "файла"},   {104, "файла"},
        {12, "файлов"}, {13, "файлов"},  {14, "файлов"},  {112, "файлов"}, {0, "файлов"},
        {5, "файлов"},  {1000001, "файл"}, {UINT64_MAX, "файлов"}, {UINT64_MAX - 13, "файла"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_plural_form(true, c.n, "file", "files"), c.form) << c.n;
}

// The rule agrees with the CLDR plural categories of Russian as Babel computes them, 0 to 200:
// "one" takes the singular, "few" the few form, "many" the many form.
TEST(ChoosePluralForm, RussianFormsAgreeWithBabelFromZeroTo200)
{
    const test::ProgramOutput babel = test::run_python("from babel import Locale\n"
                                           "ru = Locale('ru')\n"
                                           "print(' '.join(ru.plural_form(n) for n in range(201)))\n",
                                           "");
    ASSERT_EQ(babel.exit_code, 0) << "python3-babel is needed as the plural rules' peer: " << babel.err;
    std::vector<std::string> categories;
    std::string word;
    for (char c : babel.out) {
        if (c == ' ' || c == '\n') {
            if (!word.empty())
                categories.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    // categories[n] is read below for n from 0 to 200, so a short list must end the test here.
    ASSERT_EQ(categories.size(), 201u) << babel.out;
    // The counted words of the turn's signature and tool rows too ("refusal" keys the singular
    // of "refused", which English shows for every number).
    struct Word {
        std::string_view one;
        std::string_view many;
        std::map<std::string, std::string_view> form;
    };
    const Word words[] = {
        {"file", "files", {{"one", "файл"}, {"few", "файла"}, {"many", "файлов"}}},
        {"call", "calls", {{"one", "вызов"}, {"few", "вызова"}, {"many", "вызовов"}}},
        {"edit", "edits", {{"one", "правка"}, {"few", "правки"}, {"many", "правок"}}},
        {"refusal", "refused", {{"one", "отказ"}, {"few", "отказа"}, {"many", "отказов"}}},
        {"line", "lines", {{"one", "строка"}, {"few", "строки"}, {"many", "строк"}}},
    };
    for (const Word& w : words)
        for (uint64_t n = 0; n <= 200; ++n) {
            ASSERT_TRUE(w.form.contains(categories[n])) << n << " " << categories[n];
            EXPECT_EQ(choose_plural_form(true, n, w.one, w.many), w.form.at(categories[n])) << w.one << " " << n;
        }
}

TEST(ChoosePluralForm, RussianFallsBackToTheManyFormOrTheEnglish)
{
    EXPECT_EQ(choose_plural_form(true, 3, "run", "runs"), "запуска");
    EXPECT_EQ(choose_plural_form(true, 5, "run", "runs"), "запусков");
    EXPECT_EQ(choose_plural_form(true, 1, "run", "runs"), "запуск");
    // A word with no few form takes the many form for 2 to 4; one not in the tables stays English.
    EXPECT_EQ(choose_plural_form(true, 3, "widget", "widgets"), "widgets");
    EXPECT_EQ(choose_plural_form(true, 1, "widget", "widgets"), "widget");
    EXPECT_EQ(choose_plural_form(true, 22, " account", " accounts"), " аккаунта");
}

TEST(ChoosePluralForm, EnglishTakesTheSingularOnlyForOne)
{
    EXPECT_EQ(choose_plural_form(false, 1, "file", "files"), "file");
    // 21 and 101 take the singular in Russian but not in English.
    for (uint64_t n : {0ULL, 2ULL, 21ULL, 101ULL})
        EXPECT_EQ(choose_plural_form(false, n, "file", "files"), "files") << n;
}

TEST_F(LangTest, EnglishOnlyScopesNestAndRestoreThePreviousState)
{
    set_ui_language(UiLanguage::Russian);
    EXPECT_TRUE(lang_thread_translates());
    {
        LangEnglishOnlyScope outer;
        EXPECT_EQ(translate_ui_text("done"), "done");
        EXPECT_FALSE(lang_translates_now());
        {
            LangEnglishOnlyScope inner;
            EXPECT_EQ(translate_ui_text("done"), "done");
        }
        // Leaving the inner scope keeps the outer one in force.
        EXPECT_EQ(translate_ui_text("done"), "done");
    }
    EXPECT_EQ(translate_ui_text("done"), "готово");
    EXPECT_TRUE(lang_thread_translates());
}

TEST_F(LangTest, AnEnglishOnlyScopeOnOneThreadLeavesOtherThreadsTranslating)
{
    set_ui_language(UiLanguage::Russian);
    // Promises rather than latches: a latch has no bounded wait.
    std::promise<void> in_scope, checked;
    std::string seen_inside;
    // The order is: this thread enters its scope and signals, the main thread checks that it still
    // translates and signals back, and then the first one reads its own state. The main thread's
    // check thus falls while the scope is open.
    std::thread model_side([&, checked_now = checked.get_future()] {
        LangEnglishOnlyScope scope;
        in_scope.set_value();
        if (checked_now.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            ADD_FAILURE() << "the other thread's check did not come within 30 s";
        seen_inside = std::string(translate_ui_text("done"));
    });
    // Not an ASSERT: returning early would destroy a thread that has not been joined, which
    // terminates the program.
    EXPECT_EQ(in_scope.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the model-side thread did not enter its scope within 30 s";
    EXPECT_EQ(translate_ui_text("done"), "готово");
    checked.set_value();
    model_side.join();
    EXPECT_EQ(seen_inside, "done");

    // A fresh thread starts translating.
    std::string fresh;
    std::thread([&] { fresh = std::string(translate_ui_text("done")); }).join();
    EXPECT_EQ(fresh, "готово");
}

// Built before the thread's first use of the flag, so destroyed after its guard.
struct LateUser {
    bool armed = false;
    ~LateUser()
    {
        if (armed) (void)lang_thread_translates();
    }
};

TEST(LangEnglishOnlyCellDeathTest, UseWhileTheThreadEndsIsFatal)
{
    // The child process starts the test program anew instead of just continuing from a fork, which
    // suits a statement that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread([] {
                // Thread-local objects are destroyed in the reverse order of their construction.
                // This one is built before the flag is used, so its destructor runs when the
                // flag's guard is already gone.
                thread_local LateUser late;
                late.armed = true;
                (void)lang_thread_translates();
            }).join();
        },
        "fatal: the English-only flag was used while the thread was ending");
}

} // namespace
} // namespace quarnel::state
