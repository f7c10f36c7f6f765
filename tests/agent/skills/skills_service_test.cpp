/*
 * Drives the skills service from end to end against a local host: catalogue lists, search, install
 * and document opening. A listing call first hands what is on disk to an early callback, then
 * returns the result merged with the catalogue or with the saved list. When the network fails, the
 * call still succeeds and a notice says what is being shown instead. Tests set routes and the
 * saved file before calling, then compare entries, notices and the number of requests.
 */
#include "agent/skills/service.h"

#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quarnel::agent {
namespace skills_service_test {

namespace fs = std::filesystem;
using test::AnswerHost;
using test::HostAnswer;
using test::TempDir;
using test::skills::read_all;
using test::skills::skill_md;
using test::skills::write_file;

using Routes = std::map<std::string, HostAnswer>;

// Joins ready-made JSON objects into an array; an empty vector gives [].
std::string list_of(const std::vector<std::string>& objects)
{
    std::string body = "[";
    for (size_t i = 0; i < objects.size(); ++i)
        body += (i ? "," : "") + objects[i];
    return body + "]";
}

// Values are pasted in unescaped, so arguments must not hold quotes or backslashes. No name is
// sent, which is why the slug appears as the name in the saved text.
std::string item(const std::string& slug, const std::string& source, uint64_t installs, const std::string& description = "")
{
    return R"({"slug":")" + slug + R"(","source":")" + source + R"(","installs":)" + std::to_string(installs) +
           R"(,"description":")" + description + R"("})";
}

// tmp and host must be declared before service, whose context takes the store path, the project
// path and the host's address from them.
struct Session {
    TempDir tmp;
    AnswerHost host;
    fs::path cache = tmp / "store/skills-sh.tsv";
    SkillsService service;
    // Without a base the service talks to this session's host; a given base sends it elsewhere and
    // the host hears nothing.
    explicit Session(const Routes& routes, std::optional<std::string> base = std::nullopt)
        : host(routes),
          service(std::make_shared<SkillsContext>(tmp / "store", tmp / "proj", base ? base : host.url("")))
    {
        // The .git directory makes proj the project root, so the skill mine is found and appears
        // in the listings below.
        fs::create_directories(tmp / "proj/.git");
        write_file(tmp / "proj/.quarnel/skills/mine/SKILL.md", skill_md("Mine", "hand-made pdf helper"));
    }
    void saved(const std::string& text, std::chrono::hours age) const
    {
        // The age is carried by the file's modification time, so it has to be set after the write,
        // which would reset it.
        write_file(cache, text);
        fs::last_write_time(cache, fs::file_time_type::clock::now() - age);
    }
};

std::vector<std::string> skills_of(const SkillsListing& listing)
{
    std::vector<std::string> out;
    for (const auto& e : listing.entries)
        out.push_back(e.skill + "@" + e.source);
    return out;
}

// The port was free when asked for, so a connection to it is expected to be refused.
std::string offline_base() { return "http://127.0.0.1:" + std::to_string(test::free_tcp_port()); }

TEST(SkillsService, AFreshSavedListNeedsNoNetwork)
{
    Session s({});
    s.saved("pdf\talice/skills\tPDF\t3\t0\ttrending\treads PDF\n", std::chrono::hours(1));
    // Stays empty unless the callback runs, which tells "not called" apart from "called with an
    // empty listing". It receives the local skill alone, before the saved entries are added.
    std::optional<SkillsListing> early;
    const SkillsListing listing =
        s.service.skills_catalog_lists_early(false, [&](SkillsListing l) { early = std::move(l); }).value();
    EXPECT_EQ(skills_of(listing), (std::vector<std::string>{"mine@", "pdf@alice/skills"}));
    EXPECT_FALSE(listing.notice);
    ASSERT_TRUE(early);
    EXPECT_EQ(skills_of(*early), (std::vector<std::string>{"mine@"}));
    EXPECT_TRUE(s.host.requests().empty());
}

TEST(SkillsService, ARefreshAsksBothListsAndReplacesTheSavedOne)
{
    // The two answers differ in shape on purpose of coverage: a bare array for trending, an object
    // with a skills key for all-time. Both are read.
    Session s({{"/api/skills/trending/0", {200, "application/json", list_of({item("pdf", "a/s", 10), item("git", "a/s", 1)})}},
               {"/api/skills/all-time/0",
                {200, "application/json", R"({"skills":)" + list_of({item("pdf", "a/s", 25, "all-time words"), item("docx", "b/s", 4)}) + "}"}}});
    // One hour old would be fresh enough to use without asking, so the two requests counted below
    // come from the refresh flag.
    s.saved("old\to/r\tOld\t1\t0\n", std::chrono::hours(1));
    const SkillsListing listing = s.service.skills_catalog_lists_early(true, [](SkillsListing) {}).value();
    EXPECT_EQ(skills_of(listing), (std::vector<std::string>{"mine@", "pdf@a/s", "git@a/s", "docx@b/s"}));
    // pdf is in both lists and merges into one entry: the larger of 10 and 25 installs, the
    // description from the list that has one, and the label of the list that comes first.
    EXPECT_EQ(listing.entries[1].installs, 25u);
    EXPECT_EQ(listing.entries[1].description, "all-time words");
    EXPECT_EQ(listing.entries[1].label, "trending");
    EXPECT_EQ(listing.entries[3].label, "all-time");
    // The saved file is rewritten whole: the old entry is gone, and mine is absent because it
    // belongs to the project and not to the catalogue.
    EXPECT_EQ(read_all(s.cache), "pdf\ta/s\tpdf\t25\t0\ttrending\tall-time words\n"
                                 "git\ta/s\tgit\t1\t0\ttrending\t\n"
                                 "docx\tb/s\tdocx\t4\t0\tall-time\t\n");
    EXPECT_EQ(s.host.requests().size(), 2u);
}

TEST(SkillsService, OneListFailingLeavesTheOther)
{
    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(item("s" + std::to_string(i), "o/r", 20 - i));
    Session s({{"/api/skills/trending/0", {503, "text/plain", "down"}},
               {"/api/skills/all-time/0", {200, "application/json", list_of(twenty)}}});
    const SkillsListing listing = s.service.skills_catalog_lists_early(false, [](SkillsListing) {}).value();
    // Twenty from the list that answered plus the local skill mine. One good list is enough to
    // save and to leave out the notice.
    EXPECT_EQ(listing.entries.size(), 21u);
    EXPECT_FALSE(listing.notice);
    EXPECT_EQ(skills_catalog_cache_read(s.cache, CACHE_AGE_ANY).value().size(), 20u);
}

TEST(SkillsService, BothListsFailingFallsBackToTheSavedListThenToLocalSkills)
{
    {
        Session s({{"/api/skills/trending/0", {503, "text/plain", "down"}}});
        // At 48 hours the list is too old to be used without asking, as the 503 in the notice
        // shows, but it still serves as the fallback.
        s.saved("pdf\talice/skills\tPDF\t3\t0\n", std::chrono::hours(48));
        const SkillsListing listing = s.service.skills_catalog_lists_early(false, [](SkillsListing) {}).value();
        EXPECT_EQ(skills_of(listing), (std::vector<std::string>{"mine@", "pdf@alice/skills"}));
        EXPECT_EQ(listing.notice, "skills.sh answered 503; showing the saved skills catalog. Retry Refresh.");
    }
    {
        Session s({}, offline_base());
        const SkillsListing listing = s.service.skills_catalog_lists_early(true, [](SkillsListing) {}).value();
        EXPECT_EQ(skills_of(listing), (std::vector<std::string>{"mine@"}));
        ASSERT_TRUE(listing.notice);
        // The port differs from run to run, so the start and end of the notice are checked and not
        // the whole.
        EXPECT_TRUE(listing.notice->starts_with("skills.sh (http://127.0.0.1:")) << *listing.notice;
        EXPECT_TRUE(listing.notice->ends_with("; showing local skills only. Retry Refresh.")) << *listing.notice;
        EXPECT_FALSE(fs::exists(s.cache));
    }
    {
        // Plain http to a host that is not local is turned down for its scheme, and that reason
        // becomes the notice.
        Session s({}, std::string("http://example.org"));
        EXPECT_EQ(s.service.skills_catalog_lists_early(true, [](SkillsListing) {}).value().notice,
                  "http://example.org: https only (or localhost); showing local skills only. Retry Refresh.");
    }
}

TEST(SkillsService, SearchAsksTheCatalogueWithTheQueryAsTyped)
{
    // The route matches the query after trimming, with its capitals kept and the inner space sent
    // as %20.
    Session s({{"/api/search?q=PDF%20tools&limit=50",
                {200, "application/json", list_of({item("pdf-tools", "c/t", 2), item("unrelated", "c/t", 9)})}}});
    std::optional<SkillsListing> early;
    const SkillsListing listing =
        s.service.skills_catalog_search("  PDF tools ", [&](SkillsListing l) { early = std::move(l); }).value();
    ASSERT_TRUE(early);
    // mine mentions pdf but not tools, and a match needs both words.
    EXPECT_TRUE(early->entries.empty());
    // unrelated matches nothing, yet it stays, so the catalogue's answers are not filtered again.
    // Its 9 installs do not lift it above the better match with 2.
    EXPECT_EQ(skills_of(listing), (std::vector<std::string>{"pdf-tools@c/t", "unrelated@c/t"}));
    EXPECT_EQ(listing.entries[0].label, "skills.sh");
    EXPECT_FALSE(listing.notice);
}

TEST(SkillsService, AnOfflineSearchMatchesLocalAndSavedSkills)
{
    Session s({}, offline_base());
    s.saved("pdf\talice/skills\tPDF\t3\t0\ttrending\tpdf tools\ngit\ta/s\tGit\t1\t0\n", std::chrono::hours(72));
    std::optional<SkillsListing> early;
    const SkillsListing listing = s.service.skills_catalog_search("pdf", [&](SkillsListing l) { early = l; }).value();
    // pdf equals the skill name and ranks above mine, which has the word in its description alone.
    // The saved git entry does not match and is left out, and a list 72 hours old is still
    // searched.
    EXPECT_EQ(skills_of(listing), (std::vector<std::string>{"pdf@alice/skills", "mine@"}));
    ASSERT_TRUE(early);
    EXPECT_EQ(skills_of(*early), skills_of(listing));
    ASSERT_TRUE(listing.notice);
    EXPECT_TRUE(listing.notice->ends_with("; showing local matches only. Retry the search.")) << *listing.notice;
}

TEST(SkillsService, TheServiceInstallsAndShowsThroughOneHandle)
{
    Session s({{"/api/download/alice/skills/pdf",
                {200, "application/json", test::skills::bundle_body({{"SKILL.md", skill_md("PDF", "reads")}})}}});
    EXPECT_EQ(s.service.skills_catalog_name(), "skills.sh");
    const SkillStoreOutcome outcome = s.service.skills_store_apply({{{"alice/skills", "pdf"}}, {}});
    EXPECT_TRUE(outcome.changed);
    // The message is dereferenced just when the check fails, which is when it holds a value.
    EXPECT_FALSE(outcome.message) << *outcome.message;
    // The catalogue source is asked for, but the copy just installed answers from disk. The
    // request count therefore stays at the one made by the install.
    const SkillDocument doc = s.service.skill_document_open(SkillDocumentCatalog{{"alice/skills", "pdf"}}).value();
    EXPECT_EQ(doc.source, SkillDocumentSource(SkillDocumentInstalled{{"alice/skills", "pdf"}}));
    EXPECT_EQ(s.host.requests().size(), 1u);
}

} // namespace skills_service_test
} // namespace quarnel::agent
