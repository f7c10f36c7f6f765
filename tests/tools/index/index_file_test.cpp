// The code index file end to end: built from a real tree, decoded by Python's struct with the
// checksums recomputed by python3-xxhash, opened, damaged and looked up.
#include "tools/index/build.h"
#include "tools/index/location.h"
#include "tools/index/lookup.h"
#include "tools/index/reader.h"

#include "platform/path_search.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

void idx_write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The project tree and its index directory lie side by side, so the index is not written into the
// tree being indexed. dir must be declared before root and index_dir, which are initialised from
// it. The atomics are lent to the build by pointer, so the object must outlive it.
struct IdxProject {
    quarnel::test::TempDir dir;
    fs::path root = dir / "proj";
    fs::path index_dir = dir / "state/index/0123456789abcdef";
    std::atomic<bool> cancel{false};
    std::atomic<uint32_t> total{0};
    std::atomic<uint32_t> done{0};

    IdxProject() { fs::create_directories(root); }
    IndexBuildContext context(uint64_t budget = 4096ull << 20)
    {
        IndexBuildContext c;
        c.project_root = root;
        c.index_dir = index_dir;
        c.budget_bytes = budget;
        c.cancel = &cancel;
        c.files_total = &total;
        c.files_done = &done;
        return c;
    }
    IndexBuildResult<std::shared_ptr<const OpenedCodeIndex>> build(uint64_t budget = 4096ull << 20)
    {
        IndexRulesReport report;
        return code_index_build_locked(context(budget), nullptr, report);
    }
    fs::path file() const { return code_index_path(index_dir); }
};

// Python decodes the header and sections, checks the layout and recomputes both checksums;
// prints "ok" and the paths of the table of files.
const std::string IDX_DECODE = quarnel::test::read_file(QUARNEL_SOURCE_DIR "/tests/tools/index/index_decode.py");

std::vector<std::string> idx_decode(const fs::path& file)
{
    const quarnel::test::ProgramOutput out = quarnel::test::run_python(IDX_DECODE, file.string() + "\n");
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. After a failure the lines may be missing, so callers check their number before
    // reading them.
    EXPECT_EQ(out.exit_code, 0) << "python3-xxhash missing? run scripts/setup-deps.sh --tests: " << out.err;
    return quarnel::test::output_lines(out.out);
}

TEST(IndexFile, SmallProjectMatchesTheLayoutAndFindsItsSymbol)
{
    IdxProject p;
    idx_write(p.root / "a.rs", "fn main() {}\n");
    idx_write(p.root / "README.md", "# Hello\n\nsome words\n");
    auto built = p.build();
    ASSERT_TRUE(built) << built.error().error.message();
    EXPECT_EQ(p.total.load(), 2u);
    EXPECT_EQ(p.done.load(), 2u);
    const std::vector<std::string> lines = idx_decode(p.file());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("ok 2 ")) << lines[0];
    // The files are in byte order, capital R before a, so README.md is file 0 and a.rs file 1; the
    // lookups below use these numbers. The last field is the length in bytes, 20 and 13.
    EXPECT_EQ(lines[1], "README.md 1 10 20");
    EXPECT_EQ(lines[2], "a.rs 1 1 13");

    const OpenedCodeIndex& index = **built;
    EXPECT_EQ(index.file_count(), 2u);
    EXPECT_EQ(index.indexed_files, 2u);
    const auto hits = symbol_lookup(index, "main", SymbolMatch::Exact);
    ASSERT_TRUE(hits);
    EXPECT_EQ(*hits, (std::vector<SymbolHit>{{1, 1, 1}}));
    const auto heading = symbol_lookup(index, "Hel", SymbolMatch::Prefix);
    ASSERT_TRUE(heading);
    EXPECT_EQ(*heading, (std::vector<SymbolHit>{{0, 1, 15}}));
    EXPECT_EQ(code_index_find_path(index, "a.rs"), 1u);
    // An unknown path gives a number one past the last file here, so the result must be compared
    // with file_count() before it is used as an index.
    EXPECT_EQ(code_index_find_path(index, "zzz"), 2u);

    GramQuery literal{GramQuery::Kind::Literal, "MAIN", {}};
    auto candidates = index_candidate_files(index, literal, true);
    ASSERT_TRUE(candidates && *candidates);
    EXPECT_EQ(**candidates, std::vector<uint32_t>{1});
    literal.literal = "words";
    candidates = index_candidate_files(index, literal, false);
    ASSERT_TRUE(candidates && *candidates);
    EXPECT_EQ(**candidates, std::vector<uint32_t>{0});
    // A list that is present but empty says that no file can hold the literal. A missing list
    // would mean that the index cannot narrow the search, which is why the two levels are tested
    // separately.
    literal.literal = "zzzq";
    candidates = index_candidate_files(index, literal, false);
    ASSERT_TRUE(candidates && *candidates);
    EXPECT_TRUE((*candidates)->empty());
}

TEST(IndexFile, EmptyProjectHasEmptySectionsAtTheHeader)
{
    IdxProject p;
    auto built = p.build();
    ASSERT_TRUE(built) << built.error().error.message();
    const std::vector<std::string> lines = idx_decode(p.file());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ok 0 0 0");
    // With nothing to store, the sections take no room and all start at 256, right after the
    // header.
    for (const IndexSectionSpan& span : (*built)->sections)
        EXPECT_EQ(span.offset, 256u);
    EXPECT_FLOAT_EQ((*built)->average_indexed_length, 1.0f);
}

// The file table against git's own list of the files it does not ignore, and in walk order.
TEST(IndexFile, FileTableAgreesWithGitAndOrdersByComponents)
{
    IdxProject p;
    const char* git_env = std::getenv("PATH");
    const auto git = platform::find_program_on_path("git", git_env ? git_env : "");
    ASSERT_TRUE(git) << "git is not on PATH";
    auto run_git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", p.root.string()});
        return quarnel::test::run_program(*git, {.args = args, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
    };
    ASSERT_EQ(run_git({"init", "-q"}).exit_code, 0);
    idx_write(p.root / ".gitignore", "build/\n*.log\n");
    for (const char* name : {"a/b.c", "a-b.c", "build/out.o", "x.log", "src/keep.rs", "src-b/z.go", "bin.dat"})
        idx_write(p.root / name, "text\n");
    // Replaces the text written by the loop. The explicit length keeps the NUL byte in; without it
    // the string would end after "a".
    idx_write(p.root / "bin.dat", std::string("a\0b", 3));
    auto built = p.build();
    ASSERT_TRUE(built) << built.error().error.message();
    std::vector<std::string> table;
    for (size_t i = 0; i < (*built)->file_count(); ++i)
        table.emplace_back((*built)->path_of(i));
    // Paths are ordered component by component: a/b.c comes before a-b.c since "a" is a prefix of
    // "a-b.c", although the byte '-' (0x2D) is below '/' (0x2F). The same holds for src and src-b.
    // build/out.o and x.log are absent, as .gitignore excludes them.
    EXPECT_EQ(table, (std::vector<std::string>{".gitignore", "a/b.c", "a-b.c", "bin.dat", "src/keep.rs", "src-b/z.go"}));
    const quarnel::test::ProgramOutput listed = run_git({"ls-files", "-co", "--exclude-standard"});
    ASSERT_EQ(listed.exit_code, 0);
    const std::vector<std::string> git_lines = quarnel::test::output_lines(listed.out);
    // Compared as sets because git sorts whole paths by byte, so the two orders differ.
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), std::set<std::string>(git_lines.begin(), git_lines.end()));
    // The binary file is listed, not indexed.
    EXPECT_EQ((*built)->files[3].indexed, 0);
    EXPECT_EQ((*built)->files[4].indexed, 1);
}

TEST(IndexFile, DamageIsToldFromAbsence)
{
    IdxProject p;
    idx_write(p.root / "a.rs", "fn main() {}\nfn other() {}\n");
    auto built = p.build();
    ASSERT_TRUE(built);
    const IndexSectionSpan paths = (*built)->sections[SECTION_PATHS];
    const IndexSectionSpan postings = (*built)->sections[SECTION_POSTINGS];
    // The open index is let go before its file is rewritten; the two spans were copied beforehand
    // because the sections go with it.
    built->reset();
    std::string bytes;
    {
        std::ifstream in(p.file(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto reopen_with = [&](const std::string& content) {
        // The whole file is replaced each time, so the damage of one case does not carry into the
        // next.
        std::ofstream(p.file(), std::ios::binary | std::ios::trunc) << content;
        return code_index_open(p.index_dir);
    };
    std::string flipped = bytes;
    flipped[size_t(paths.offset)] ^= 1;
    auto opened = reopen_with(flipped);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "the code index: the index header checksum does not match");
    EXPECT_TRUE(code_index_error_is_damage(opened.error()));

    flipped = bytes;
    flipped[size_t(postings.offset)] ^= 1;
    EXPECT_TRUE(reopen_with(flipped)); // the content checksum is not checked on open

    std::string old = bytes;
    // Changing byte 8 yields the version message and not the checksum one, so an index of another
    // format can be told from a damaged one.
    old[8] = 3;
    opened = reopen_with(old);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "the code index: not an index of this version");

    opened = reopen_with(bytes.substr(0, 100));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "the code index: unexpected end of file");

    fs::remove(p.file());
    // A missing file is NotFound and not damage, so a caller can tell an absent index from a
    // broken one.
    opened = code_index_open(p.index_dir);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(code_index_error_is_damage(opened.error()));
}

TEST(IndexFile, FencesSplitSymbolsAndGramsIntoBlocks)
{
    IdxProject p;
    std::string rust;
    for (int i = 0; i < 65; ++i)
        rust += "fn f" + std::to_string(1000 + i) + "() {}\n";
    idx_write(p.root / "many.rs", rust);
    auto built = p.build();
    ASSERT_TRUE(built);
    const OpenedCodeIndex& index = **built;
    EXPECT_EQ(index.symbol_count, 65u);
    // The second fence name is the 65th name, so a block holds 64 symbols and this file has just
    // one more than fits.
    EXPECT_EQ(index.fence_names.size(), 2u);
    EXPECT_EQ(index.fence_name(1), "f1064");
    // Rounds up to blocks of 128 grams: 128 grams give 255 / 128 = 1 fence, 129 give 256 / 128 =
    // 2.
    EXPECT_EQ(index.gram_fence.size(), (index.gram_count + 127) / 128);
    // Every name is found exactly, the fence name itself and its neighbours across blocks.
    for (int i = 0; i < 65; ++i) {
        const auto hits = symbol_lookup(index, "f" + std::to_string(1000 + i), SymbolMatch::Exact);
        ASSERT_TRUE(hits);
        EXPECT_EQ(*hits, (std::vector<SymbolHit>{{0, uint32_t(i + 1), 1}})) << i;
    }
    // All 65 names begin with f10, so the search has to go on from the first block into the
    // second.
    const auto prefix = symbol_lookup(index, "f10", SymbolMatch::Prefix);
    ASSERT_TRUE(prefix);
    EXPECT_EQ(prefix->size(), 65u);
}

TEST(IndexLookup, LooseNamesAndQueryTrees)
{
    // Loose matching ignores case, accepts a match inside the name and can skip separators of the
    // name: get_value matches getvalue. The query's own separators stay, so getvalue does not
    // match get_value, while my_get_value holds GET_VAL as it stands.
    const struct {
        SymbolMatch mode;
        const char* name;
        const char* query;
        bool matches;
    } cases[] = {
        {SymbolMatch::Loose, "get_value", "getvalue", true},  {SymbolMatch::Loose, "GetValue", "getvalue", true},
        {SymbolMatch::Loose, "get-value", "getvalue", true},  {SymbolMatch::Loose, "getvalue", "get_value", false},
        {SymbolMatch::Loose, "my_get_value", "GET_VAL", true}, {SymbolMatch::Loose, "", "x", false},
        {SymbolMatch::Exact, "ab", "ab", true},               {SymbolMatch::Exact, "abc", "ab", false},
        {SymbolMatch::Prefix, "abc", "ab", true},             {SymbolMatch::Prefix, "a", "ab", false},
        {SymbolMatch::None, "ab", "ab", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(symbol_name_matches(c.mode, c.name, c.query), c.matches) << c.name << " / " << c.query;
    // A key packs three bytes, lowercased, with the first on top: AbC gives 0x616263. Two bytes
    // give no key, and the two overlapping triples of aaaa are equal and give one.
    EXPECT_EQ(query_gram_keys("ab").size(), 0u);
    EXPECT_EQ(query_gram_keys("aaaa"), (std::vector<uint32_t>{0x616161}));
    EXPECT_EQ(query_gram_keys("AbC"), (std::vector<uint32_t>{0x616263}));
}

TEST(IndexLookup, AndOrAndCaseRulesOfCandidates)
{
    IdxProject p;
    idx_write(p.root / "one.txt", "alpha beta\n");
    idx_write(p.root / "two.txt", "beta gamma\n");
    idx_write(p.root / "three.txt", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 alpha\n");
    auto built = p.build();
    ASSERT_TRUE(built);
    const OpenedCodeIndex& index = **built;
    using K = GramQuery::Kind;
    const GramQuery all{K::All, "", {}};
    const GramQuery alpha{K::Literal, "alpha", {}};
    const GramQuery beta{K::Literal, "beta", {}};
    const GramQuery cyr{K::Literal, "\xD0\x9F\xD1\x80\xD0\xB8", {}};
    auto run = [&](const GramQuery& q, bool ignore_case = false) {
        auto r = index_candidate_files(index, q, ignore_case);
        EXPECT_TRUE(r);
        return r.value_or(GramCandidates());
    };
    // Files in order: one.txt 0, three.txt 1, two.txt 2.
    EXPECT_EQ(run(alpha), (GramCandidates(std::vector<uint32_t>{0, 1})));
    // GramCandidates() means that the index cannot rule out any file. An `all` branch drops out of
    // an And, but stops an Or from narrowing, since any file may match it.
    EXPECT_EQ(run({K::And, "", {all, all}}), GramCandidates());
    EXPECT_EQ(run({K::And, "", {all, alpha}}), run(alpha));
    EXPECT_EQ(run({K::And, "", {alpha, beta}}), (GramCandidates(std::vector<uint32_t>{0})));
    EXPECT_EQ(run({K::Or, "", {alpha, beta}}), (GramCandidates(std::vector<uint32_t>{0, 1, 2})));
    EXPECT_EQ(run({K::Or, "", {alpha, all}}), GramCandidates());
    // An Or without branches matches nothing, so it gives a present, empty list, unlike the
    // two-byte literal below, which has no gram to look up.
    EXPECT_EQ(run({K::Or, "", {}}), GramCandidates(std::vector<uint32_t>{}));
    EXPECT_EQ(run({K::Literal, "ab", {}}), GramCandidates());
    // Under a budget a further posting list is read only while it is short enough for the
    // candidates left: none at all leaves the shortest list's files, a superset of the exact ones.
    const GramQuery alpha_gamma{K::Literal, "alpha gamma", {}};
    struct Budget {
        uint64_t bytes;
        std::vector<uint32_t> files;
    };
    // "ha " occurs only in one.txt and "a g" only in two.txt, so with enough budget the lists have
    // no file in common. With a budget of 0 two.txt is left, though it does not hold the phrase,
    // so candidates still have to be searched.
    const Budget budgets[] = {{UINT64_MAX, {}}, {1000, {}}, {0, {2}}};
    for (const Budget& b : budgets) {
        auto r = index_candidate_files(index, alpha_gamma, false, GramNarrowing{b.bytes});
        ASSERT_TRUE(r && *r) << b.bytes;
        EXPECT_EQ(**r, b.files) << b.bytes;
    }
    const auto cheap = index_candidate_files(index, {K::Or, "", {alpha, beta}}, false, GramNarrowing{0});
    ASSERT_TRUE(cheap);
    EXPECT_EQ(*cheap, (GramCandidates(std::vector<uint32_t>{0, 1, 2})));
    // Ignoring case cannot narrow here: the upper and lower forms of these Cyrillic letters have
    // different bytes, so the literal's grams would miss files that hold the other case.
    EXPECT_EQ(run(cyr, true), GramCandidates());
    EXPECT_EQ(run(cyr, false), (GramCandidates(std::vector<uint32_t>{1})));
}

} // namespace
} // namespace quarnel::tools
