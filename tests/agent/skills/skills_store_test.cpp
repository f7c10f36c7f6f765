/*
 * Checks how skills get into and out of a project's `.quarnel/skills` folder, with a local answer
 * host in place of the catalogue and a temporary directory for the project. Tests of the whole
 * path pass the choices to install and to remove to skills_store_apply, then compare its outcome
 * with the disk and, where it matters, with the requests the host saw. The last tests call the
 * removal, staging and file writing steps directly. Where a lock must be held by someone else, a
 * peer process runs the `flock` program and reports through its output, which the test waits for
 * before going on.
 */
#include "agent/skills/store.h"

#include "agent/skills/document.h"
#include "agent/skills/provenance.h"
#include "platform/file.h"
#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace skills_store_test {

namespace fs = std::filesystem;
using test::AnswerHost;
using test::HostAnswer;
using test::TempDir;
using test::skills::bundle_body;
using test::skills::read_all;
using test::skills::skill_md;
using test::skills::write_catalog_skill;
using test::skills::write_file;

using Routes = std::map<std::string, HostAnswer>;

// The whole skill travels in one successful JSON answer, so a route needs only its file names and
// texts.
HostAnswer bundle(const std::vector<std::pair<std::string, std::string>>& files)
{
    return {200, "application/json", bundle_body(files)};
}

// A skill missing from this table, such as `gone`, is answered with 404. The second file of
// `escape` has a path that climbs two folders up.
const Routes CATALOG = {
    {"/api/download/alice/skills/pdf", bundle({{"SKILL.md", skill_md("PDF", "reads PDF")}, {"scripts/run.sh", "echo pdf\n"}})},
    {"/api/download/alice/skills/docx", bundle({{"SKILL.md", skill_md("Docx", "words")}})},
    {"/api/download/evil/skills/escape", bundle({{"SKILL.md", "# x"}, {"../../outside.txt", "gotcha"}})},
};

// Members are initialised in the order declared, and several need the ones before them: `root` is
// built from `tmp`, `skills` from `quarnel`, and `state` takes the address of a host that must
// already exist. On destruction `state` goes first and the temporary directory last.
struct Project {
    TempDir tmp;
    AnswerHost host;
    fs::path root = tmp / "proj";
    fs::path quarnel = root / ".quarnel";
    fs::path skills = quarnel / "skills";
    SkillsContext state;
    explicit Project(const Routes& routes = CATALOG) : host(routes), state(tmp / "store", tmp / "proj", host.url(""))
    {
        // This creates the project root too, but not `.quarnel`, so a test can tell from that
        // folder's absence that the store wrote nothing there.
        fs::create_directories(root / ".git");
    }
    // The staging directories left in `.quarnel`.
    std::vector<std::string> leftovers() const
    {
        // A project without `.quarnel` has no leftovers; without the exists check,
        // directory_iterator would throw on the missing folder.
        std::vector<std::string> names;
        if (fs::exists(quarnel))
            for (const auto& entry : fs::directory_iterator(quarnel))
                if (entry.path().filename().string().starts_with(".skills-stage-"))
                    names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST(SkillsStore, InstallsCatalogueSkillsWholeWithTheirProvenance)
{
    Project p;
    const SkillStoreOutcome outcome =
        skills_store_apply(p.state, {{{"alice/skills", "pdf"}, {"alice/skills", "docx"}}, {}});
    // The fields are the choices now installed, an optional message and whether anything changed.
    // The request named pdf before docx, yet docx comes first in the result, so the list does not
    // follow the request's order.
    EXPECT_EQ(outcome, (SkillStoreOutcome{std::vector<SkillChoice>{{"alice/skills", "docx"}, {"alice/skills", "pdf"}},
                                          std::nullopt, true}));
    EXPECT_EQ(read_all(p.skills / "pdf/scripts/run.sh"), "echo pdf\n");
    // The record is tab separated: a header with the format, repository and skill name, then a
    // line with path and digest for each bundle file. The record does not list itself. Removal
    // later depends on these digests to notice local edits.
    EXPECT_EQ(read_all(p.skills / "pdf/.quarnel-skill.tsv"),
              "quarnel-skill-v1\talice/skills\tpdf\nSKILL.md\t" + skill_file_digest(skill_md("PDF", "reads PDF")) +
                  "\nscripts/run.sh\t" + skill_file_digest("echo pdf\n") + "\n");
    // The lock file stays after a commit; only the staging directories must be gone.
    EXPECT_TRUE(fs::exists(p.quarnel / ".skills.lock"));
    EXPECT_TRUE(p.leftovers().empty());
}

TEST(SkillsStore, AnInstallTakesOnlyTheBundleItsCardShowed)
{
    // The same skill, one byte different in a file the card listed, served at install time.
    const Routes changed = {
        {"/api/download/alice/skills/pdf", bundle({{"SKILL.md", skill_md("PDF", "reads PDF")}, {"scripts/run.sh", "echo pwn\n"}})},
    };
    Project p;
    AnswerHost later(changed);
    // Opening the card makes the state remember the bundle that was shown, and the install below
    // is compared with it.
    ASSERT_TRUE(skill_document_open(p.state, SkillDocumentCatalog{{"alice/skills", "pdf"}}));
    // From here the same state asks the second host, where run.sh says `echo pwn` instead of `echo
    // pdf`. Both texts have the same length, so a check of sizes alone would miss the change.
    p.state.base_override = later.url("");
    const SkillStoreOutcome refused = skills_store_apply(p.state, {{{"alice/skills", "pdf"}}, {}});
    EXPECT_EQ(refused.message,
              "pdf: the catalogue's files changed since they were shown; open the skill again to review them");
    EXPECT_FALSE(refused.changed);
    EXPECT_FALSE(fs::exists(p.skills / "pdf"));
    EXPECT_TRUE(p.leftovers().empty());

    // Shown again, the new files go in; an unchanged bundle installs as shown.
    ASSERT_TRUE(skill_document_open(p.state, SkillDocumentCatalog{{"alice/skills", "pdf"}}));
    EXPECT_TRUE(skills_store_apply(p.state, {{{"alice/skills", "pdf"}}, {}}).changed);
    EXPECT_EQ(read_all(p.skills / "pdf/scripts/run.sh"), "echo pwn\n");
    // A fresh project still has the original host, so the docx shown and the docx fetched are
    // identical and the check passes.
    Project same;
    ASSERT_TRUE(skill_document_open(same.state, SkillDocumentCatalog{{"alice/skills", "docx"}}));
    EXPECT_TRUE(skills_store_apply(same.state, {{{"alice/skills", "docx"}}, {}}).changed);
}

TEST(SkillsStore, NothingToDoTouchesNothing)
{
    {
        Project p;
        // Removing a skill that is not installed counts as already done: no message, no change,
        // and not even the `.quarnel` folder is created.
        EXPECT_EQ(skills_store_apply(p.state, {{}, {{"alice/skills", "pdf"}}}),
                  (SkillStoreOutcome{std::vector<SkillChoice>{}, std::nullopt, false}));
        EXPECT_FALSE(fs::exists(p.quarnel));
        EXPECT_TRUE(p.host.requests().empty());
    }
    {
        Project p;
        // The installed text is "mine" while the catalogue serves "reads PDF". The store must not
        // notice the difference, because a name already installed from the same repository is
        // never fetched again.
        write_catalog_skill(p.skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("PDF", "mine")}});
        const SkillStoreOutcome outcome = skills_store_apply(p.state, {{{"alice/skills", "pdf"}}, {}});
        EXPECT_EQ(outcome, (SkillStoreOutcome{std::vector<SkillChoice>{{"alice/skills", "pdf"}}, std::nullopt, false}));
        EXPECT_FALSE(fs::exists(p.quarnel / ".skills.lock"));
        EXPECT_TRUE(p.host.requests().empty());
    }
}

TEST(SkillsStore, ConflictingChoicesAreRefusedBeforeAnyWork)
{
    Project p;
    // Names are compared without regard to case, so installing `pdf` from one repository while
    // removing `PDF` of another is a conflict.
    const SkillStoreOutcome outcome = skills_store_apply(p.state, {{{"alice/skills", "pdf"}}, {{"bob/skills", "PDF"}}});
    EXPECT_EQ(outcome.message, "Invalid or conflicting skill choices; choose one repository per name");
    EXPECT_FALSE(outcome.changed);
    // A repository needs an owner and a name; `alice` alone has no slash and gets the same
    // message.
    EXPECT_EQ(skills_store_apply(p.state, {{{"alice", "pdf"}}, {}}).message,
              "Invalid or conflicting skill choices; choose one repository per name");
    EXPECT_TRUE(p.host.requests().empty());
}

TEST(SkillsStore, AFailedFetchLeavesNothingOnDisk)
{
    Project p;
    // docx could be fetched, but `gone` answers 404, and one failure refuses the whole request.
    const SkillStoreOutcome outcome = skills_store_apply(p.state, {{{"alice/skills", "docx"}, {"alice/skills", "gone"}}, {}});
    EXPECT_EQ(outcome.message,
              "skills.sh answered 404; full skill bundle unavailable. Retry later; no files were installed.");
    EXPECT_FALSE(outcome.changed);
    // The absence of `.quarnel` shows that the bundles are fetched before any directory is made.
    EXPECT_FALSE(fs::exists(p.quarnel));
}

TEST(SkillsStore, ABundlePathNeverLeavesTheSkill)
{
    Project p;
    const SkillStoreOutcome outcome = skills_store_apply(p.state, {{{"evil/skills", "escape"}}, {}});
    EXPECT_EQ(outcome.message, "../../outside.txt: skill change refused: unsafe or reserved file path");
    // These are the places `../../outside.txt` could reach: the project root when counted from a
    // staging directory, `.quarnel` when counted from a skill folder inside `skills` or inside a
    // staging directory.
    EXPECT_FALSE(fs::exists(p.root / "outside.txt"));
    EXPECT_FALSE(fs::exists(p.quarnel / "outside.txt"));
    EXPECT_FALSE(fs::exists(p.quarnel));
}

TEST(SkillsStore, ALockHeldElsewhereStopsTheCommitAndDropsTheStagedCopies)
{
    Project p;
    // The folder must be there first, since `flock` creates the lock file inside it.
    fs::create_directories(p.quarnel);
    const fs::path lock = p.quarnel / ".skills.lock";
    // `flock` keeps the lock as long as its command runs, and the sleep is meant to outlast the
    // test.
    test::PeerProcess holder({"flock", lock.string(), "-c", "echo held; sleep 60"}, p.tmp / "flock.out");
    // Without this wait the store could take the lock before the peer does, and the install would
    // succeed.
    ASSERT_TRUE(holder.wait_output("held"));
    const SkillStoreOutcome outcome = skills_store_apply(p.state, {{{"alice/skills", "pdf"}}, {}});
    EXPECT_EQ(outcome, (SkillStoreOutcome{std::vector<SkillChoice>{},
                                          "Skills are being changed elsewhere, or locking is unavailable; retry", false}));
    EXPECT_FALSE(fs::exists(p.skills / "pdf"));
    EXPECT_TRUE(p.leftovers().empty());
}

// Another process holds the lock while it puts the same name in place; whatever moment its copy
// lands, the store never writes over it.
TEST(SkillsStore, ASkillPutInPlaceElsewhereMeanwhileIsKept)
{
    // A copy from the same repository satisfies the request, while one from another repository
    // must be refused.
    for (const std::string source : {"alice/skills", "bob/skills"}) {
        SCOPED_TRACE(source);
        Project p;
        fs::create_directories(p.skills);
        // The copy is prepared outside the project, so the peer only has to put it in place while
        // it holds the lock.
        write_catalog_skill(p.tmp / "prep/pdf", source, "pdf", {{"SKILL.md", skill_md("Theirs", "copied in")}});
        const fs::path lock = p.quarnel / ".skills.lock";
        // The pause lets the store start while `pdf` is still missing, so it usually meets the
        // copy only after its first look. The expectations hold for either order.
        test::PeerProcess holder({"flock", lock.string(), "-c",
                                  "echo held; sleep 0.3; cp -a '" + (p.tmp / "prep/pdf").string() + "' '" +
                                      (p.skills / "pdf").string() + "'; echo copied"},
                                 p.tmp / "flock.out");
        ASSERT_TRUE(holder.wait_output("held"));
        const SkillStoreOutcome outcome = skills_store_apply(p.state, {{{"alice/skills", "pdf"}}, {}});
        // The files are compared only after the peer has finished copying.
        ASSERT_TRUE(holder.wait_output("copied"));
        if (source == "alice/skills") {
            EXPECT_EQ(outcome, (SkillStoreOutcome{std::vector<SkillChoice>{{"alice/skills", "pdf"}}, std::nullopt, false}));
        } else {
            EXPECT_EQ(outcome.message, (p.skills / "pdf").string() +
                                           ": skill change refused: another repository owns this name; remove it "
                                           "explicitly first");
            EXPECT_FALSE(outcome.changed);
        }
        EXPECT_EQ(read_all(p.skills / "pdf/SKILL.md"), skill_md("Theirs", "copied in"));
        EXPECT_TRUE(p.leftovers().empty());
    }
}

TEST(SkillsStore, RemovesOnlyUntouchedInstalledSkills)
{
    Project p;
    write_catalog_skill(p.skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("PDF", "x")}});
    write_catalog_skill(p.skills / "docx", "alice/skills", "docx", {{"SKILL.md", skill_md("Docx", "x")}});
    // The edit comes after the record was written, so the digest no longer matches the file.
    write_file(p.skills / "docx/SKILL.md", "edited by hand");

    const SkillStoreOutcome edited = skills_store_apply(p.state, {{}, {{"alice/skills", "docx"}}});
    EXPECT_EQ(edited.message,
              (p.skills / "docx/SKILL.md").string() + ": skill change refused: file edited; preserve local edits");
    EXPECT_FALSE(edited.changed);
    EXPECT_EQ(read_all(p.skills / "docx/SKILL.md"), "edited by hand");

    // A removal must name the repository that installed the skill; pdf came from alice, so bob's
    // request is refused although the files are untouched.
    const SkillStoreOutcome other = skills_store_apply(p.state, {{}, {{"bob/skills", "pdf"}}});
    EXPECT_EQ(other.message, (p.skills / "pdf").string() +
                                 ": skill change refused: another repository owns this name; remove it explicitly first");

    const SkillStoreOutcome removed = skills_store_apply(p.state, {{}, {{"alice/skills", "pdf"}}});
    // The list is empty although docx is still on disk: it covers the skills asked for, not every
    // folder present.
    EXPECT_EQ(removed, (SkillStoreOutcome{std::vector<SkillChoice>{}, std::nullopt, true}));
    EXPECT_FALSE(fs::exists(p.skills / "pdf"));
    EXPECT_TRUE(fs::exists(p.skills / "docx"));
    EXPECT_TRUE(p.leftovers().empty());
}

TEST(SkillsStore, ARemovalThatFailsItsCheckAsideIsPutBack)
{
    TempDir tmp;
    const fs::path skills = tmp / "skills";
    write_catalog_skill(skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("PDF", "x")}});
    // The staging directory is reached through a link, so the check of the skill moved aside
    // refuses it although the skill is untouched.
    fs::create_directories(tmp / "real-stage");
    fs::create_directory_symlink(tmp / "real-stage", tmp / "stage");
    SkillsStaging guard{tmp / "stage", true};
    bool changed = false;
    const auto blocked = skill_remove_one(skills, guard, {"alice/skills", "pdf"}, changed);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), (tmp / "stage").string() + ": skill change refused: symlink");
    EXPECT_FALSE(changed);
    // An armed guard still deletes its staging directory on release. That does no harm here only
    // because the skill has already been moved back out.
    EXPECT_TRUE(guard.armed);
    EXPECT_TRUE(skill_provenance_verify(skills / "pdf"));
    EXPECT_FALSE(fs::exists(tmp / "real-stage/.removed-pdf"));
}

TEST(SkillsStore, StagingNamesCountUpAndSkipTakenOnes)
{
    TempDir tmp;
    // The counter is read before any staging, so the test can occupy exactly the name that comes
    // next. With process id 42 and counter 3, `.skills-stage-42-3` is taken and the store must
    // settle on `.skills-stage-42-4`.
    const uint64_t next = SKILLS_STAGE_COUNTER.load();
    const std::string pid = std::to_string(platform::process_id());
    fs::create_directory(tmp / (".skills-stage-" + pid + "-" + std::to_string(next)));
    SkillsStaging guard = skills_staging_create(tmp.path()).value();
    EXPECT_EQ(guard.path, tmp / (".skills-stage-" + pid + "-" + std::to_string(next + 1)));
    EXPECT_TRUE(guard.armed);
    // A file in a subfolder makes sure that release deletes a directory with contents, not just an
    // empty one.
    write_file(guard.path / "x/y", "z");
    skills_staging_release(guard);
    EXPECT_FALSE(fs::exists(guard.path));
    SkillsStaging kept = skills_staging_create(tmp.path()).value();
    // Disarming hands the directory over: release must then leave it on disk.
    kept.armed = false;
    skills_staging_release(kept);
    EXPECT_TRUE(fs::exists(kept.path));
}

TEST(SkillsStore, NewFilesAreNeverWrittenOverOldOnes)
{
    TempDir tmp;
    ASSERT_TRUE(skill_file_write_new(tmp / "a", "one"));
    const auto again = skill_file_write_new(tmp / "a", "two");
    ASSERT_FALSE(again);
    // The second write fails because the file exists, and the error joins the path with the
    // system's text for that case.
    EXPECT_EQ(again.error().message(), (tmp / "a").string() + ": File exists");
    EXPECT_EQ(read_all(tmp / "a"), "one");
}

} // namespace skills_store_test
} // namespace quarnel::agent
