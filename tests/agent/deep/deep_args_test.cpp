// `/deep`'s words read into a request, the depth words, the depth window's title, and the research
// artifacts listed newest first with their titles and states.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>

#include "agent/deep/deep_args.h"
#include "agent/deep/deep_artifacts.h"
#include "tests/support/temp_dir.h"

namespace quarnel::agent {
namespace {

DeepRun run_of(DeepDepth depth, DeepWeb web, std::string problem) { return DeepRun{depth, web, std::move(problem)}; }

TEST(DeepArgs, TheWordsBecomeAListAResumeOrARun)
{
    using D = DeepDepth;
    using W = DeepWeb;
    // "list" counts only when it stands alone, and "resume" only as a whole word, so "list the
    // flaky tests" and "resumed work on x" are problems to research. Flags are read from the
    // front, and the last depth wins, as in "--quick --max". Depth flags ignore case while "--Web"
    // is not accepted. The first word that is no known flag starts the problem and stays in it;
    // "--" ends the flags and is dropped.
    const struct {
        std::string_view text;
        DeepArgs want;
    } cases[] = {
        {"list", DeepList{}},
        {" --list ", DeepList{}},
        {"list the flaky tests", run_of(D::None, W::NotGiven, "list the flaky tests")},
        {"resume", DeepResume{}},
        {"--resume", DeepResume{}},
        {"resume   cache-miss  ", DeepResume{"cache-miss"}},
        {"--resume cache-miss", DeepResume{"cache-miss"}},
        {"resumed work on x", run_of(D::None, W::NotGiven, "resumed work on x")},
        {"", run_of(D::None, W::NotGiven, "")},
        {"--QUICK flaky login test", run_of(D::Quick, W::NotGiven, "flaky login test")},
        {"--quick --max why", run_of(D::Max, W::NotGiven, "why")},
        {"--thorough --no-web a b", run_of(D::Thorough, W::No, "a b")},
        {"--web --standard", run_of(D::Standard, W::Yes, "")},
        {"--Web x", run_of(D::None, W::NotGiven, "--Web x")},
        {"--max -- --quick is a word", run_of(D::Max, W::NotGiven, "--quick is a word")},
        {"--deeper thing", run_of(D::None, W::NotGiven, "--deeper thing")},
        {"- x", run_of(D::None, W::NotGiven, "- x")},
    };
    for (const auto& row : cases)
        EXPECT_EQ(deep_args_parse(row.text), row.want) << row.text;
}

TEST(DeepArgs, DepthWordsAndThePrefixRule)
{
    EXPECT_EQ(deep_depth_parse(" Thorough "), DeepDepth::Thorough);
    EXPECT_EQ(deep_depth_parse("max"), DeepDepth::Max);
    // An unknown word gives None, the same value as when no depth was chosen, and is no error of
    // its own.
    EXPECT_EQ(deep_depth_parse("deep"), DeepDepth::None);
    // The rest is returned with its leading space, so trimming is left to the caller. An exact
    // match gives an empty rest, which differs from no value: that means the word did not match or
    // ran on, as in "resumex".
    EXPECT_EQ(strip_word_prefix("resume x", "resume"), std::optional<std::string_view>(" x"));
    EXPECT_EQ(strip_word_prefix("resume", "resume"), std::optional<std::string_view>(""));
    EXPECT_EQ(strip_word_prefix("resumex", "resume"), std::nullopt);
}

TEST(DeepArgs, TheDepthTitleTakesTheFirstLineWithWords)
{
    // Lines with nothing but white space are skipped and the chosen line is trimmed at both ends.
    // If no line has words, the title ends in a colon instead of a dash and text.
    EXPECT_EQ(deep_depth_title("\n  \r\n why is the build slow \nmore"),
              "Choose research & elaboration depth \xE2\x80\x94 why is the build slow");
    EXPECT_EQ(deep_depth_title(" \n\n"), "Choose research & elaboration depth:");
    const std::string long_line(70, 'x');
    // A line of 70 characters is cut to its first 64, and an ellipsis marks the cut.
    EXPECT_EQ(deep_depth_title(long_line),
              "Choose research & elaboration depth \xE2\x80\x94 " + std::string(64, 'x') + "\xE2\x80\xA6");
}

TEST(DeepArgs, SlugWordsJoinWhileTheyFit)
{
    const auto make = [](std::vector<std::string> words) {
        std::string slug;
        size_t fed = 0;
        for (std::string& word : words) {
            // The word is counted before it is offered, so `fed` includes the word at which the
            // slug was finished.
            ++fed;
            const bool go_on = slug_push_word(slug, word);
            // The word must come back empty whether or not it was taken, so a caller can reuse the
            // same string to collect the next one.
            EXPECT_TRUE(word.empty());
            if (!go_on)
                break;
        }
        return std::make_pair(slug, fed);
    };
    // The empty word is accepted without adding a second hyphen, and all six words are fed.
    EXPECT_EQ(make({"fix", "the", "", "cache", "miss", "now"}), std::make_pair(std::string("fix-the-cache-miss-now"), size_t(6)));
    // A first word that is too long is cut to the 48-byte limit instead of being refused. The slug
    // is full then, so the second word is never offered.
    EXPECT_EQ(make({std::string(60, 'a'), "more"}), std::make_pair(std::string(48, 'a'), size_t(1)));
    // 40 + 1 + 7 = 48 fits exactly; one more byte does not, and the maker stops there.
    EXPECT_EQ(make({std::string(40, 'b'), "sevenxx", "z"}).first, std::string(40, 'b') + "-sevenxx");
    EXPECT_EQ(make({std::string(40, 'b'), "eightxxx", "z"}), std::make_pair(std::string(40, 'b'), size_t(2)));
}

TEST(DeepArtifacts, ListedNewestFirstWithTitlesAndStates)
{
    test::TempDir project;
    const std::filesystem::path deep = project.path() / ".quarnel" / "deep";
    std::filesystem::create_directories(deep);
    const auto write = [&](std::string name, std::string text) { std::ofstream(deep / name) << text; };
    // The quotes around the status are removed, and the "#" line inside the front matter must not
    // be taken for the title.
    write("alpha.md", "---\nstatus: \"open\"\n# not a title\n---\n\n# Alpha research\n");
    // There is no front matter here, so the status line is plain text and the state stays unset.
    write("beta.md", "# Beta\nstatus: ignored\n");
    // An empty quoted status counts as none, and a heading below thirty blank lines lies beyond
    // the part searched for a title.
    write("gamma.md", "---\nstatus: ''\n---\n" + std::string(30, '\n') + "# too far down\n");
    write("notes.txt", "# not an artifact\n");
    write(".md", "# no name\n");
    // These bytes are not valid UTF-8: the file is still listed, but its title stays empty.
    std::ofstream(deep / "bad.md", std::ios::binary) << "# \xFF\xFE\n";
    const auto now = std::filesystem::file_time_type::clock::now();
    // The times are set after all writes, since a write would renew them. Both two-hour files are
    // computed from the same `now`, which makes their times equal and leaves the slug to decide:
    // "bad" comes before "gamma".
    std::filesystem::last_write_time(deep / "alpha.md", now - std::chrono::hours(3));
    std::filesystem::last_write_time(deep / "beta.md", now - std::chrono::hours(1));
    std::filesystem::last_write_time(deep / "gamma.md", now - std::chrono::hours(2));
    std::filesystem::last_write_time(deep / "bad.md", now - std::chrono::hours(2));

    const std::vector<DeepArtifact> listed = deep_artifacts_list(project.path());
    // Six files were written; notes.txt has the wrong extension and ".md" has no name before it,
    // which leaves four.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0], (DeepArtifact{"beta", ".quarnel/deep/beta.md", "Beta", std::nullopt}));
    EXPECT_EQ(listed[1], (DeepArtifact{"bad", ".quarnel/deep/bad.md", "", std::nullopt})) << "same time: by slug";
    EXPECT_EQ(listed[2], (DeepArtifact{"gamma", ".quarnel/deep/gamma.md", "", std::nullopt}));
    EXPECT_EQ(listed[3], (DeepArtifact{"alpha", ".quarnel/deep/alpha.md", "Alpha research", "open"}));

    // A project without the folder gives an empty list and no error.
    EXPECT_TRUE(deep_artifacts_list(project.path() / "elsewhere").empty());
}

TEST(DeepArtifacts, OnlyTheHeadOfRegularFilesIsRead)
{
    test::TempDir project;
    const std::filesystem::path deep = project.path() / ".quarnel" / "deep";
    std::filesystem::create_directories(deep);
    // A FIFO nobody writes and a link to an endless device: listed, untitled, and no hang.
    ASSERT_EQ(mkfifo((deep / "pipe.md").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", deep / "zero.md");
    // A huge file (sparse) is read only as far as its head.
    std::ofstream(deep / "huge.md") << "# Huge\n";
    // The shift gives 8 GiB, or 2^33 bytes, which would overflow a 32-bit int, hence the cast
    // before it.
    std::filesystem::resize_file(deep / "huge.md", uint64_t(8) << 30);
    // A head ending inside a multi-byte character is still valid text.
    std::string cut = "# Cut\n" + std::string(16 * 1024 - 8, 'x') + "\xC3\xA9";
    std::ofstream(deep / "cut.md", std::ios::binary) << cut;

    std::vector<DeepArtifact> listed = deep_artifacts_list(project.path());
    ASSERT_EQ(listed.size(), 4u);
    // The files were created moments apart and their times were not set, so sorting by slug gives
    // the fixed order cut, huge, pipe, zero.
    std::ranges::sort(listed, {}, &DeepArtifact::slug);
    EXPECT_EQ(listed[0].title, "Cut");
    EXPECT_EQ(listed[1].title, "Huge");
    EXPECT_EQ(listed[2], (DeepArtifact{"pipe", ".quarnel/deep/pipe.md", "", std::nullopt}));
    EXPECT_EQ(listed[3], (DeepArtifact{"zero", ".quarnel/deep/zero.md", "", std::nullopt}));
}

} // namespace
} // namespace quarnel::agent
