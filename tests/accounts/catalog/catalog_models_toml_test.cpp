// models.toml: its text both ways, the check before an edit and the save of one account's list.
#include "accounts/catalog/models_toml.h"

#include "state/fs/text_file.h"
#include "state/fs/atomic_write.h"
#include "state/lang/lang.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Checks the text format of models.toml: writing, parsing, the version check, the naming and
// ordering rules, and the save of one account's list. A save first goes through
// models_catalog_load, which refuses a file it cannot fully understand, and then through
// models_catalog_save, which filters the rows, carries over facts from the old section, orders the
// list and writes. Plain readers skip the load and get whatever sections are intact. The tests
// therefore look at both sides, the exact bytes on disk and the sections read back.
constexpr std::string_view HEAD = "# quarnel: catalogs of models, taken by `auth models` and `/models`\nversion = 1\n";
// Compared word for word with the English error text, so a change of wording has to be made here
// as well.
constexpr std::string_view VERSION_MESSAGE = "Model catalog version is unsupported; original retained. Update quarnel.";
constexpr std::string_view INCOMPLETE_MESSAGE =
    "Model catalog contains an incomplete section; original retained. Restore a backup before refreshing /models.";

CatalogModelRow toml_row(std::string name)
{
    CatalogModelRow r;
    r.name = std::move(name);
    // Marks the row as listed by the catalog; the tests set further facts on top of this.
    r.in_catalog = true;
    return r;
}

std::vector<std::string> names(const CatalogAccount& section) { return section.models; }

struct CatalogDir {
    quarnel::test::TempDir dir;
    std::filesystem::path file() const { return dir / "models.toml"; }
    void put(std::string_view text) const { ASSERT_TRUE(state::write_file_atomic(file(), text)); }
    std::string text() const { return state::read_text_file(file().string(), 1 << 24).value_or("<missing>"); }
    std::vector<CatalogAccount> read() const { return models_catalog_read_or_empty(dir.path()); }
    Result<size_t> save(std::string_view address, std::vector<CatalogModelRow> rows, uint64_t updated = 7) const
    {
        // Kept in a local until the function returns, so the save below runs while the result of
        // the load is still held. A refused file ends the call before anything is written.
        auto lock = models_catalog_load(dir.path(), CATALOG_FACT_WAIT_SECONDS);
        if (!lock)
            return std::unexpected(lock.error());
        return models_catalog_save(dir.path(), address, std::move(rows), updated);
    }
};

TEST(CatalogModelsToml, SaveIntoAMissingFileWritesTheExactText)
{
    CatalogDir d;
    // A file that does not exist reads as no sections, without an error.
    EXPECT_TRUE(d.read().empty());
    CatalogModelRow a = toml_row("gpt-6.2");
    a.windows = 400000;
    a.input = 1250000;
    a.images = true;
    CatalogModelRow b = toml_row("gpt-5");
    b.searches = 3;
    // The rows go in as gpt-5, gpt-6.2 and are written the other way round, because the higher
    // version comes first. The returned number is the count of models stored.
    ASSERT_EQ(d.save("openai/work", {b, a}, 1700000000), 2u);
    // A column is written only when at least one model has something to say in it, so accepted,
    // room and pinned are absent. Inside a written column the gaps are filled with 0, or with
    // "unknown" for searches.
    EXPECT_EQ(d.text(), std::string(HEAD) +
                            "\n[\"openai/work\"]\nupdated = 1700000000\nmodels = [\n    \"gpt-6.2\",\n    \"gpt-5\",\n]\n"
                            "windows = [\n    400000,\n    0,\n]\ninput = [\n    1250000,\n    0,\n]\n"
                            "images = [\n    1,\n    0,\n]\nsearches = [\n    \"unknown\",\n    3,\n]\n");
    // Without sections the text is the comment and the version line alone.
    EXPECT_EQ(models_catalog_write_text({}), HEAD);
}

TEST(CatalogModelsToml, PythonTomllibReadsWhatWeWriteToTheValuesMeant)
{
    CatalogAccount s;
    s.address = "openrouter/team.a";
    s.models = {"vendor/m\u00f6del-2", "~openai/gpt-6:free"}; // already in model order
    s.updated = 1;
    // The largest 64-bit value has to survive without turning negative or being rounded; Python's
    // integers have no upper limit, so the comparison below is exact.
    s.windows = {UINT64_MAX, 0};
    s.searches = {CATALOG_SEARCHES_UNKNOWN, 12};
    s.room = {5}; // a column of the wrong length is written as it is
    // Lines the reader has no column for are written back inside their own section, so they need
    // to be valid TOML, including an array over several lines.
    s.extra_lines = "note = 5\nlist = [\n1,\n]\n";
    // A section without models is still written, with an empty list and an updated time of 0.
    CatalogAccount t;
    t.address = "openai";
    const std::string text = models_catalog_write_text({s, t});
    // A separate TOML parser catches a mistake that our writer and reader might share. Sorted keys
    // keep the expected text independent of the order in which columns are written.
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(
        "import sys, tomllib, json\n"
        "print(json.dumps(tomllib.loads(sys.stdin.read()), sort_keys=True, ensure_ascii=False))\n",
        text);
    ASSERT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out,
              "{\"openai\": {\"models\": [], \"updated\": 0}, \"openrouter/team.a\": {\"list\": [1], \"models\": "
              "[\"vendor/m\u00f6del-2\", \"~openai/gpt-6:free\"], \"note\": 5, \"room\": [5], \"searches\": "
              "[\"unknown\", 12], \"updated\": 1, \"windows\": [18446744073709551615, 0]}, \"version\": 1}\n");
    // And our own reader gives the same sections back.
    const CatalogParse back = models_catalog_parse(text);
    EXPECT_TRUE(back.complete);
    ASSERT_EQ(back.accounts.size(), 2u);
    // Equality covers the whole section, including the short room column and the extra lines.
    EXPECT_EQ(back.accounts[0], s);
    EXPECT_EQ(back.accounts[1], t);
}

TEST(CatalogModelsToml, VersionLines)
{
    // A missing version line is accepted, but a repeated one is refused even when both say 1, and
    // so is a quoted number. Leading spaces, no spaces around the equals sign and a carriage
    // return do not matter.
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"version = 1\n", true},
        {"version = 1 # written by hand\n", true},
        {"", true},
        {"[\"a\"]\nversion = 2\n", true}, // inside a section it is just a key
        {"version = 2\n", false},
        {"version = 1\nversion = 1\n", false},
        {"version = \"1\"\n", false},
        {" version=1\r\n", true},
        // An editor's byte order mark before the version line hides it from no check.
        {"\xEF\xBB\xBFversion = 2\r\n", false},
        {"\xEF\xBB\xBFversion = 1\r\n", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(models_catalog_version_ok(c.text), c.ok) << c.text;
}

TEST(CatalogModelsToml, RefusedFilesAreLeftByteForByteAndReadEmpty)
{
    const struct {
        std::string text;
        std::string_view message;
        // In the third case the list of "a" is still open when the header of "b" begins: "a" is
        // lost, "b" is read, hence 1. An unsupported version hides every section, hence 0.
        size_t readable; // sections a lock-free reader still sees
    } cases[] = {
        {"version = 2\n[\"a\"]\nmodels = [\"m-1\"]\n", VERSION_MESSAGE, 0},
        {"version = 1\nversion = 1\n", VERSION_MESSAGE, 0},
        {"version = 1\n[\"a\"]\nmodels = [\n\"m-1\",\n[\"b\"]\nmodels = [\"m-2\"]\n", INCOMPLETE_MESSAGE, 1},
        {"[\"a\"]\nmodels = [m-1]\n[\"b\"]\nmodels = [\"m-2\"]\n", INCOMPLETE_MESSAGE, 1},
        {"[\"a\"]\nmodels = \"m-1\"\n", INCOMPLETE_MESSAGE, 0},
        {"[\"a\"]\nmodels = [\"m-1\"] x\n", INCOMPLETE_MESSAGE, 0},
        {"[\"b\"]\nmodels = [\"m-2\"]\n[\"a\"]\nwindows = [1,\n", INCOMPLETE_MESSAGE, 1},
    };
    for (const auto& c : cases) {
        CatalogDir d;
        d.put(c.text);
        EXPECT_EQ(d.read().size(), c.readable) << c.text;
        // The same file that a plain reader could partly use is refused as a whole here, since
        // saving from a partial view would lose the broken section.
        auto lock = models_catalog_load(d.dir.path(), CATALOG_FACT_WAIT_SECONDS);
        ASSERT_FALSE(lock.has_value()) << c.text;
        EXPECT_EQ(lock.error().message(), c.message);
        EXPECT_EQ(lock.error().kind(), ErrorKind::Invalid);
        // Even a save without the check leaves the file alone.
        auto saved = models_catalog_save(d.dir.path(), "z", {toml_row("m-3")}, 1);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message(), c.message);
        // Compared after both attempts, the load and the save, so neither may have touched the
        // file.
        EXPECT_EQ(d.text(), c.text);
    }
}

TEST(CatalogModelsToml, RefusalsSpeakThePersonsLanguage)
{
    CatalogDir d;
    d.put("version = 2\n");
    // The language is shared by the whole process, so it has to be set back before the test ends.
    state::set_ui_language(state::UiLanguage::Russian);
    auto russian = models_catalog_load(d.dir.path(), CATALOG_FACT_WAIT_SECONDS);
    std::string english_only;
    {
        // Overrides the Russian setting until the closing brace, so the same failure gives the
        // English text.
        state::LangEnglishOnlyScope scope;
        english_only = models_catalog_load(d.dir.path(), CATALOG_FACT_WAIT_SECONDS).error().message();
    }
    // Restored before the first ASSERT, because a failed one leaves the test at once and later
    // tests would run in Russian.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_FALSE(russian.has_value());
    EXPECT_EQ(russian.error().message(),
              "Версия каталога моделей не поддерживается; исходный файл сохранён. Обновите quarnel.");
    EXPECT_EQ(english_only, VERSION_MESSAGE);
}

TEST(CatalogModelsToml, ReadingKeepsWhatItCanAndDropsWhatIsBroken)
{
    const CatalogParse p = models_catalog_parse(
        "version = 1\n"
        "[\"openai\"]   # the main one\r\n"
        "updated = +42\n"
        "models = [\"gpt-6\", \"tts-1\", \"text-embedding-3\",\n"
        "  \"Whisper.large\", \"livery-2\", \"a#b\" ] \n"
        "pinned = [0, 0, 1, 0, 0]\n"
        "searches = [1_000, \"unknown\", 2, 3, 99999999999999999999]\n"
        "accepted = [1_000, 5]\n"
        "colour = \"blue\"\n"
        "[bad address]\n"
        "models = [\"x-1\"]\n"
        "[ \"openai/work\" ]\n"
        "updated = -3\n"
        "models = []\n"
        "[\"openai\"]\n"
        "windows = [1, 2, 3]\n");
    // The "#" inside quotes is no comment: the item "a#b" is refused and breaks the section; a
    // later header of the same address starts it afresh.
    EXPECT_FALSE(p.complete);
    // "openai/work" comes first because the broken section was dropped and "openai" only entered
    // again with its later header. The section under the unquoted header is not kept.
    ASSERT_EQ(p.accounts.size(), 2u);
    EXPECT_EQ(p.accounts[0].address, "openai/work");
    // A negative time is not accepted and reads as 0.
    EXPECT_EQ(p.accounts[0].updated, 0u);
    EXPECT_EQ(p.accounts[1].address, "openai");
    EXPECT_TRUE(p.accounts[1].models.empty());
    // The three windows stay although there are no models, as a column of the wrong length is left
    // alone.
    EXPECT_EQ(p.accounts[1].windows, (std::vector<uint64_t>{1, 2, 3}));

    // Here the first "openai" section is intact, so the second header continues it instead of
    // starting afresh: the time and the models stay, and the windows are added to them.
    const CatalogParse q = models_catalog_parse(
        "[\"openai\"]   # the main one\r\n"
        "updated = +42\n"
        "models = [\"gpt-6\", \"tts-1\", \"text-embedding-3\",\n"
        "  \"Whisper.large\", \"livery-2\" ] \n"
        "pinned = [0, 0, 1, 0, 0]\n"
        "searches = [1_000, \"unknown\", 2, 3, 99999999999999999999]\n"
        "accepted = [1_000, 5]\n"
        "colour = \"blue\"\n"
        "[\"openai\"]\n"
        "windows = [1, 2,\n 3, 4, 5]\n");
    EXPECT_TRUE(q.complete);
    ASSERT_EQ(q.accounts.size(), 1u);
    const CatalogAccount& s = q.accounts[0];
    EXPECT_EQ(s.updated, 42u);
    // tts-1 and Whisper.large go; the pinned embedding model stays; livery is no "live".
    EXPECT_EQ(names(s), (std::vector<std::string>{"gpt-6", "text-embedding-3", "livery-2"}));
    // The models at positions 1 and 3 were removed, and every column of full length loses the same
    // positions: five pins become 0, 1, 0 and windows 1 to 5 become 1, 3, 5.
    EXPECT_EQ(s.pinned, (std::vector<uint64_t>{0, 1, 0}));
    // 1_000 reads as 1000 here, and the number too large for 64 bits becomes unknown rather than a
    // wrong count.
    EXPECT_EQ(s.searches, (std::vector<uint64_t>{1000, 2, CATALOG_SEARCHES_UNKNOWN}));
    EXPECT_EQ(s.windows, (std::vector<uint64_t>{1, 3, 5}));
    EXPECT_EQ(s.accepted, (std::vector<uint64_t>{0, 5})); // wrong length: untouched
    // The list changed, so the hand-written line went with it.
    EXPECT_EQ(s.extra_lines, "");
}

// A file an editor saved with a byte order mark reads as the same file without it: a first line
// that is a section's header keeps its section.
TEST(CatalogModelsToml, AByteOrderMarkBeforeTheFirstHeaderKeepsItsSection)
{
    const std::string body = "[\"openai\"]\r\nupdated = 7\r\nmodels = [\"gpt-6\"]\r\n[\"deepseek\"]\r\nmodels = [\"chat-2\"]\r\n";
    // Parsed without the mark as the reference, so the last comparison covers all fields of both
    // sections.
    const CatalogParse plain = models_catalog_parse(body);
    const CatalogParse marked = models_catalog_parse("\xEF\xBB\xBF" + body);
    ASSERT_EQ(marked.accounts.size(), 2u);
    EXPECT_EQ(marked.accounts[0].address, "openai");
    EXPECT_EQ(names(marked.accounts[0]), (std::vector<std::string>{"gpt-6"}));
    EXPECT_EQ(marked.accounts, plain.accounts);
    EXPECT_TRUE(marked.complete);
}

TEST(CatalogModelsToml, ChatModelNames)
{
    // Names are judged by whole words between separators, in any letter case: TTS at the end of a
    // longer name rules it out, while xembeddingx and livery merely contain such a word and pass.
    // Skipping an overlong word does not end the search, so the "-embed" after one still counts.
    const struct {
        std::string_view name;
        bool chat;
    } cases[] = {
        {"gpt-6", true},          {"tts-1", false},           {"openai/gpt-4o-mini-TTS", false},
        {"text-embedding-3", false}, {"Whisper.large", false}, {"vendor/imagen.4", false},
        {"livery-2", true},       {"gemini-live-2", false},   {"gpt-realtime", false},
        {"embeddingsbutlongerthanfifteen-embed", false}, {"xembeddingx", true},
        {"aaaaaaaaaaaaaaaaaudio", true}, // a run longer than 15 bytes is skipped
        {"nano_banana", false},   {"claude-opus-5", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog_model_is_chat(c.name), c.chat) << c.name;
}

TEST(CatalogModelsToml, ModelOrderKeys)
{
    const struct {
        std::string_view name;
        uint64_t key;
    } cases[] = {
        {"gpt-6.2", 6002000},         {"qwen3.8-max-prime", 3008000}, {"deepseek-v4-flash", 4000000},
        {"claude-sonnet-5", 5000000}, {"gemini-4-hydrogen", 4000000}, {"claude-opus-4-5", 5000000},
        {"gpt-4o", 0},                {"v1.2.3.4", 1002003},          {"m-1234.5678", 999999000},
        {"model_12_b", 12000000},     {"x-123", 0},                   {"V99999999999999999999999", 0},
        {"a1.2x.3", 1002000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(catalog_model_name_key(c.name), c.key) << c.name;
}

TEST(CatalogModelsToml, OrderByDatesElseNamesStable)
{
    CatalogAccount s;
    s.models = {"a-1", "b-3", "c-2", "d"};
    s.windows = {1, 3, 2, 0};
    s.room = {9}; // wrong length: left as it is
    // No added column yet, so the version in the name decides and "d", without one, goes last. The
    // windows move along with their models.
    catalog_section_order(s);
    EXPECT_EQ(s.models, (std::vector<std::string>{"b-3", "c-2", "a-1", "d"}));
    EXPECT_EQ(s.windows, (std::vector<uint64_t>{3, 2, 1, 0}));
    EXPECT_EQ(s.room, (std::vector<uint64_t>{9}));
    // Now matched to the new order: c-2 and d get 5, b-3 and a-1 get 0. The dates outrank the
    // names, so d passes b-3, and equal dates keep the order they had.
    s.added = {0, 5, 0, 5};
    catalog_section_order(s);
    EXPECT_EQ(s.models, (std::vector<std::string>{"c-2", "d", "b-3", "a-1"}));
}

TEST(CatalogModelsToml, SaveCarriesLearnedFactsOver)
{
    CatalogDir d;
    // The stored section holds facts learned earlier; the rows below bring newer, partly
    // conflicting ones, and each column has its own rule for which wins.
    d.put(std::string(HEAD) +
          "[\"openai\"]\nmodels = [\"m-1\", \"m-2\", \"m-3\"]\n"
          "refused = [3, 0, 0]\nrefused_on = [77, 0, 0]\naccepted = [5000, 9, 0]\nroom = [800, 0, 300]\n"
          "pinned = [0, 1, 0]\nsearches = [4, \"unknown\", 6]\n"
          "[\"openai/work\"]\nmodels = [\"keep-1\"]\n");
    CatalogModelRow m1 = toml_row("m-1");
    // Lower than the stored 5000, so the old value stays: the largest accepted prompt is the one
    // that counts.
    m1.accepted = 100;
    // For room the smaller known value wins: 800 stays over this 900, and for m-3 the new 200
    // replaces 300. Zero means unknown and does not take part as the smallest.
    m1.room = 900;
    CatalogModelRow m2 = toml_row("m-2");
    // A row with a refusal of its own brings its mark and time together; m-1 has none, so its
    // stored pair 3 and 77 is carried over.
    m2.refused = 1;
    m2.refused_on = 2;
    CatalogModelRow m3 = toml_row("m-3");
    m3.room = 200;
    // A count the row does know replaces the stored 6, while m-1 comes without one and keeps its
    // 4.
    m3.searches = 1;
    ASSERT_EQ(d.save("openai", {m1, m2, m3}), 3u);
    const auto sections = d.read();
    ASSERT_EQ(sections.size(), 2u);
    const CatalogAccount& s = sections[0];
    // Model order puts the highest version first.
    EXPECT_EQ(names(s), (std::vector<std::string>{"m-3", "m-2", "m-1"}));
    EXPECT_EQ(s.refused, (std::vector<uint64_t>{0, 1, 3}));
    EXPECT_EQ(s.refused_on, (std::vector<uint64_t>{0, 2, 77}));
    EXPECT_EQ(s.accepted, (std::vector<uint64_t>{0, 9, 5000}));
    EXPECT_EQ(s.room, (std::vector<uint64_t>{200, 0, 800}));
    // The rows carry no pins, yet m-2 keeps the one in the file, so a refresh does not undo a
    // person's pin.
    EXPECT_EQ(s.pinned, (std::vector<uint64_t>{0, 1, 0}));
    EXPECT_EQ(s.searches, (std::vector<uint64_t>{1, CATALOG_SEARCHES_UNKNOWN, 4}));
    EXPECT_EQ(s.updated, 7u);
    EXPECT_EQ(names(sections[1]), std::vector<std::string>{"keep-1"}); // another address is not touched
}

TEST(CatalogModelsToml, SaveFiltersOrdersCapsAndKeepsExtraLinesOnlyForTheSameList)
{
    CatalogDir d;
    // The windows column is one value short and "note" is a line no column claims.
    d.put(std::string(HEAD) + "[\"x\"]\nmodels = [\"m-2\", \"m-1\"]\nwindows = [1]\nnote = 5\n");
    CatalogModelRow m2 = toml_row("m-2");
    m2.windows = 4;
    // Four rows go in and two are stored: a name with a space cannot be held and tts-9 is no chat
    // model. What remains is the list already in the file, so the note stays.
    ASSERT_EQ(d.save("x", {m2, toml_row("bad name"), toml_row("tts-9"), toml_row("m-1")}), 2u);
    auto s = d.read();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].extra_lines, "note = 5\n");
    EXPECT_EQ(s[0].windows, (std::vector<uint64_t>{4, 0})); // full length again
    // m-2 is gone, the list differs, and the note is dropped with it.
    ASSERT_EQ(d.save("x", {toml_row("m-1")}), 1u);
    EXPECT_EQ(d.read()[0].extra_lines, "");

    std::vector<CatalogModelRow> many;
    for (int i = 0; i < 1200; ++i) {
        CatalogModelRow r = toml_row("m-" + std::to_string(i));
        // Falling dates keep the models in the order of their numbers, so the positions checked
        // below can be read off directly.
        r.added = uint64_t(2000 - i);
        r.pinned = i >= 1100;
        many.push_back(r);
    }
    // The cap of 1000 applies to models without a pin: m-0 to m-999 fit, m-1000 to m-1099 are cut,
    // and the 100 pinned ones after them are kept, which makes 1100.
    ASSERT_EQ(d.save("x", many), 1100u);
    s = d.read();
    EXPECT_EQ(s[0].models.front(), "m-0");
    EXPECT_EQ(s[0].models[999], "m-999");
    // The first pinned model follows straight after m-999.
    EXPECT_EQ(s[0].models[1000], "m-1100");
    EXPECT_EQ(s[0].models.back(), "m-1199");
}

TEST(CatalogModelsToml, SaveRefusesAnAddressTheFileCannotHold)
{
    CatalogDir d;
    // Each of these would break or blur the quoted section header: nothing at all, a quote, a
    // space, an equals sign and a line break.
    for (std::string_view address : {"", "a\"b", "a b", "x=y", "a\nb"}) {
        auto r = d.save(address, {toml_row("m-1")});
        ASSERT_FALSE(r.has_value()) << address;
        EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    }
    // The address is shown with its quote and line break escaped, so the message stays on one
    // line. It is refused even with no rows to save.
    EXPECT_EQ(d.save("a\"b\n", {}).error().message(),
              "such an account cannot be written into models.toml: \"a\\\"b\\n\"");
    // The refusal comes before any write, so not even an empty file is created.
    EXPECT_EQ(d.text(), "<missing>");
}

} // namespace
} // namespace quarnel::accounts
