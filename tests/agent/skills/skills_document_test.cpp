/*
 * Opens SKILL.md documents from installed, local and catalogue sources and checks which source the
 * returned document claims. Tests build a fresh temp project beside a host that answers one bundle
 * request, so the host's request log tells whether the text came from disk or the network. Skill
 * folders must be written before the open call, because their provenance files decide whether a
 * folder counts as the catalogue's copy.
 */
#include "agent/skills/document.h"

#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace skills_document_test {

namespace fs = std::filesystem;
using test::AnswerHost;
using test::HostAnswer;
using test::TempDir;
using test::skills::bundle_body;
using test::skills::skill_md;
using test::skills::write_catalog_skill;
using test::skills::write_file;

// Success becomes "ok", so a check against an expected error fails with readable text instead of
// reading an error that is not there.
std::string message_of(const auto& result) { return result ? std::string("ok") : result.error().message(); }

struct Project {
    TempDir tmp;
    AnswerHost host{std::map<std::string, HostAnswer>{
        {"/api/download/alice/skills/pdf",
         {200, "application/json", bundle_body({{"SKILL.md", skill_md("Catalogue PDF", "from the catalogue")}, {"x", "y"}})}},
    }};
    fs::path skills = tmp / ".quarnel/skills";
    // Members initialise in declaration order: tmp and host must stay above state, which takes its
    // paths and the host's address from them.
    SkillsContext state{tmp / "store", tmp.path(), host.url("")};
};

const SkillChoice ALICE{"alice/skills", "pdf"};

TEST(SkillDocuments, AnUntouchedInstalledCopyIsReadWithoutTheNetwork)
{
    Project p;
    write_catalog_skill(p.skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("Installed PDF", "on disk")}});
    const SkillDocument doc = skill_document_open(p.state, SkillDocumentCatalog{ALICE}).value();
    // The request named the catalogue, yet the source comes back as installed, because the
    // folder's record names the same choice and matches its files.
    EXPECT_EQ(doc, (SkillDocument{SkillDocumentInstalled{ALICE}, "Installed PDF", "on disk", skill_md("Installed PDF", "on disk")}));
    EXPECT_TRUE(p.host.requests().empty());
}

TEST(SkillDocuments, ANameHeldOtherwiseIsShownFromTheCatalogue)
{
    // The folder pdf is taken in both passes, first by a hand-written skill without a provenance
    // file, then by bob's copy. Neither is alice's, so the bundle is fetched.
    for (const bool other_repository : {false, true}) {
        Project p;
        if (other_repository)
            write_catalog_skill(p.skills / "pdf", "bob/skills", "pdf", {{"SKILL.md", skill_md("Bob", "")}});
        else
            write_file(p.skills / "pdf/SKILL.md", skill_md("Mine", ""));
        const SkillDocument doc = skill_document_open(p.state, SkillDocumentCatalog{ALICE}).value();
        EXPECT_EQ(doc.source, SkillDocumentSource(SkillDocumentCatalog{ALICE}));
        EXPECT_EQ(doc.title, "Catalogue PDF");
        EXPECT_EQ(doc.description, "from the catalogue");
        EXPECT_EQ(p.host.requests().size(), 1u);
    }
}

TEST(SkillDocuments, AnInstalledSkillReportsWhereItsTextCameFrom)
{
    Project p;
    write_catalog_skill(p.skills / "pdf", "alice/skills", "pdf", {{"SKILL.md", skill_md("PDF", "")}});
    // Overwriting SKILL.md leaves the old digest in the provenance file, so the installed request
    // yields a local document. With no name key, the title falls back to the folder name.
    write_file(p.skills / "pdf/SKILL.md", "---\ndescription: edited\n---\n");
    const SkillDocument edited = skill_document_open(p.state, SkillDocumentInstalled{ALICE}).value();
    EXPECT_EQ(edited, (SkillDocument{SkillDocumentLocal{"pdf"}, "pdf", "edited", "---\ndescription: edited\n---\n"}));

    write_catalog_skill(p.skills / "docx", "bob/skills", "docx", {{"SKILL.md", skill_md("Docx", "")}});
    EXPECT_EQ(message_of(skill_document_open(p.state, SkillDocumentInstalled{{"alice/skills", "docx"}})),
              (p.skills / "docx").string() + ": skill provenance changed; refresh the catalog");
}

TEST(SkillDocuments, SourcesAndFilesAreChecked)
{
    Project p;
    for (const std::string& bad : {std::string(".."), std::string("..."), std::string(201, 'a')})
        EXPECT_EQ(message_of(skill_document_open(p.state, SkillDocumentLocal{bad})), "Invalid skill document source");
    EXPECT_EQ(message_of(skill_document_open(p.state, SkillDocumentCatalog{{"alice", "pdf"}})),
              "Invalid skill document source");
    // A leading dot is refused in an installed choice, while the same name opens as a local skill
    // below.
    EXPECT_EQ(message_of(skill_document_open(p.state, SkillDocumentInstalled{{"alice/skills", ".notes"}})),
              "Invalid skill document source");

    write_file(p.skills / ".notes/SKILL.md", "just notes");
    EXPECT_EQ(skill_document_open(p.state, SkillDocumentLocal{".notes"}).value(),
              (SkillDocument{SkillDocumentLocal{".notes"}, ".notes", "", "just notes"}));
    // 1048577 bytes is 1 MiB plus one.
    write_file(p.skills / "big/SKILL.md", std::string(1048577, 'x'));
    EXPECT_EQ(message_of(skill_document_open(p.state, SkillDocumentLocal{"big"})),
              (p.skills / "big/SKILL.md").string() + ": skill change refused: not a regular bounded file");
    // \xC3 opens a two-byte UTF-8 sequence, and the space after it cannot continue one.
    write_file(p.skills / "broken/SKILL.md", "bad \xC3 byte");
    EXPECT_EQ(message_of(skill_document_open(p.state, SkillDocumentLocal{"broken"})),
              (p.skills / "broken/SKILL.md").string() + ": skill change refused: invalid UTF-8 in SKILL.md");
}

} // namespace skills_document_test
} // namespace quarnel::agent
