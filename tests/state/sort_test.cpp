/*
 * Checks sorting code against the standard library or hand-worked results. The index sort leaves
 * the data where it is and returns positions, in which slot i names the element that belongs
 * there; sort_permute_in_place then moves the elements and uses the positions up, so the two are
 * called in that order. The sort of a dynamic sequence sees its data only through len, less and
 * swap. The random keys come from fixed seeds, so a failure repeats.
 */
#include "state/sort.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace quarnel::state {
namespace {

// The identity permutation: the starting point of the reference sort, and the expected result
// where nothing may move.
std::vector<size_t> iota(size_t n)
{
    std::vector<size_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// The standard library's stable sort is the reference for the index sort.
std::vector<size_t> stable_reference(const std::vector<int>& keys)
{
    std::vector<size_t> order = iota(keys.size());
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    return order;
}

std::vector<size_t> index_sort(const std::vector<int>& keys)
{
    return sort_index_permutation_by(keys.size(), [&](size_t a, size_t b) { return keys[a] <=> keys[b]; });
}

TEST(SortIndexPermutation, MatchesAStableSortAroundEveryRunAndMergeBoundary)
{
    std::mt19937 random(7);
    for (size_t n : {0, 1, 2, 15, 16, 17, 31, 32, 33, 48, 63, 64, 65, 100, 257, 1000, 4097}) {
        // One distinct key makes everything a tie, three make many ties, and a thousand make few
        // in the short lists.
        for (int distinct : {1, 3, 1000}) {
            std::vector<int> keys(n);
            for (int& k : keys) k = static_cast<int>(random() % distinct);
            EXPECT_EQ(index_sort(keys), stable_reference(keys)) << "n=" << n << " distinct=" << distinct;
        }
        std::vector<int> descending(n);
        // Values run from n down to 1, so each element has to pass all those before it.
        for (size_t i = 0; i < n; ++i) descending[i] = static_cast<int>(n - i);
        EXPECT_EQ(index_sort(descending), stable_reference(descending)) << "descending n=" << n;
    }
}

TEST(SortIndexPermutation, EqualKeysKeepTheirOrderBelowAndAboveOneRun)
{
    for (size_t n : {16, 40}) {
        std::vector<int> keys(n, 5);
        EXPECT_EQ(index_sort(keys), iota(n)) << n;
    }
    // Seventeen: one run of sixteen merged with a run of one; the lone smallest goes first.
    std::vector<int> keys(17, 1);
    keys[16] = 0;
    std::vector<size_t> expected{16};
    for (size_t i = 0; i < 16; ++i) expected.push_back(i);
    EXPECT_EQ(index_sort(keys), expected);
}

TEST(SortIndexPermutation, RunsAndMergesWorkOnTheirOwn)
{
    std::vector<int> keys{3, 1, 2, 1, 0};
    auto cmp = [](const void* context, size_t a, size_t b) {
        const auto& k = *static_cast<const std::vector<int>*>(context);
        return k[a] <=> k[b];
    };
    // The keys at these positions are 3, 1, 2, 1. Sorted, the two 1s come first in their old order
    // (position 1, then 3), followed by positions 2 and 0.
    std::vector<size_t> run{0, 1, 2, 3};
    sort_insertion_run(run, &keys, cmp);
    EXPECT_EQ(run, (std::vector<size_t>{1, 3, 2, 0}));

    // Both inputs must be sorted already: left holds keys 1, 2 and right 0, 1, 3. merged has room
    // for exactly their five positions.
    std::vector<size_t> left{1, 2}, right{4, 3, 0}, merged(5);
    sort_merge_runs(left, right, merged, &keys, cmp);
    // Equal keys 1 (positions 1 and 3): the left run's goes first.
    EXPECT_EQ(merged, (std::vector<size_t>{4, 1, 3, 2, 0}));
}

TEST(SortPermuteInPlace, AppliesAnyPermutationAndConsumesIt)
{
    struct Case {
        std::vector<size_t> permutation;
    };
    const Case cases[] = {
        {{}},
        {{0, 1, 2, 3}},
        // One long cycle.
        {{1, 2, 3, 4, 5, 0}},
        {{5, 0, 1, 2, 3, 4}},
        {{1, 0, 3, 2, 4}},
        {{4, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> elements;
        for (size_t i = 0; i < c.permutation.size(); ++i) elements.push_back("element " + std::to_string(i));
        std::vector<std::string> expected;
        // Slot i of the permutation names the source of element i: {5, 0, 1, 2, 3, 4} puts element
        // 5 first and shifts the others one along.
        for (size_t p : c.permutation) expected.push_back(elements[p]);
        std::vector<size_t> permutation = c.permutation;
        sort_permute_in_place(elements, permutation);
        EXPECT_EQ(elements, expected);
        EXPECT_EQ(permutation, iota(permutation.size()));
    }
}

// Byte-wise, a prefix first: string_view compares through char_traits<char>, which orders bytes
// as unsigned char.
std::strong_ordering compare_text_bytes(const void* context, size_t a, size_t b)
{
    // The caller must pass a vector of strings as context, since the cast cannot check it.
    const auto& texts = *static_cast<const std::vector<std::string>*>(context);
    return std::string_view(texts[a]) <=> std::string_view(texts[b]);
}

TEST(SortPermuteInPlace, TogetherWithTheIndexSortSortsTexts)
{
    std::vector<std::string> texts{"b", "", "ab", "a", "\xff", "a", "ä", "B"};
    std::vector<size_t> permutation = sort_index_permutation(texts.size(), &texts, compare_text_bytes);
    // Byte values decide: B (42) before a (61), the UTF-8 lead byte of ä (C3) after the ASCII
    // letters, and FF last. The equal texts at 3 and 5 keep their order.
    EXPECT_EQ(permutation, (std::vector<size_t>{1, 7, 3, 5, 2, 0, 6, 4}));
    sort_permute_in_place(texts, permutation);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "B", "a", "a", "ab", "b", "ä", "\xff"}));
}

TEST(SortPermuteInPlaceDeathTest, SomethingThatIsNotAPermutationIsFatalNotAHang)
{
    // Each death test runs its statement in a child process, so elements is unchanged for the next
    // one.
    std::vector<int> elements{1, 2};
    // From slot 0 the path goes to 1, which names itself, so it would not come back to 0.
    std::vector<size_t> repeated{1, 1};
    EXPECT_DEATH(sort_permute_in_place(elements, repeated), "not a permutation");
    std::vector<size_t> out_of_range{0, 2};
    EXPECT_DEATH(sort_permute_in_place(elements, out_of_range), "not a permutation");
    std::vector<size_t> short_one{0};
    EXPECT_DEATH(sort_permute_in_place(elements, short_one), "not a permutation");
}

// A sequence of keys that counts its calls and records the order of equal keys.
class Keys final : public SortableSeq {
public:
    struct Item {
        int key;
        // Position at entry, which shows afterwards whether equal keys changed places.
        int tag;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    // mutable, because less is const and still has to count.
    mutable size_t calls = 0;

    size_t len() const override { return items.size(); }
    bool less(size_t i, size_t j) const override
    {
        ++calls;
        return items[i].key < items[j].key;
    }
    void swap(size_t i, size_t j) override
    {
        ++calls;
        std::swap(items[i], items[j]);
    }
};

TEST(SortDynSequence, SortsAscendingByInsertionUpToSixteenAndByHeapAbove)
{
    std::mt19937 random(11);
    for (size_t n : {0, 1, 2, 15, 16, 17, 18, 100, 1000}) {
        Keys keys;
        for (size_t i = 0; i < n; ++i) keys.items.push_back({static_cast<int>(random() % 50), static_cast<int>(i)});
        std::vector<int> expected;
        for (const auto& item : keys.items) expected.push_back(item.key);
        // Only keys are compared, as ties may come out in a different order above sixteen
        // elements.
        std::sort(expected.begin(), expected.end());
        sort_dyn_sequence(keys);
        std::vector<int> got;
        for (const auto& item : keys.items) got.push_back(item.key);
        EXPECT_EQ(got, expected) << n;
        // O(n log n) calls, far below the n^2 of a quadratic sort for the larger lists.
        if (n >= 100) {
            // For n = 1000 the limit is 88000 calls against a million for n squared; 11 lies just
            // above log2 of 1000.
            EXPECT_LT(keys.calls, 8 * n * 11) << n;
        }
    }
}

TEST(SortDynSequence, SixteenAndSeventeenGiveTheSameOrderButOnlyInsertionIsStable)
{
    auto make = [](size_t n) {
        Keys keys;
        for (size_t i = 0; i < n; ++i) keys.items.push_back({static_cast<int>((n - i) % 4), static_cast<int>(i)});
        return keys;
    };
    Keys sixteen = make(16);
    sort_dyn_sequence(sixteen);
    for (size_t i = 1; i < 16; ++i) {
        const auto& a = sixteen.items[i - 1];
        const auto& b = sixteen.items[i];
        EXPECT_TRUE(a.key < b.key || (a.key == b.key && a.tag < b.tag)) << i;
    }
    Keys seventeen = make(17);
    sort_dyn_sequence(seventeen);
    EXPECT_TRUE(std::is_sorted(seventeen.items.begin(), seventeen.items.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));

    // Heapsort moves equal elements past each other.
    Keys equal;
    for (int i = 0; i < 40; ++i) equal.items.push_back({7, i});
    sort_dyn_sequence(equal);
    std::vector<int> tags;
    for (const auto& item : equal.items) tags.push_back(item.tag);
    std::vector<int> entry_order(40);
    std::iota(entry_order.begin(), entry_order.end(), 0);
    EXPECT_NE(tags, entry_order);
    // The order changed, but no tag is lost or doubled.
    EXPECT_TRUE(std::is_permutation(tags.begin(), tags.end(), entry_order.begin()));
}

TEST(ReadDirSorted, ListsJsonLinesFilesByDescendingName)
{
    quarnel::test::TempDir dir;
    // Capitals, a bare .jsonl and a further suffix are each enough to leave a name out;
    // 2024.old.jsonl counts by its last suffix.
    for (const char* name : {"a.jsonl", "b.jsonl", "c.JSONL", "notes.txt", ".jsonl", "x.jsonl.bak", "2024.old.jsonl"})
        std::ofstream(dir / name) << "{}\n";
    // The kind of the entry is not checked.
    std::filesystem::create_directory(dir / "folder.jsonl");
    std::vector<std::filesystem::path> expected{dir / "folder.jsonl", dir / "b.jsonl", dir / "a.jsonl",
                                                dir / "2024.old.jsonl"};
    EXPECT_EQ(read_dir_sorted(dir.path()), expected);
}

TEST(ReadDirSorted, AMissingOrUnlistableDirectoryGivesNothing)
{
    quarnel::test::TempDir dir;
    EXPECT_TRUE(read_dir_sorted(dir / "missing").empty());
    // A plain file cannot be listed, and the result is empty instead of an error.
    std::ofstream(dir / "file.jsonl") << "{}\n";
    EXPECT_TRUE(read_dir_sorted(dir / "file.jsonl").empty());
}

} // namespace
} // namespace quarnel::state
