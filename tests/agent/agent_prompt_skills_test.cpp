// Skills: the front matter reader, skill entries read from disk, the merge of the skill roots
// and the "# Skills" section within its size limits.
#include "agent/front_matter.h"
#include "agent/skills.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

void write_file_skills(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(FrontMatter, SplitNeedsAnOpeningLineAndFindsTheClosingOne)
{
    struct Case {
        const char* what;
        std::string document;
        std::optional<std::string> front;
        std::optional<std::string> body;
    };
    // The opening line must be exactly "---" with its line end, after an optional byte-order mark,
    // while the closing line may have trailing spaces. An absent front means no front matter at
    // all. An absent body means it was opened but never closed, which differs from the empty body
    // after a closing line that ends the file.
    const Case cases[] = {
        {"closed", "---\nname: a\n---\nbody\n", "name: a\n", "body\n"},
        {"byte-order mark and CRLF", "\xEF\xBB\xBF---\r\nname: a\r\n---\r\nb", "name: a\r\n", "b"},
        {"closing line with trailing spaces", "---\nx: 1\n---   \nrest", "x: 1\n", "rest"},
        {"closing line last", "---\nx: 1\n---", "x: 1\n", ""},
        {"never closed", "---\nx: 1\n", "x: 1\n", std::nullopt},
        {"opening with a space", "--- \nx: 1\n---\n", std::nullopt, std::nullopt},
        {"no line feed", "---", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto split = front_matter_split(c.document);
        EXPECT_EQ(split.has_value(), c.front.has_value()) << c.what;
        // A mismatch was already reported above; skipping here keeps an empty optional from being
        // read.
        if (!split || !c.front)
            continue;
        EXPECT_EQ(split->front_matter, *c.front) << c.what;
        EXPECT_EQ(split->body, c.body) << c.what;
    }
}

TEST(FrontMatter, FieldsReadTheYamlSubsetSkillsUse)
{
    struct Case {
        const char* what;
        std::string text;
        FrontMatterFields expected;
    };
    // Expected values are name, then description. Folded lines are joined by one space, even under
    // "|", where full YAML would keep the line break. A "# two" line is dropped from a plain value
    // but kept inside an open quote, where it is text. An indented "name: inner" belongs to "meta"
    // and does not set the name.
    const Case cases[] = {
        {"plain keys", "name: lint\ndescription: Runs the linter\n", {"lint", "Runs the linter"}},
        {"continuation line", "name: lint\n  tools now\ndescription: d\n", {"lint tools now", "d"}},
        {"block scalar", "description: |\n  first line\n  second line\nname: n\n", {"n", "first line second line"}},
        {"nested list gives empty", "description:\n  - item\nname: n\n", {"n", ""}},
        {"value on the next line", "description:\n  the text\n  more\n", {"", "the text more"}},
        {"quotes stay", "name: \"a\"\n", {"\"a\"", ""}},
        {"open quote joins raw lines", "description: \"one\n  # two\n", {"", "\"one # two"}},
        {"plain mode passes comments over", "description: one\n  # two\n  three\n", {"", "one three"}},
        {"later key wins", "name: a\nname: b\n", {"b", ""}},
        {"nested keys are skipped", "meta:\n  name: inner\nname: outer\n", {"outer", ""}},
        {"lines before any key without a colon", "junk\n  more junk: x\nname: n\n", {"n", ""}},
        {"tab indentation counts 8", "description: a\n\tb\n", {"", "a b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(front_matter_fields(c.text), c.expected) << c.what;
}

TEST(FrontMatter, ValueReadersJudgeHeadersQuotesAndNestedStarts)
{
    // After "|" or ">" there may be one digit from 1 to 9 and one sign, in either order, then a
    // comment. Hence "|2-" and "|+2" pass, while "|0", "|22" and "|+-" fail.
    const std::pair<const char*, bool> headers[] = {
        {"|", true},   {">-", true},  {"|2", true},  {"|+2", true}, {"|2-", true}, {"| # note", true},
        {"|0", false}, {"|22", false}, {"|+-", false}, {"| x", false}, {"text", false}, {"", false},
    };
    for (const auto& [value, expected] : headers)
        EXPECT_EQ(front_matter_block_header(value), expected) << value;

    // A doubled single quote and a backslash before a double quote are escapes and do not close
    // the value, so both of those rows remain open. Once the quote is closed, text after it makes
    // no difference.
    const std::pair<const char*, bool> quotes[] = {
        {"\"open", true},   {"\"closed\" then", false}, {"'it''s open", true}, {"'done'", false},
        {"\"a\\\"b", true}, {"plain", false},           {"'", true},
    };
    for (const auto& [value, expected] : quotes)
        EXPECT_EQ(front_matter_open_quote(value), expected) << value;

    // A nested start is a dash alone or with a space, or a key with its colon. In the row with the
    // unclosed quote the colon lies inside the quoted text, so it makes no key.
    const std::pair<const char*, bool> nested[] = {
        {"-", true},         {"- item", true}, {"key:", true},  {"key: v", true},
        {"\"k\" : v", true}, {"\"k: v", false}, {"'a' b", false}, {"words", false},
    };
    for (const auto& [line, expected] : nested)
        EXPECT_EQ(front_matter_nested_start(line), expected) << line;
}

TEST(Skills, EntriesAreReadFromTheFirst2048Bytes)
{
    quarnel::test::TempDir tmp;
    write_file_skills(tmp / "a/SKILL.md", "---\nname: alpha\ndescription: First\n---\nbody");
    // The 5000 filler bytes push the closing line past the 2048 that are read. The name is still
    // taken, because the cut explains why no closing line was seen.
    write_file_skills(tmp / "b/SKILL.md", "---\nname: \"beta\"\n" + std::string(5000, '#') + "\n---\n");
    // This file is under 100 bytes and is read whole, so the missing closing line is real. Its
    // front matter is not used and the entry falls back to the name passed in.
    write_file_skills(tmp / "c/SKILL.md", "---\nname: gamma\n" + std::string(80, 'x'));
    write_file_skills(tmp / "d/SKILL.md", "no front matter");
    // "---" with its line feed and "name: " take 10 bytes, so with 2037 letters the two-byte "é"
    // fills bytes 2048 and 2049. The cut falls inside it, and its first half must not end up in
    // the name.
    std::string long_name = "---\nname: " + std::string(2037, 'n') + "é\n---\n";
    write_file_skills(tmp / "e/SKILL.md", long_name);

    EXPECT_EQ(skill_entry_read(tmp / "a/SKILL.md", "a").name, "alpha");
    EXPECT_EQ(skill_entry_read(tmp / "a/SKILL.md", "a").description, "First");
    EXPECT_EQ(skill_entry_read(tmp / "b/SKILL.md", "b").name, "\"beta\""); // closing line past the cut
    EXPECT_EQ(skill_entry_read(tmp / "c/SKILL.md", "c").name, "c");        // short and never closed
    EXPECT_EQ(skill_entry_read(tmp / "d/SKILL.md", "d").name, "d");
    EXPECT_EQ(skill_entry_read(tmp / "missing/SKILL.md", "m").name, "m");
    const SkillEntry e = skill_entry_read(tmp / "e/SKILL.md", "e");
    EXPECT_EQ(e.name, std::string(2037, 'n')); // cut before the split character
}

// Whether `read` was still waiting on the pipe after 20 s; a waiting one is let go by opening the
// pipe's other end, so the test ends either way.
bool hangs_on_pipe(const fs::path& pipe, const std::function<void()>& read)
{
    using namespace std::chrono_literals;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    // The thread uses the promise and the callback by reference, so it has to be joined before
    // this function returns.
    std::thread reader([&] {
        read();
        done.set_value();
    });
    const bool hung = finished.wait_for(20s) != std::future_status::ready;
    // Opening a pipe for writing without blocking fails while nobody has it open for reading,
    // hence the retries, up to 1000 with 10 ms each. Closing the new end at once gives the reader
    // an end of file. The verdict was fixed before this loop, so letting the reader go does not
    // change it.
    for (int tries = 0; hung && tries < 1000 && finished.wait_for(10ms) != std::future_status::ready; ++tries)
        if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
            ::close(fd);
    reader.join();
    return hung;
}

TEST(Skills, APipeOrADeviceInASkillsPlaceIsNotWaitedOn)
{
    quarnel::test::TempDir tmp;
    fs::create_directories(tmp / "root/pipe");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo((tmp / "root/pipe/SKILL.md").c_str(), 0600), 0);
    write_file_skills(tmp / "root/plain/SKILL.md", "---\nname: plain\n---\n");
    fs::create_directories(tmp / "root/device");
    // Reading /dev/zero never reaches an end. It sits behind a symbolic link, so the kind of file
    // has to be judged by the link's target.
    fs::create_symlink("/dev/zero", tmp / "root/device/SKILL.md");

    std::vector<SkillEntry> skills;
    // The list is filled on the reader thread, but the helper joins that thread before returning,
    // so it can be read here without a lock.
    EXPECT_FALSE(hangs_on_pipe(tmp / "root/pipe/SKILL.md", [&] { skills = skills_collect(tmp / "root"); }));
    std::vector<std::pair<std::string, std::string>> found;
    for (const SkillEntry& skill : skills)
        found.emplace_back(skill.name, skill.description);
    // Neither is read: each is listed under its folder's name.
    EXPECT_EQ(found, (std::vector<std::pair<std::string, std::string>>{{"device", ""}, {"pipe", ""}, {"plain", ""}}));
}

TEST(Skills, RootsMergeByNameWithTheLastRootWinning)
{
    quarnel::test::TempDir tmp;
    write_file_skills(tmp / "one/zeta/SKILL.md", "---\nname: shared\ndescription: from one\n---\n");
    write_file_skills(tmp / "one/beta/SKILL.md", "no front matter");
    write_file_skills(tmp / "one/alpha/SKILL.md", "---\nname: zz-last\n---\n");
    write_file_skills(tmp / "two/x/SKILL.md", "---\nname: shared\ndescription: from two\n---\n");
    fs::create_directories(tmp / "one/empty-dir");
    write_file_skills(tmp / "one/file.txt", "");

    const fs::path roots[] = {tmp / "one", tmp / "two", tmp / "missing"};
    // Only the first two roots are used, which makes "two" the last one. The empty folder and the
    // plain file in "one" must not yield entries.
    SkillSet set = skill_set_build(std::span(roots).first(2), tmp.path());
    std::vector<std::string> names;
    for (const SkillListing& skill : set.merged)
        names.push_back(skill.name);
    // The order follows the skill names and not the folders: alpha's skill is called zz-last and
    // comes last, while beta has no front matter and goes by its folder's name.
    EXPECT_EQ(names, (std::vector<std::string>{"beta", "shared", "zz-last"}));
    EXPECT_EQ(set.merged[1].description, "from two");
    // One flag for each merged skill, in the same order; only "shared" came from the last root.
    EXPECT_EQ(set.from_last_root, (std::vector<bool>{false, true, false}));
    // The kept skills as found on disk, in the same order: what a `/skill:NAME` runs.
    std::vector<fs::path> kept;
    for (const SkillEntry& skill : skill_set_entries(set))
        kept.push_back(skill.path);
    EXPECT_EQ(kept, (std::vector<fs::path>{tmp / "one/beta/SKILL.md", tmp / "two/x/SKILL.md", tmp / "one/alpha/SKILL.md"}));

    const SkillSet with_missing = skill_set_build(roots, tmp.path());
    EXPECT_FALSE(with_missing.roots.back().existed);
    // With a third root behind it, "two" is no longer last and its "shared" does not replace the
    // one from "one". Overriding is the last root's privilege; among the roots before it the
    // earlier one is kept.
    EXPECT_EQ(with_missing.merged[1].description, "from one");
}

TEST(Skills, TheWorkingDirectorysSkillRootIsTakenFromTheRepositoryRoot)
{
    quarnel::test::TempDir tmp;
    fs::create_directories(tmp / "repo/.git");
    fs::create_directories(tmp / "repo/sub");
    write_file_skills(tmp / "repo/.quarnel/skills/s/SKILL.md", "---\nname: rooted\n---\n");
    // This directory does not exist. The build has to see that it belongs to the working
    // directory, find the repository above it by its ".git", and read the skills folder there.
    const fs::path roots[] = {tmp / "repo/sub/.quarnel/skills"};
    const SkillSet set = skill_set_build(roots, tmp / "repo/sub");
    ASSERT_EQ(set.merged.size(), 1u);
    EXPECT_EQ(set.merged[0].name, "rooted");
}

TEST(Skills, SectionListsSkillsAndStaysWithinItsLimit)
{
    const fs::path wd = "/w";
    const std::string header =
        "\n\n# Skills\n\nRead a skill's file if it suits the task. A path inside the file is relative to the file's own "
        "directory.\n";
    // Without skills there is no section at all, not even its heading.
    EXPECT_EQ(skills_section_render({}, wd), "");

    // A description of 161 characters is cut to 160 and gets an ellipsis, while one of exactly 160
    // stays whole. The tab in the name becomes a space. Paths under the working directory are
    // shown relative to it, others in full, and an empty description still leaves its dash.
    const std::vector<SkillListing> few = {
        {"lint\ttool", std::string(161, 'd'), "/w/.quarnel/skills/lint/SKILL.md"},
        {"fmt", std::string(160, 'e'), "/o/fmt/SKILL.md"},
        {"bare", "", "/w/b/SKILL.md"},
    };
    EXPECT_EQ(skills_section_render(few, wd),
              header + "\n- lint tool — " + std::string(160, 'd') + "… (.quarnel/skills/lint/SKILL.md)" + "\n- fmt — "
                  + std::string(160, 'e') + " (/o/fmt/SKILL.md)" + "\n- bare —  (b/SKILL.md)");

    // Forty descriptions of 150 bytes come to 6000 bytes before names and paths. The section then
    // drops the descriptions of all skills instead of leaving some skills out.
    std::vector<SkillListing> many;
    for (int i = 0; i < 40; ++i)
        many.push_back({"skill-" + std::to_string(i), std::string(150, 'x'), "/w/s" + std::to_string(i) + "/SKILL.md"});
    const std::string compact = skills_section_render(many, wd);
    EXPECT_TRUE(compact.starts_with(header + "\n- skill-0 (s0/SKILL.md)\n- skill-1 (s1/SKILL.md)"));
    EXPECT_LE(compact.size(), SKILLS_SECTION_MAX_BYTES);

    // These have no descriptions to drop, so the list itself must be cut and end with a count of
    // what was left out.
    std::vector<SkillListing> lots;
    for (int i = 0; i < 400; ++i)
        lots.push_back({"skill-" + std::to_string(i), "", "/w/s" + std::to_string(i) + "/SKILL.md"});
    const std::string cut = skills_section_render(lots, wd);
    const size_t tail = cut.rfind("\n- … and ");
    ASSERT_NE(tail, std::string::npos);
    // The position of the count line equals the size of all that precedes it, so this limit covers
    // the header and the listed skills but not the count line.
    EXPECT_LE(tail, SKILLS_SECTION_COMPACT_BYTES);
    EXPECT_TRUE(cut.ends_with(" more skills (use find/read under .quarnel/skills/)"));
    const size_t listed = static_cast<size_t>(std::count(cut.begin(), cut.end(), '\n')) - 6; // the header's five and the count line
    // Listed and left-out skills must add up to 400: with 100 lines shown, the text would have to
    // say "and 300 more".
    EXPECT_NE(cut.find("and " + std::to_string(400 - listed) + " more"), std::string::npos);
}

TEST(Skills, OneLineTextReplacesControlCharacters)
{
    // The literals are split because a hex escape would swallow a following "d" or "e" as another
    // digit. The bytes C2 85 are one control character in UTF-8 and give one space, not two; "é"
    // also takes two bytes but is left alone.
    EXPECT_EQ(one_line_text("a\tb\nc\x7f" "d\xc2\x85" "e"), "a b c d e");
    EXPECT_EQ(one_line_text("plain é"), "plain é");
}

} // namespace
} // namespace quarnel::agent
