// The Muse model files: where they are found, how one is read, the built-in rows and the entries.
#include "accounts/catalog/builtin/muse_catalog.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;

// Makes the whole directory chain first, so a test can name a file deep under a fresh temporary
// directory in one call.
void write_file_muse(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps row order, which is what most order checks below compare.
std::vector<std::string> names_of(const std::vector<CatalogModelRow>& rows)
{
    std::vector<std::string> names;
    for (const auto& row : rows)
        names.push_back(row.name);
    return names;
}

// Reads one text into an empty list, so no row can be dropped for a name seen in another file. The
// reader returns whether it got through the whole text; rows found before a break stay in the
// list, so a caller that wants to know about the break must pass the pointer.
std::vector<CatalogModelRow> read_one(std::string_view text, bool* complete = nullptr)
{
    std::vector<CatalogModelRow> rows;
    const bool done = muse_catalog_file_read(text, rows);
    if (complete)
        *complete = done;
    return rows;
}

TEST(MuseCatalog, NoDirectoriesGiveTheBuiltInRows)
{
    // With neither a home nor an XDG variable there is no base directory to search, so the rows
    // must come from the built-in list.
    const state::InjectedEnv env;
    EXPECT_TRUE(muse_catalog_files(env).empty());
    const auto rows = muse_catalog_rows(env);
    EXPECT_EQ(names_of(rows),
              (std::vector<std::string>{"muse-wonder-full-1.0", "muse-wonder-1.0", "muse-spark-1.3", "muse-spark-1.2"}));
    for (const auto& row : rows) {
        EXPECT_EQ(row.windows, MUSE_BUILTIN_WINDOW);
        EXPECT_TRUE(row.images);
        EXPECT_TRUE(row.in_catalog);
        // Zero means undated.
        EXPECT_EQ(row.added, 0u);
    }
}

TEST(MuseCatalog, BasesAndCandidateOrder)
{
    quarnel::test::TempDir home;
    write_file_muse(home / ".cache/muse/models.json", R"({"data":[{"id":"m","contextLimit":1},{"id":"cache-only"}]})");
    write_file_muse(home / ".config/muse/models.json", R"({"data":[{"id":"m","contextLimit":2},{"id":"config-only"}]})");
    write_file_muse(home / ".local/share/muse/models.json", R"({"rows":[{"id":"data-only"}]})");
    write_file_muse(home / ".config/muse/model-catalog/extra", R"({"data":[{"id":"dir-only"}]})");
    // A directory inside model-catalog must not be taken for a file.
    fs::create_directories(home / ".config/muse/model-catalog/sub");
    // An empty XDG variable counts as unset.
    const state::InjectedEnv env({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", ""}});
    // Three models.json files plus "extra"; "sub" would make it five.
    EXPECT_EQ(muse_catalog_files(env).size(), 4u);
    const auto rows = muse_catalog_rows(env);
    // No row has a date, so the order is the reading order: cache, config, data, then the files of
    // the model-catalog directory. The second "m" is dropped. The data file shows that "rows" is
    // read like "data".
    EXPECT_EQ(names_of(rows), (std::vector<std::string>{"m", "cache-only", "config-only", "data-only", "dir-only"}));
    EXPECT_EQ(rows[0].windows, 1u); // the cache file's row wins

    // Setting the variable replaces the home's .config as a whole: both config-only and dir-only
    // vanish, while the cache and data files still come from the home.
    quarnel::test::TempDir xdg;
    write_file_muse(xdg / "muse/models.json", R"({"data":[{"id":"xdg"}]})");
    const state::InjectedEnv with_xdg({{"HOME", home.path().string()}, {"XDG_CONFIG_HOME", xdg.path().string()}});
    EXPECT_EQ(names_of(muse_catalog_rows(with_xdg)),
              (std::vector<std::string>{"m", "cache-only", "xdg", "data-only"}));

    // USERPROFILE alone serves as the home directory and leads to the same four files.
    const state::InjectedEnv profile({{"USERPROFILE", home.path().string()}});
    EXPECT_EQ(muse_catalog_files(profile).size(), 4u);
}

TEST(MuseCatalog, RowKeysAndFilters)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> names;
    };
    // Three spellings of the id are accepted, but "name" is not one. Only a true flag hides a row,
    // so "is_hidden":"yes" leaves c in. A visibility or release date of the wrong type drops its
    // row. When a text has several lists they are joined in order, without repeats: "rows" gives
    // b, the second "data" adds c and its b is ignored, while the "data" that is an object adds
    // nothing.
    const Case cases[] = {
        {R"({"data":[{"id":"a"},{"modelId":"b"},{"model_id":"c"},{"name":"no-id"}]})", {"a", "b", "c"}},
        {R"({"data":[{"id":"a","hidden":true},{"id":"b","isHidden":false},{"id":"c","is_hidden":"yes"}]})",
         {"b", "c"}},
        {R"({"data":[{"id":"a","visibility":"visible"},{"id":"b","visibility":"private"}]})", {"a"}},
        {R"({"data":[{"id":"a","metadata":{"museCode":{"tool_call":false}}},{"id":"b"}]})", {"b"}},
        // A name that is not a string drops only its own row.
        {R"({"data":[{"id":7,"x":1},{"id":"after"}]})", {"after"}},
        {R"({"data":[{"id":"a","visibility":1},{"id":"b","releaseDate":2}]})", {}},
        {R"({"data":[1,"x",{"id":"a"},null]})", {"a"}},
        {R"({"data":{"id":"a"},"rows":[{"id":"b"}],"data":[{"id":"c"},{"id":"b"}]})", {"b", "c"}},
        {R"({"data":[{"id":""}]})", {}},
        {R"([{"id":"a"}])", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_of(read_one(c.text)), c.names) << c.text;
}

TEST(MuseCatalog, DatesWindowsAndMetadata)
{
    // Rows a and b carry both a release date and "created", in opposite orders, to show that the
    // date wins wherever it stands.
    const auto rows = read_one(R"({"data":[
        {"id":"a","releaseDate":"2026-10-12","created":5},
        {"id":"b","created":5,"release_date":"2026-10-12T08:00:00Z"},
        {"id":"c","created":5,"releaseDate":"soon"},
        {"id":"d","created":"5","context_limit":300000},
        {"id":"e","metadata":{"museCode":{"limits":{"contextLimit":1000,"output":64},"variants":{"high":{},"low":{"disabled":true}}}}}
    ]})");
    ASSERT_EQ(rows.size(), 5u);
    // Midnight UTC of 2026-10-12: 20738 days after 1970-01-01, times 86400 seconds.
    EXPECT_EQ(rows[0].added, 1791763200u);
    // The time of day is dropped, so 08:00 gives the same value as the plain date.
    EXPECT_EQ(rows[1].added, 1791763200u);
    // A release date that cannot be read gives 0; it does not fall back to the 5 in "created".
    EXPECT_EQ(rows[2].added, 0u);
    // "created" counts only as a number, so the string "5" leaves the row undated.
    EXPECT_EQ(rows[3].added, 0u);
    EXPECT_EQ(rows[3].windows, 300000u);
    // This row has no limit at its top level; window and output room both come from the nested
    // limits.
    EXPECT_EQ(rows[4].windows, 1000u);
    EXPECT_EQ(rows[4].room, 64u);
    // The disabled "low" variant adds no bit.
    EXPECT_EQ(rows[4].efforts, 0x88u); // High and the present bit
    for (const auto& row : rows)
        EXPECT_TRUE(row.images);
}

TEST(MuseCatalog, BrokenFilesKeepTheRowsReadBefore)
{
    struct Case {
        std::string_view text;
        std::vector<std::string> names;
        bool complete;
    };
    // A row survives a break once its own object is closed: b is lost where the text stops inside
    // it, but kept where the damage follows the list. A missing final brace loses no row, yet the
    // file still counts as incomplete, as does a text that is not an object.
    const Case cases[] = {
        {R"({"data":[{"id":"a"}]})", {"a"}, true},
        {R"({"data":[{"id":"a"},{"id":"b")", {"a"}, false},
        {R"({"data":[{"id":"a"},{"id":"b"}],"x":tru})", {"a", "b"}, false},
        {R"({"data":[{"id":"a"}])", {"a"}, false},
        {R"(  "text")", {}, false},
    };
    for (const auto& c : cases) {
        bool complete = false;
        EXPECT_EQ(names_of(read_one(c.text, &complete)), c.names) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
    }
}

TEST(MuseCatalog, ADirectoryIsLookedAtForAtMost128Entries)
{
    quarnel::test::TempDir config;
    // Every file is valid and names a different model, so nothing but the entry limit can bring
    // the count below 200. Directory listings have no fixed order, so the test checks how many
    // files are taken and not which.
    for (int i = 0; i < 200; ++i)
        write_file_muse(config / "muse/model-catalog" / ("f" + std::to_string(i)),
                   "{\"data\":[{\"id\":\"m" + std::to_string(i) + "\"}]}");
    const state::InjectedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
    EXPECT_EQ(muse_catalog_files(env).size(), MUSE_CATALOG_DIR_ENTRIES_MAX);
}

TEST(MuseCatalog, FilesShareOneBudget)
{
    quarnel::test::TempDir cache, config, data;
    // Pads to an exact size, leaving two bytes for the closing quote and brace. The size must be
    // larger than the unpadded text, or the unsigned subtraction would wrap.
    const auto padded = [](std::string_view id, size_t size) {
        std::string text = "{\"data\":[{\"id\":\"" + std::string(id) + "\"}],\"pad\":\"";
        text.append(size - text.size() - 2, 'x');
        text += "\"}";
        return text;
    };
    // The 10 MiB file is accepted and the 7 MiB one is not, so the limit applies to the sum and
    // not to each file. The 1 KiB file after them is still read: a file that does not fit is
    // skipped without using up budget or ending the search.
    write_file_muse(cache / "muse/models.json", padded("big", 10 * 1024 * 1024));
    write_file_muse(config / "muse/models.json", padded("too-big", 7 * 1024 * 1024));
    write_file_muse(data / "muse/models.json", padded("small", 1024));
    const state::InjectedEnv env({{"XDG_CACHE_HOME", cache.path().string()},
                           {"XDG_CONFIG_HOME", config.path().string()},
                           {"XDG_DATA_HOME", data.path().string()}});
    EXPECT_EQ(names_of(muse_catalog_rows(env)), (std::vector<std::string>{"big", "small"}));
}

TEST(MuseCatalog, EntriesNewestFirstWhenDated)
{
    quarnel::test::TempDir config;
    write_file_muse(config / "muse/models.json",
               R"({"data":[{"id":"old","created":100},{"id":"undated","contextLimit":5},{"id":"new","created":200},{"id":"tie","created":100}]})");
    const state::InjectedEnv env({{"XDG_CONFIG_HOME", config.path().string()}});
    // Newest first: 200, then the two rows dated 100 in file order, so the sort must be stable.
    // The undated row goes last, and its 5 is the window from the file.
    const std::vector<ProviderModelEntry> expected = {
        {"new", "", 0, 0}, {"old", "", 0, 0}, {"tie", "", 0, 0}, {"undated", "", 5, 0}};
    EXPECT_EQ(muse_model_entries(env), expected);

    // Without any dates the file order stays, so b comes before a and nothing is sorted by name.
    quarnel::test::TempDir plain;
    write_file_muse(plain / "muse/models.json", R"({"data":[{"id":"b"},{"id":"a"}]})");
    const state::InjectedEnv undated({{"XDG_CONFIG_HOME", plain.path().string()}});
    const auto entries = muse_model_entries(undated);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "b");
}

// A file written by Python's json module, escapes and all, reads the same as a hand-written one.
TEST(MuseCatalog, ReadsWhatPythonJsonWrites)
{
    const auto out = quarnel::test::run_python(
        "import json,sys\n"
        "sys.stdout.write(json.dumps({'data':[{'id':'muse-\\u00e9t\\u00e9','visibility':'visible','created':7},"
        "{'id':'hidden','hidden':True}],'object':'list'}))\n",
        "");
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const auto rows = read_one(out.out);
    // Python's True arrives as JSON true and hides the second row.
    ASSERT_EQ(rows.size(), 1u);
    // Each accented letter must come out as two UTF-8 bytes. The hex escape before "t" ends there
    // because t is not a hex digit.
    EXPECT_EQ(rows[0].name, "muse-\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(rows[0].added, 7u);
}

} // namespace
} // namespace quarnel::accounts
