/*
 * Checks the skills catalogue client from input rules to network calls. Names, sources and base
 * addresses are checked first, then the parsers that turn list answers, bundle answers and cache
 * lines into entries or files, and last the HTTP calls, which run against a local AnswerHost with
 * canned answers. Failures are compared by their full message text, so a change of wording breaks
 * these tests as surely as a change of rule. The interface language is state shared with that
 * wording, and the one test that switches it puts English back.
 */
#include "agent/skills/catalog.h"

#include "state/lang/lang.h"
#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarnel::agent {
namespace skills_catalog_test {

using test::AnswerHost;
using test::HostAnswer;
using test::TempDir;

// Gives "ok" for a success, so a call that should have failed shows up as a text mismatch instead
// of reading an error that isn't there.
std::string message_of(const auto& result) { return result ? std::string("ok") : result.error().message(); }

TEST(SkillsCatalog, SkillNamesAndSourcesFollowTheCatalogueRule)
{
    // 128 characters is the longest name accepted; n128 + "a" below, at 129, is refused.
    const std::string n128(128, 'a');
    struct Case {
        std::string name;
        bool valid;
    };
    // Dots are fine inside a name but not at either end, which also rules out "." and "..".
    for (const Case& c : std::vector<Case>{{"pdf-tools", true}, {"a.b", true}, {"A_1", true}, {n128, true},
                                           {"", false}, {".", false}, {"..", false}, {".hidden", false},
                                           {"name.", false}, {"na me", false}, {n128 + "a", false}, {"a/b", false}})
        EXPECT_EQ(skill_name_valid(c.name), c.valid) << c.name;

    EXPECT_EQ(skill_source_parse("owner/repo").value(), (SkillSource{"owner", "repo"}));
    // A source with no slash gets a message about the expected shape; one that has a slash but a
    // bad part, or too many parts, gets the other message.
    EXPECT_EQ(message_of(skill_source_parse("owner")), "`owner`: source must be `owner/repo`");
    for (std::string_view bad : {"a/b/c", "/repo", "owner/.x", "owner/x."})
        EXPECT_EQ(message_of(skill_source_parse(bad)), "`" + std::string(bad) + "`: invalid repository source");
    // The 128 limit applies to each half separately, so 128 + 1 + 128 = 257 characters still pass.
    const std::string longest = std::string(128, 'o') + "/" + std::string(128, 'r');
    EXPECT_TRUE(skill_source_valid(longest));
}

TEST(SkillsCatalog, BaseAddressMustBeHttpsOrTheLoopback)
{
    EXPECT_EQ(skills_catalog_base_url(std::nullopt).value(), "https://skills.sh");
    // Trailing slashes are dropped, however many there are, so a path that begins with a slash can
    // be appended to the result without doubling it.
    EXPECT_EQ(skills_catalog_base_url("http://localhost:8080/").value(), "http://localhost:8080");
    EXPECT_EQ(skills_catalog_base_url("https://example.org//").value(), "https://example.org");
    EXPECT_EQ(skills_catalog_base_url("http://127.0.0.1").value(), "http://127.0.0.1");
    // The refusal quotes the address with its final slash still on, unlike the accepted values
    // above.
    EXPECT_EQ(message_of(skills_catalog_base_url("http://example.org/")), "http://example.org/: https only (or localhost)");
    // Blank input is trimmed to nothing, which is why the message starts directly with the colon.
    EXPECT_EQ(message_of(skills_catalog_base_url("   ")), ": https only (or localhost)");
}

TEST(SkillsCatalog, MessagesAreShownInRussianWhenTheInterfaceIs)
{
    state::set_ui_language(state::UiLanguage::Russian);
    const std::string base = message_of(skills_catalog_base_url("http://example.org"));
    const std::string source = message_of(skill_source_parse("a/b/c"));
    // The bad name is refused before any connection is tried, so the port in this address doesn't
    // matter.
    const std::string name = message_of(skills_catalog_fetch_bundle("http://127.0.0.1:1", "a/b", "x."));
    // English returns before the comparisons, since the other tests expect English messages.
    state::set_ui_language(state::UiLanguage::English);
    EXPECT_EQ(base, "http://example.org: только https (или localhost)");
    EXPECT_EQ(source, "`a/b/c`: неверный источник репозитория");
    EXPECT_EQ(name, "`x.`: неверное имя навыка");
}

TEST(SkillsCatalog, ListEntriesAreReadByTheirKeys)
{
    const auto list = skills_catalog_list_parse(
        R"([{"id": "owner/repo/pdf", "source": "owner/repo"},
            {"id": "x/y/z", "slug": "", "skillId": "docx", "name": "Docx", "repo": "", "topSource": "a/b",
             "source": "c/d", "description": "Word \ud800 files", "installs": "+42", "isOfficial": true},
            {"slug": "tool", "source": "o/r", "installs": "1,234", "group": "  ", "official": "yes"},
            {"slug": "neg", "source": "o/r", "installs": -5, "group": "featured", "description": 7},
            {"slug": "big", "source": "o/r", "installs": 99999999999999999999},
            {"slug": "float", "source": "o/r", "installs": 2.5, "extra": {"deep": [1, 2]}},
            {"slug": ".bad", "source": "o/r"},
            {"slug": "nosource"},
            {"slug": "badsource", "source": "owner"}])",
        "trending");
    ASSERT_TRUE(list) << list.error().message();
    // An install count that is grouped, negative, fractional or too large becomes 0, while "+42"
    // reads as 42. The label is "official" for an official entry, else the group if not blank,
    // else the caller's "trending"; "yes" does not make an entry official.
    const std::vector<SkillsCatalogEntry> expected = {
        {"pdf", "pdf", "owner/repo", "", "trending", 0, false},
        {"docx", "Docx", "a/b", "Word \xEF\xBF\xBD files", "official", 42, true},
        {"tool", "tool", "o/r", "", "trending", 0, false},
        {"neg", "neg", "o/r", "", "featured", 0, false},
        {"big", "big", "o/r", "", "trending", 0, false},
        {"float", "float", "o/r", "", "trending", 0, false},
    };
    EXPECT_EQ(*list, expected);
}

TEST(SkillsCatalog, ListAnswersThatAreNotListsFailWhole)
{
    const std::string not_json = "skills.sh: the list of skills is not JSON";
    // An element that isn't an object fails the whole list, whereas an object with unusable fields
    // is merely skipped.
    for (std::string_view body : {R"({"skills": 5})", R"({"other": 1})", "", "  nope", R"([{"slug": "a"}, 3])",
                                  R"([{"slug": "a", "source": "o/r"})", R"({"skills": [1]})"})
        EXPECT_EQ(message_of(skills_catalog_list_parse(body, "trending")), not_json) << body;
    EXPECT_EQ(skills_catalog_list_parse("[]", "trending").value(), std::vector<SkillsCatalogEntry>{});
    // When "skills" appears twice the later one wins, and text after the closing brace is
    // tolerated; the bundle parser refuses both a repeated "files" and trailing text.
    const auto wrapped = skills_catalog_list_parse(
        R"({"skills": [{"slug": "old", "source": "o/r"}], "count": 1, "skills": [{"slug": "new", "source": "o/r"}]} junk)",
        "all-time");
    ASSERT_TRUE(wrapped);
    ASSERT_EQ(wrapped->size(), 1u);
    EXPECT_EQ((*wrapped)[0].skill, "new");
    EXPECT_EQ((*wrapped)[0].label, "all-time");
}

TEST(SkillsCatalog, BundleAnswersMustHoldAWholeSkill)
{
    // Text may come under "content" or "contents", and unknown keys such as "mode" are ignored.
    const auto good = skills_catalog_bundle_parse(
        R"({"name": "x", "files": [{"path": "SKILL.md", "content": "# hi"}, {"path": "a/b.sh", "contents": "echo", "mode": 7}]} )");
    ASSERT_TRUE(good) << good.error().message();
    EXPECT_EQ(*good, (std::vector<SkillBundleFile>{{"SKILL.md", "# hi"}, {"a/b.sh", "echo"}}));

    std::string many = R"({"files": [{"path": "SKILL.md", "content": "x"})";
    // SKILL.md plus these 128 makes 129 files, one over the limit.
    for (int i = 0; i < 128; ++i)
        many += R"(, {"path": "f)" + std::to_string(i) + R"(", "content": ""})";
    many += "]}";
    const std::string invalid =
        "skills.sh returned an invalid or incomplete bundle; request a full bundle with SKILL.md";
    // These differ in cause but share one message. Giving both "content" and "contents" is
    // refused, as is a SKILL.md that is misspelt in case, blank or without text.
    for (const std::string& body : std::vector<std::string>{
             R"({"files": [{"path": "README.md", "content": "x"}]})",
             R"({"files": [{"path": "skill.md", "content": "x"}]})",
             R"({"files": [{"path": "SKILL.md", "content": " \n\t "}]})",
             R"({"files": [{"path": "SKILL.md"}]})",
             R"({"files": [{"path": "SKILL.md", "content": "x"}]} extra)",
             R"({"files": [{"path": "SKILL.md", "content": "x", "contents": "y"}]})",
             R"({"files": [{"path": "", "content": "x"}, {"path": "SKILL.md", "content": "x"}]})",
             R"({"files": [{"path": "SKILL.md", "content": 5}]})",
             R"({"files": [{"path": "SKILL.md", "content": "x"}], "files": []})",
             R"({"files": {}})", R"([])", R"({})", many})
        EXPECT_EQ(message_of(skills_catalog_bundle_parse(body)), invalid) << body.substr(0, 80);
}

TEST(SkillsCatalog, CacheLinesReadBackAsWritten)
{
    // Each tab, CR or LF inside a field is written as one space, so "\r\n" becomes two. Otherwise
    // a field could break the line's columns.
    const SkillsCatalogEntry entry{"pdf", "PDF\ttools", "owner/repo", "reads\tPDF\r\nfiles", "trending", 7, true};
    const std::string line = skills_catalog_cache_line(entry);
    EXPECT_EQ(line, "pdf\towner/repo\tPDF tools\t7\t1\ttrending\treads PDF  files\n");
    SkillsCatalogEntry back = entry;
    back.name = "PDF tools";
    back.description = "reads PDF  files";
    EXPECT_EQ(skills_catalog_cache_parse(line).value(), std::vector<SkillsCatalogEntry>{back});

    // Reading is more lenient than writing: CRLF ends, "+3", "true" and five columns are accepted.
    // An empty name falls back to the skill, and a missing label becomes "official" or "trending"
    // by the flag. The description is the last column, so its tabs are kept.
    const auto lines = skills_catalog_cache_parse("a\to/r\t\t+3\ttrue\r\nb\to/r\tB\t0\t0\t\tdesc\twith tab\nc\to/r\tC\t1\t1\n");
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<SkillsCatalogEntry>{{"a", "a", "o/r", "", "official", 3, true},
                                                        {"b", "B", "o/r", "desc\twith tab", "trending", 0, false},
                                                        {"c", "C", "o/r", "", "official", 1, true}}));
    EXPECT_EQ(skills_catalog_cache_parse("").value(), std::vector<SkillsCatalogEntry>{});
    // One bad line refuses the whole cache, even a blank line between two good ones, unlike list
    // answers, where bad entries are skipped.
    for (std::string_view bad : {"a\to/r\tA\t1\n", "a\to/r\tA\t1\t0\n\nb\to/r\tB\t1\t0\n", "a\towner\tA\t1\t0\n",
                                 "a.\to/r\tA\t1\t0\n", "a\to/r\tA\t-1\t0\n", "a\to/r\tA\t99999999999999999999\t0\n"})
        EXPECT_FALSE(skills_catalog_cache_parse(bad)) << bad;
}

TEST(SkillsCatalog, CacheCountsByItsAge)
{
    TempDir dir;
    const auto path = dir / "skills-sh.tsv";
    test::skills::write_file(path, "a\to/r\tA\t1\t0\n");
    const auto now = std::filesystem::file_time_type::clock::now();
    // Age is set through the file's modification time, so nothing has to wait.
    std::filesystem::last_write_time(path, now - std::chrono::hours(1));
    EXPECT_TRUE(skills_catalog_cache_read(path, {SKILLS_CACHE_FRESH_SECS, 0}));
    std::filesystem::last_write_time(path, now - std::chrono::hours(48));
    EXPECT_FALSE(skills_catalog_cache_read(path, {SKILLS_CACHE_FRESH_SECS, 0}));
    EXPECT_TRUE(skills_catalog_cache_read(path, CACHE_AGE_ANY));
    // A time in the future is refused even by CACHE_AGE_ANY; the 60 seconds leave room for the
    // clock to advance while the test runs.
    std::filesystem::last_write_time(path, now + std::chrono::seconds(60));
    EXPECT_FALSE(skills_catalog_cache_read(path, CACHE_AGE_ANY));
    EXPECT_FALSE(skills_catalog_cache_read(dir / "missing.tsv", CACHE_AGE_ANY));
    test::skills::write_file(path, "a\to/r\tA\t1\t0\n\xFF\n");
    // Writing the file renewed its time; setting it an hour back makes the contents, not the age,
    // the cause of the refusal.
    std::filesystem::last_write_time(path, now - std::chrono::hours(1));
    EXPECT_FALSE(skills_catalog_cache_read(path, CACHE_AGE_ANY));
}

TEST(SkillsCatalog, OneGetWordsEveryAnswerForThePerson)
{
    // The byte ff can't occur in UTF-8, so "/bytes" gives a 200 answer whose body must still be
    // refused.
    AnswerHost host(std::map<std::string, HostAnswer>{
        {"/ok", {200, "application/json", "[]"}},
        {"/busy", {429, "application/json", "{}"}},
        {"/down", {503, "text/plain", "down"}},
        {"/bytes", {200, "application/json", "hex:ff00"}},
    });
    EXPECT_EQ(skills_catalog_get(host.url("/ok")).value(), "[]");
    EXPECT_EQ(message_of(skills_catalog_get(host.url("/busy"))), "skills.sh is rate limiting: try again in a moment");
    EXPECT_EQ(message_of(skills_catalog_get(host.url("/down"))), "skills.sh answered 503");
    EXPECT_EQ(message_of(skills_catalog_get(host.url("/bytes"))), "skills.sh returned invalid UTF-8");
    EXPECT_EQ(message_of(skills_catalog_get("not a url")), "not a url: unreadable address: not a url");
    const std::vector<test::HostRequest>& seen = host.requests();
    // Five calls but four requests: "not a url" fails before anything is sent.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("accept"), "application/json, text/plain, */*");
}

TEST(SkillsCatalog, BundleFetchAsksTheDownloadPath)
{
    AnswerHost host(std::map<std::string, HostAnswer>{
        {"/api/download/alice/skills/pdf",
         {200, "application/json", test::skills::bundle_body({{"SKILL.md", "# PDF"}, {"run.sh", "echo"}})}},
    });
    const std::string base = host.url("");
    const auto files = skills_catalog_fetch_bundle(base, "alice/skills", "pdf");
    ASSERT_TRUE(files) << files.error().message();
    EXPECT_EQ(files->size(), 2u);
    // The host has no answer for docx and replies 404, which a bundle fetch words more fully than
    // skills_catalog_get does.
    EXPECT_EQ(message_of(skills_catalog_fetch_bundle(base, "alice/skills", "docx")),
              "skills.sh answered 404; full skill bundle unavailable. Retry later; no files were installed.");
    EXPECT_EQ(message_of(skills_catalog_fetch_bundle(base, "alice", "pdf")), "`alice`: source must be `owner/repo`");
    EXPECT_EQ(message_of(skills_catalog_fetch_bundle(base, "alice/skills", "a.")), "`a.` is not a skill's name");
    // The pdf and docx calls reached the host; the bad source and the bad name were refused
    // beforehand.
    EXPECT_EQ(host.requests().size(), 2u);
}

} // namespace skills_catalog_test
} // namespace quarnel::agent
