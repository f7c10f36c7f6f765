// The named list orders: each comparator against Python's stable sorted() with the same key
// (lists with ties, longer than one insertion run), dotted versions, the routines that sort in
// place, and the permutation applier over word-sized items.
#include "accounts/catalog/sort_keys.h"

#include "agent/repo_probe.h"
#include "agent/skills.h"
#include "accounts/catalog/lookups.h"
#include "accounts/claude/dotted_version.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

namespace quarnel::agent {
namespace {

// Checks the list orders by running the same items through Python's sorted() and comparing
// permutations, then pins single rules with fixed examples. Each random list becomes a PythonCase
// holding a key lambda, the items as JSON and the permutation computed here; all cases go to one
// Python process, which answers one line per case in the same order. The remaining tests cover
// byte order, version parsing, in-place sorting, short lists, fatal indexes and the permutation
// applier. A comparator and its lambda must state the same order, so a change to one needs a
// change to the other.
std::string json_text(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        // Only quotes and backslashes are escaped, so texts passed in must hold no control
        // characters. Bytes past ASCII go through as they are.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// One list order checked against Python: the key lambda that states the same order, the items
// as JSON values, and our permutation of the same items.
struct PythonCase {
    std::string name;
    std::string key;
    std::vector<std::string> json_items;
    // Entry k is the index of the item that belongs at place k, the same form the Python script
    // prints.
    std::vector<size_t> ours;
};

std::string permutation_text(const std::vector<size_t>& permutation)
{
    std::string out;
    // Indexes are joined by single spaces to match the script's " ".join, and an empty permutation
    // gives an empty text, like Python's blank line for an empty list.
    for (size_t index : permutation)
        out += (out.empty() ? "" : " ") + std::to_string(index);
    return out;
}

void expect_python_agrees(const std::vector<PythonCase>& cases)
{
    std::string input;
    for (const PythonCase& c : cases) {
        // Each case takes exactly one line, because the script reads its input line by line and
        // parses each line as a whole JSON object.
        input += "{\"key\": " + json_text(c.key) + ", \"items\": [";
        for (size_t i = 0; i < c.json_items.size(); ++i)
            input += (i ? ", " : "") + c.json_items[i];
        input += "]}\n";
    }
    // The script sorts the indexes rather than the items. Python's sort is stable, so tied items
    // keep ascending indexes, and a comparator paired with an unstable sort would show up as a
    // different line. The lambda text is evaluated as code, so keys must be constants of this
    // test.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(R"(
import json, sys
for line in sys.stdin:
    case = json.loads(line)
    key = eval(case["key"])
    items = case["items"]
    print(" ".join(str(k) for k in sorted(range(len(items)), key=lambda k: key(items[k]))))
)",
                                                        input);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    const std::vector<std::string> lines = quarnel::test::output_lines(python.out);
    // This must stop the test on a mismatch, since the loop below indexes lines by case number. An
    // empty list still has to produce its own line.
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(permutation_text(cases[i].ours), lines[i]) << cases[i].name;
}

template <class T>
std::vector<size_t> ours(const std::vector<T>& items, accounts::ListCompare<T> compare)
{
    return accounts::sort_list_permutation(std::span<const T>(items), compare);
}

// Texts that tie, share prefixes, differ in case and go past ASCII.
const std::vector<std::string> TEXT_POOL = {"", "a", "ab", "abc", "B", "b", "é", "z", "a b", "~"};

TEST(SortKeys, EveryPlainOrderAgreesWithPythonsStableSortIncludingTies)
{
    // The fixed seed repeats the same lists on every run, so a failure can be reproduced. Taking a
    // remainder avoids the library's distributions, whose results may differ between
    // implementations.
    std::mt19937 random(11);
    auto pick = [&](const std::vector<std::string>& pool) { return pool[random() % pool.size()]; };
    std::vector<PythonCase> cases;
    // Sizes 0 and 1 cover lists with nothing to compare, and the larger ones draw from small pools
    // so that ties are frequent.
    for (size_t n : {0, 1, 2, 5, 17, 40}) {
        const std::string size = " n=" + std::to_string(n);

        std::vector<accounts::CatalogModelRow> rows(n);
        std::vector<std::string> names;
        std::vector<SkillEntry> skills(n);
        std::vector<MergedSkillKey> merged;
        std::vector<std::string> skill_names;
        for (size_t i = 0; i < n; ++i) {
            rows[i].name = pick(TEXT_POOL);
            // About a third of the rows are undated (0), and the rest share four possible times,
            // which forces ties in both groups. Under the key -a the undated rows go last.
            rows[i].added = random() % 3 == 0 ? 0 : 1700000000 + random() % 4;
            skill_names.push_back(pick({"deploy", "review", "test"}));
            skills[i].name = skill_names.back();
        }
        for (size_t i = 0; i < n; ++i)
            merged.push_back({skill_names[i], random() % 2 == 0});

        PythonCase models{"antigravity models" + size, "lambda r: r.encode()", {}, ours(rows, &accounts::antigravity_models_compare)};
        PythonCase fetched{"fetched models" + size, "lambda a: -a", {}, ours(rows, &accounts::fetched_models_compare)};
        PythonCase root{"skills of a root" + size, "lambda s: s.encode()", {}, ours(skills, &root_skills_compare)};
        // Python orders False before True, so "not s[1]" puts an entry from the last root ahead of
        // others with the same name.
        PythonCase merge{"merged skills" + size, "lambda s: (s[0].encode(), not s[1])", {},
                         ours(merged, &merged_skills_compare)};
        for (size_t i = 0; i < n; ++i) {
            models.json_items.push_back(json_text(rows[i].name));
            fetched.json_items.push_back(std::to_string(rows[i].added));
            root.json_items.push_back(json_text(skill_names[i]));
            merge.json_items.push_back("[" + json_text(skill_names[i]) + ", " + (merged[i].last_root ? "true" : "false")
                                       + "]");
        }
        for (PythonCase* c : {&models, &fetched, &root, &merge})
            cases.push_back(std::move(*c));
    }
    // Called once after the loop, so all sizes and orders share a single Python process.
    expect_python_agrees(cases);
}

TEST(SortKeys, TextsCompareAsBytesWithAPrefixFirst)
{
    // Bytes must compare as unsigned: 0x80 is 128 and follows "~" at 126, but as a signed char it
    // would be -128 and come first. A space (32) sorts before "b" (98), which puts "a b" ahead of
    // "ab".
    const std::vector<std::pair<std::string, std::string>> ascending = {
        {"", "a"}, {"a", "ab"}, {"B", "a"}, {"z", "é"}, {"a b", "ab"}, {"~", "\x80"},
    };
    for (const auto& [low, high] : ascending) {
        EXPECT_EQ(accounts::sort_text_order(low, high), std::strong_ordering::less) << low << " < " << high;
        EXPECT_EQ(accounts::sort_text_order(high, low), std::strong_ordering::greater) << high << " > " << low;
        EXPECT_EQ(accounts::sort_text_order(low, low), std::strong_ordering::equal) << low;
    }
}

TEST(SortKeys, DottedVersionsReadTheirFirstThreeNumbers)
{
    // Space before the first number and any text after the third are ignored, but a missing number
    // refuses the whole text. Each number must fit 32 bits: 4294967295 is read, while 4294967296
    // is refused rather than wrapped to 0. Leading zeros are harmless, so "07" reads as 7.
    const std::vector<std::pair<std::string, std::optional<accounts::DottedVersion>>> cases = {
        {"2.1.277", accounts::DottedVersion{2, 1, 277}},
        {" 2.1.277 (Claude Code) ", accounts::DottedVersion{2, 1, 277}},
        {"2.1.283-beta.4", accounts::DottedVersion{2, 1, 283}},
        {"1.2.3.4", accounts::DottedVersion{1, 2, 3}},
        {"\t4294967295.0.07\n", accounts::DottedVersion{4294967295u, 0, 7}},
        {"2.1", std::nullopt},
        {"beta2.1.3", std::nullopt},
        {"2..3", std::nullopt},
        {"1.2.", std::nullopt},
        // One plus sign may stand before a number's digits, as in an unsigned number's text.
        {"+1.2.3", accounts::DottedVersion{1, 2, 3}},
        {"1.+2.+3rc", accounts::DottedVersion{1, 2, 3}},
        {"++1.2.3", std::nullopt},
        {"+.1.2", std::nullopt},
        {"1.2.+", std::nullopt},
        {"+-1.2.3", std::nullopt},
        {"-1.2.3", std::nullopt},
        {"+4294967296.0.0", std::nullopt},
        {"1.-2.3", std::nullopt},
        {"4294967296.0.0", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
        {"", std::nullopt},
        {"latest", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(accounts::version_parse_dotted(text), expected) << text;
}

TEST(SortKeys, FetchedModelsSortNewestFirstOnlyWhenOneIsDated)
{
    auto rows_of = [](std::vector<std::pair<std::string, uint64_t>> named) {
        std::vector<accounts::CatalogModelRow> rows;
        for (auto& [name, added] : named) {
            rows.emplace_back();
            rows.back().name = name;
            rows.back().added = added;
        }
        return rows;
    };
    auto names_of = [](const std::vector<accounts::CatalogModelRow>& rows) {
        std::vector<std::string> names;
        for (const accounts::CatalogModelRow& row : rows)
            names.push_back(row.name);
        return names;
    };
    // With no dates the given order stays; it must not fall back to sorting by name, which would
    // give a, m, z.
    std::vector<accounts::CatalogModelRow> undated = rows_of({{"z", 0}, {"a", 0}, {"m", 0}});
    accounts::catalog_rows_newest_first(undated);
    EXPECT_EQ(names_of(undated), (std::vector<std::string>{"z", "a", "m"}));

    // One date is enough to sort: "m" moves to the front and the undated rows keep their order z,
    // a, b behind it.
    std::vector<accounts::CatalogModelRow> one_dated = rows_of({{"z", 0}, {"a", 0}, {"m", 5}, {"b", 0}});
    accounts::catalog_rows_newest_first(one_dated);
    EXPECT_EQ(names_of(one_dated), (std::vector<std::string>{"m", "z", "a", "b"}));
}

TEST(SortKeys, RoutinesSortInPlaceAndKeepEqualKeysInOrder)
{
    std::vector<accounts::CatalogModelRow> rows(3);
    rows[0].name = "gemini-3-pro";
    rows[1].name = "claude-sonnet";
    rows[2].name = "gemini-3";
    accounts::antigravity_models_sort(rows);
    EXPECT_EQ(rows[0].name, "claude-sonnet");
    EXPECT_EQ(rows[1].name, "gemini-3");
    EXPECT_EQ(rows[2].name, "gemini-3-pro");
}

// The count is global because the comparator is a plain function and can capture nothing, so a
// test must reset it before each list.
int g_calls = 0;
std::strong_ordering counting_compare(std::span<const int> items, size_t i, size_t j)
{
    ++g_calls;
    state::sort_index_check(items.size(), i, j);
    return items[i] <=> items[j];
}

TEST(SortKeys, ListsShorterThanTwoNeverReachTheComparator)
{
    for (std::vector<int> items : {std::vector<int>{}, std::vector<int>{42}}) {
        g_calls = 0;
        // A copy is needed because the next call sorts the list in place.
        const std::vector<int> before = items;
        accounts::sort_list_in_place(items, &counting_compare);
        EXPECT_EQ(accounts::sort_list_permutation(std::span<const int>(items), &counting_compare).size(), items.size());
        EXPECT_EQ(items, before);
        EXPECT_EQ(g_calls, 0);
    }
}

// EXPECT_DEATH runs the call in a child process and matches its error output. Index 2 is the first
// one outside a list of two, and the two calls put the bad index in the second and first argument
// in turn.
TEST(SortKeysDeathTest, AnIndexOutsideTheListIsFatalAndNamesTheSortModule)
{
    const std::vector<accounts::CatalogModelRow> rows(2);
    EXPECT_DEATH(accounts::antigravity_models_compare(rows, 0, 2), "core/sort: comparator index 2 is outside a list of 2 items");
    EXPECT_DEATH(accounts::fetched_models_compare(rows, 5, 0), "core/sort: comparator index 5");
}

// Place k receives items[permutation[k]], so 10 11 12 13 14 with 4 0 3 2 1 becomes 14 10 13 12 11.
// That permutation has a cycle of three places and one of two, so the applier has to start more
// than one cycle.
TEST(SortPermuteWords, GathersAndLeavesTheIdentity)
{
    const std::vector<std::pair<std::vector<uint64_t>, std::vector<size_t>>> cases = {
        {{}, {}},
        {{10}, {0}},
        {{10, 11, 12, 13, 14}, {4, 0, 3, 2, 1}},
        {{UINT64_MAX, 0, 7}, {1, 2, 0}},
    };
    for (const auto& [items, permutation] : cases) {
        // Both inputs are copied because the call overwrites both: the items are moved, and the
        // permutation ends as 0, 1, 2 and so on.
        std::vector<uint64_t> moved = items;
        std::vector<size_t> consumed = permutation;
        state::sort_permute_in_place(moved, consumed);
        for (size_t k = 0; k < items.size(); ++k) {
            EXPECT_EQ(moved[k], items[permutation[k]]) << k;
            EXPECT_EQ(consumed[k], k);
        }
    }
    std::vector<uint64_t> items = {1, 2};
    // Index 2 does not exist in a list of two, and the applier must abort instead of reading past
    // the end.
    std::vector<size_t> outside = {0, 2};
    EXPECT_DEATH(state::sort_permute_in_place(items, outside), "not a permutation");
}

} // namespace
} // namespace quarnel::agent
