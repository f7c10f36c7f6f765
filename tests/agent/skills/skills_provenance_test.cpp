/*
 * Verifies skill folders against the .quarnel-skill.tsv record kept inside them, which names the
 * source and skill and holds a digest for each file. Most tests start from a folder that verifies,
 * then change either the record or the files and compare the exact refusal. The wording separates
 * a record that cannot be accepted from files that no longer match it. Since one call reports one
 * reason, several cases also pin down which check comes first.
 */
#include "agent/skills/provenance.h"

#include "tests/agent/skills/skills_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace skills_provenance_test {

namespace fs = std::filesystem;
using test::TempDir;
using test::skills::Files;
using test::skills::write_catalog_skill;
using test::skills::write_file;

std::string message_of(const auto& result) { return result ? std::string("ok") : result.error().message(); }

// A folder that verifies as soon as it is built; tests then break one thing at a time. files keeps
// the original contents, so digests and restored bytes do not depend on what a test has since done
// to the disk.
struct ProvenanceDir {
    TempDir tmp;
    fs::path dir = tmp / "pdf";
    Files files = {{"SKILL.md", "---\nname: PDF\n---\nbody\n"}, {"scripts/run.sh", "echo hi\n"}};
    ProvenanceDir() { write_catalog_skill(dir, "alice/skills", "pdf", files); }
    // Replaces the record alone and leaves the skill's files as they were.
    void provenance(const std::string& text) const { write_file(dir / ".quarnel-skill.tsv", text); }
    // Works from the remembered contents, so an edit on disk does not change the result. A path
    // that is not in files throws from at().
    std::string digest(const std::string& rel) const { return skill_file_digest(files.at(rel)); }
    std::string refused(const fs::path& path, const std::string& reason) const
    {
        return path.string() + ": skill change refused: " + reason;
    }
};

TEST(SkillProvenance, AnUntouchedSkillNamesItsSourceAndSkill)
{
    ProvenanceDir p;
    EXPECT_EQ(skill_provenance_verify(p.dir).value(), (SkillProvenance{"alice/skills", "pdf"}));
    // Reading is looser than writing: carriage returns, file lines out of path order and a missing
    // final newline are all accepted.
    const std::string crlf = "quarnel-skill-v1\talice/skills\tpdf\r\nscripts/run.sh\t" + p.digest("scripts/run.sh") +
                             "\r\nSKILL.md\t" + p.digest("SKILL.md");
    p.provenance(crlf);
    EXPECT_EQ(skill_provenance_verify(p.dir).value(), (SkillProvenance{"alice/skills", "pdf"}));
}

TEST(SkillProvenance, TheTextHoldsOneLinePerFileInPathOrder)
{
    ProvenanceDir p;
    // Path order puts SKILL.md first because capitals compare below lower-case letters.
    EXPECT_EQ(test::skills::read_all(p.dir / ".quarnel-skill.tsv"),
              "quarnel-skill-v1\talice/skills\tpdf\nSKILL.md\t" + p.digest("SKILL.md") + "\nscripts/run.sh\t" +
                  p.digest("scripts/run.sh") + "\n");
    EXPECT_EQ(p.digest("SKILL.md").size(), 128u);
}

TEST(SkillProvenance, MalformedFilesAreInvalid)
{
    ProvenanceDir p;
    const std::string skill_line = "SKILL.md\t" + p.digest("SKILL.md") + "\n";
    const std::string run_line = "scripts/run.sh\t" + p.digest("scripts/run.sh") + "\n";
    const std::string good_head = "quarnel-skill-v1\talice/skills\tpdf\n";
    const std::string invalid = p.refused(p.dir, "invalid provenance");
    // The file lines that follow stay valid, so the header alone causes the refusal. In turn: an
    // extra empty field, another version word, a skill of two dots, a trailing dot, 129
    // characters, a space in the skill, and a source without a slash.
    for (const std::string& head : {std::string("quarnel-skill-v1\talice/skills\tpdf\t\n"),
                                    std::string("quarnel-skill-v2\talice/skills\tpdf\n"),
                                    std::string("quarnel-skill-v1\talice/skills\t..\n"),
                                    std::string("quarnel-skill-v1\talice/skills\ta.\n"),
                                    "quarnel-skill-v1\talice/skills\t" + std::string(129, 'a') + "\n",
                                    std::string("quarnel-skill-v1\talice/skills\tp df\n"),
                                    std::string("quarnel-skill-v1\talice\tpdf\n")}) {
        p.provenance(head + skill_line + run_line);
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), invalid) << head;
    }
    const std::string d = p.digest("SKILL.md");
    // The record is complete before the extra line is added. The digest cases are one character
    // short, one too long, right in length but with a g, and followed by a space. Then come a
    // missing digest, a blank line, a third field, and a repeat of a file already recorded.
    for (const std::string& line : {"SKILL.md\t" + d.substr(1) + "\n", "SKILL.md\t" + d + "a\n",
                                    "SKILL.md\t" + d.substr(1) + "g\n", "SKILL.md\t" + d + " \n", std::string("SKILL.md\n"),
                                    std::string("\n"), "SKILL.md\t" + d + "\t\n", skill_line}) {
        p.provenance(good_head + skill_line + run_line + line);
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), invalid) << line;
    }
    // The byte \xFF cannot occur in valid UTF-8.
    p.provenance("\xFF" + good_head + skill_line);
    EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), invalid);
    p.provenance("");
    EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), invalid);
}

TEST(SkillProvenance, UnsafePathsAreRefusedByName)
{
    ProvenanceDir p;
    // These records also lack SKILL.md, yet the path is what gets reported, so paths are checked
    // before the required file. The message gives the path as recorded, not joined to the folder.
    for (const std::string rel : {"../x", "a\\b", ".git/config"}) {
        p.provenance("quarnel-skill-v1\talice/skills\tpdf\n" + rel + "\t" + p.digest("SKILL.md") + "\n");
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), p.refused(rel, "unsafe or reserved file path"));
    }
}

TEST(SkillProvenance, TheRecordMustHoldSkillMdAndAtMost128Files)
{
    ProvenanceDir p;
    // A header with no file lines is well formed, so the complaint is about the missing entry and
    // not about the format.
    p.provenance("quarnel-skill-v1\talice/skills\tpdf\n");
    EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), p.refused(p.dir, "missing SKILL.md"));

    // SKILL.md plus 127 others makes exactly 128, which verifies.
    Files many = {{"SKILL.md", "# s"}};
    for (int i = 0; i < 127; ++i)
        many["f" + std::to_string(i)] = std::to_string(i);
    TempDir tmp;
    write_catalog_skill(tmp / "many", "o/r", "many", many);
    EXPECT_TRUE(skill_provenance_verify(tmp / "many"));
    std::string text = test::skills::read_all(tmp / "many/.quarnel-skill.tsv");
    // The 129th line is well formed but names a file that is not on disk. The answer is still
    // "invalid provenance", so the count is checked before the folder is compared.
    text += "extra\t" + skill_file_digest("") + "\n";
    write_file(tmp / "many/.quarnel-skill.tsv", text);
    EXPECT_EQ(message_of(skill_provenance_verify(tmp / "many")), p.refused(tmp / "many", "invalid provenance"));
}

TEST(SkillProvenance, ChangesOnDiskArePreservedAsLocalEdits)
{
    {
        ProvenanceDir p;
        write_file(p.dir / "notes.md", "mine");
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)),
                  p.refused(p.dir / "notes.md", "file added or removed; preserve local edits"));
    }
    {
        ProvenanceDir p;
        // The whole directory goes, but the refusal names the recorded file that was in it.
        fs::remove_all(p.dir / "scripts");
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)),
                  p.refused(p.dir / "scripts/run.sh", "file added or removed; preserve local edits"));
    }
    {
        ProvenanceDir p;
        // A record lists files, so an empty directory matches no line and needs its own check.
        fs::create_directory(p.dir / "empty");
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)), p.refused(p.dir / "empty", "unexpected empty directory"));
    }
    {
        ProvenanceDir p;
        write_file(p.dir / "SKILL.md", p.files.at("SKILL.md") + "!");
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)),
                  p.refused(p.dir / "SKILL.md", "file edited; preserve local edits"));
    }
    {
        ProvenanceDir p;
        std::string upper = test::skills::read_all(p.dir / ".quarnel-skill.tsv");
        const std::string d = p.digest("scripts/run.sh");
        std::string up = d;
        // Upper-case digits pass the format check but are compared exactly, so the file counts as
        // edited and the record is not called invalid. The cast matters because toupper is
        // undefined for negative char values.
        for (char& c : up)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        upper.replace(upper.find(d), d.size(), up);
        write_file(p.dir / ".quarnel-skill.tsv", upper);
        EXPECT_EQ(message_of(skill_provenance_verify(p.dir)),
                  p.refused(p.dir / "scripts/run.sh", "file edited; preserve local edits"));
    }
    {
        TempDir tmp;
        // The digest matches what was written, yet a SKILL.md of nothing but whitespace is refused
        // with the same words as an edit.
        write_catalog_skill(tmp / "blank", "o/r", "blank", {{"SKILL.md", " \n\t"}});
        EXPECT_EQ(message_of(skill_provenance_verify(tmp / "blank")),
                  (tmp / "blank/SKILL.md").string() + ": skill change refused: file edited; preserve local edits");
    }
}

TEST(SkillProvenance, TheRecordedFilesTogetherStayWithinFourMebibytes)
{
    TempDir tmp;
    const std::string mib(1048576, 'x');
    // Four files of 1048576 bytes already fill the 4194304 allowed, and the 5 bytes of "# big" go
    // over it. SKILL.md sorts first, so the total first passes the limit at d, which is the file
    // named although its digest matches.
    Files files = {{"SKILL.md", "# big"}, {"a", mib}, {"b", mib}, {"c", mib}, {"d", mib}};
    write_catalog_skill(tmp / "big", "o/r", "big", files);
    EXPECT_EQ(message_of(skill_provenance_verify(tmp / "big")),
              (tmp / "big/d").string() + ": skill change refused: file edited; preserve local edits");
}

TEST(SkillProvenance, GivenSkillMdBytesAreDigestedInsteadOfTheFile)
{
    ProvenanceDir p;
    const std::string original = p.files.at("SKILL.md");
    write_file(p.dir / "SKILL.md", "edited on disk");
    // The bytes passed in stand in for the file's contents, so the edit on disk goes unnoticed
    // here.
    EXPECT_EQ(skill_provenance_verify(p.dir, original).value(), (SkillProvenance{"alice/skills", "pdf"}));
    EXPECT_EQ(message_of(skill_provenance_verify(p.dir, std::string_view("other"))),
              p.refused(p.dir / "SKILL.md", "file edited; preserve local edits"));
    // Passing the bytes does not replace the file's presence: the folder is still compared with
    // the record.
    fs::remove(p.dir / "SKILL.md");
    EXPECT_EQ(message_of(skill_provenance_verify(p.dir, original)),
              p.refused(p.dir / "SKILL.md", "file added or removed; preserve local edits"));
}

TEST(SkillProvenance, ASkillWithoutTheFileFailsWithTheSystemText)
{
    TempDir tmp;
    write_file(tmp / "local/SKILL.md", "# mine");
    // The system's own error comes through without the "skill change refused" prefix, which keeps
    // a skill with no record apart from one that fails its check.
    EXPECT_EQ(message_of(skill_provenance_verify(tmp / "local")),
              (tmp / "local/.quarnel-skill.tsv").string() + ": No such file or directory");
}

} // namespace skills_provenance_test
} // namespace quarnel::agent
