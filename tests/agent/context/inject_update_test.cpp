// The update block between two snapshots: nothing changed, the lines that came and went grouped
// by file, the whole snapshot when the scope differs or the change is large, and no report of
// differences that only the cutting to a ceiling made.
#include "agent/context/inject_update.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

std::string upd_snapshot(std::string_view scope, std::string_view body, std::string_view left_out = "")
{
    std::string text = "<project-inject scope=\"" + std::string(scope) + "\" tokens=\"100\">\n" + std::string(body);
    if (!left_out.empty())
        text += "[trimmed to fit 100 tokens (`inject_tokens`, ...): " + std::string(left_out) + "]\n";
    return text + "</project-inject>";
}

// A body long enough that small changes stay under a quarter of it.
std::string upd_body(std::string_view map_line, std::string_view signatures)
{
    std::string body = "## Repository & module map\n";
    for (int i = 0; i < 30; ++i)
        body += "- `src/m" + std::to_string(i) + ".rs` — module number " + std::to_string(i) + "\n";
    body += std::string(map_line) + "\n\n## README.md\n# Title\n## Public signatures\nnot the heading\n\n";
    body += "## Public signatures\n" + std::string(signatures) + "\n";
    return body;
}

const std::string UPD_SIGS = "src/a.rs\n  1-1: pub fn a()\n  5-9: pub fn b()\nsrc/c.rs\n  1-1: pub fn c()\n";

TEST(InjectUpdateBlock, UnchangedAndWhole)
{
    const std::string base = upd_snapshot(".", upd_body("- `x.rs`", UPD_SIGS));
    EXPECT_EQ(project_inject_update_block(base, base).kind, InjectUpdate::Kind::Unchanged);
    // Only the tag line differs: tag lines are not compared.
    std::string retagged = base;
    retagged.replace(retagged.find("tokens=\"100\""), 12, "tokens=\"101\"");
    EXPECT_EQ(project_inject_update_block(base, retagged).kind, InjectUpdate::Kind::Unchanged);
    // Another scope, or a previous text that is no snapshot.
    EXPECT_EQ(project_inject_update_block(base, upd_snapshot("src", upd_body("- `x.rs`", UPD_SIGS))).kind,
              InjectUpdate::Kind::Whole);
    EXPECT_EQ(project_inject_update_block("hello", base).kind, InjectUpdate::Kind::Whole);
    // A change larger than a quarter of the new text.
    EXPECT_EQ(project_inject_update_block(base, upd_snapshot(".", "## Repository & module map\n- `y.rs`\n")).kind,
              InjectUpdate::Kind::Whole);
}

TEST(InjectUpdateBlock, CameAndWentGroupedByFile)
{
    const std::string before = upd_snapshot(".", upd_body("- `x.rs`", UPD_SIGS));
    const std::string after_sigs =
        "src/a.rs\n  1-1: pub fn a()\n  5-9: pub fn b(x: u8)\n  12-14: pub fn added()\nsrc/c.rs\n  1-1: pub fn c()\n";
    const std::string after = upd_snapshot(".", upd_body("- `y.rs`", after_sigs));
    const InjectUpdate update = project_inject_update_block(before, after);
    ASSERT_EQ(update.kind, InjectUpdate::Kind::Block);
    EXPECT_EQ(update.block, "<project-inject-update scope=\".\">\n"
                            "The snapshot above changed; its lines that came (+) and went (-), `@` naming the file of "
                            "the indented ones:\n"
                            "+ - `y.rs`\n"
                            "@ src/a.rs\n"
                            "+   5-9: pub fn b(x: u8)\n"
                            "+   12-14: pub fn added()\n"
                            "- - `x.rs`\n"
                            "@ src/a.rs\n"
                            "-   5-9: pub fn b()\n"
                            "</project-inject-update>");
}

TEST(InjectUpdateBlock, CuttingIsNotAChange)
{
    const std::string whole = upd_snapshot(".", upd_body("- `x.rs` — the whole description of x", UPD_SIGS));
    // Only the left-out line itself is news; the cut line and its whole form are not.
    const auto only_trim_line = [](const InjectUpdate& update) {
        return update.kind == InjectUpdate::Kind::Block && update.block.find("x.rs") == std::string::npos
               && update.block.find("[trimmed to fit 100 tokens") != std::string::npos;
    };
    // The same line cut at "…", with "map" named as left out.
    const std::string cut = upd_snapshot(".", upd_body("- `x.rs` — the whole…", UPD_SIGS), "map");
    EXPECT_TRUE(only_trim_line(project_inject_update_block(cut, whole))) << project_inject_update_block(cut, whole).block;
    EXPECT_TRUE(only_trim_line(project_inject_update_block(whole, cut)));
    // A module line reduced to its path.
    const std::string path_only = upd_snapshot(".", upd_body("- `x.rs`", UPD_SIGS), "map");
    EXPECT_TRUE(only_trim_line(project_inject_update_block(whole, path_only)));
    // Without a left-out list the same cut is a change.
    const std::string cut_unnamed = upd_snapshot(".", upd_body("- `x.rs` — the whole…", UPD_SIGS));
    const InjectUpdate unnamed = project_inject_update_block(whole, cut_unnamed);
    EXPECT_NE(unnamed.block.find("+ - `x.rs` — the whole…\n"), std::string::npos) << unnamed.block;

    // A signature group cut short ("… N more") in the new snapshot: its missing items went
    // without a report.
    const std::string short_group = upd_snapshot(
        ".", upd_body("- `x.rs` — the whole description of x", "src/a.rs\n  1-1: pub fn a()\n  … 1 more\nsrc/c.rs\n  1-1: pub fn c()\n"),
        "signatures");
    const InjectUpdate grouped = project_inject_update_block(whole, short_group);
    ASSERT_EQ(grouped.kind, InjectUpdate::Kind::Block);
    EXPECT_EQ(grouped.block.find("- "), std::string::npos) << grouped.block;
    EXPECT_NE(grouped.block.find("@ src/a.rs\n+   … 1 more\n"), std::string::npos) << grouped.block;

    // A section left out of the new snapshot: its old lines are not reported as gone.
    std::string with_memory = upd_body("- `x.rs`", UPD_SIGS);
    with_memory.insert(with_memory.find("## README.md"), "## Project memory\n- `k` (person): fact\n\n");
    const InjectUpdate dropped = project_inject_update_block(upd_snapshot(".", with_memory),
                                                             upd_snapshot(".", upd_body("- `x.rs`", UPD_SIGS), "memory"));
    EXPECT_TRUE(only_trim_line(dropped)) << dropped.block;
    EXPECT_EQ(dropped.block.find("fact"), std::string::npos);
}

TEST(InjectUpdateSections, ReadmeHoldsAFalseHeading)
{
    const std::vector<InjectLine> lines = project_inject_sections(upd_snapshot(".", upd_body("- `x.rs`", UPD_SIGS)));
    const auto is = [&](std::string_view line) {
        return std::find_if(lines.begin(), lines.end(), [&](const InjectLine& l) { return l.line == line; });
    };
    const auto fake = is("not the heading");
    ASSERT_NE(fake, lines.end());
    EXPECT_EQ(fake->heading, "## README.md");
    const auto item = is("  5-9: pub fn b()");
    ASSERT_NE(item, lines.end());
    EXPECT_EQ(item->heading, "## Public signatures");
    EXPECT_EQ(item->file, "src/a.rs");
    const auto scoped = project_inject_sections("<project-inject scope=\"src\">\n## Definitions of `src`\na.rs\n  1-1: fn a()\n");
    ASSERT_EQ(scoped.size(), 3u);
    EXPECT_EQ(scoped[2], (InjectLine{"## Definitions of `src`", "a.rs", "  1-1: fn a()"}));
}

TEST(InjectUpdateParts, SmallReaders)
{
    EXPECT_EQ(inject_left_out_list("a\n[trimmed to fit 5 tokens (x): map, README]]\n</project-inject>"), "map, README");
    EXPECT_EQ(inject_left_out_list("a\n[trimmed to fit 5 tokens\n</project-inject>"), std::nullopt);
    EXPECT_EQ(inject_left_out_list("[trimmed to fit 5: map]"), std::nullopt);
    for (const auto& [line, more] : std::vector<std::pair<std::string, bool>>{
             {"  … 3 more", true}, {"… 12 more files: outline", true}, {"… more", false}, {"…3 more", false}, {"x … 3 more", false}})
        EXPECT_EQ(inject_more_marker(line), more) << line;
    for (const auto& [heading, name] : std::vector<std::pair<std::string, std::string>>{
             {"## Project memory", "memory"}, {"## Recent commits", "history"}, {"## README.md", "README"},
             {"## Definitions of `src`", "signatures"}, {"## Module map of `src`", "map"}, {"plain", "map"}})
        EXPECT_EQ(inject_section_name(heading), name);
    EXPECT_TRUE(inject_lists_name({std::nullopt, std::string("map, README")}, "README"));
    EXPECT_FALSE(inject_lists_name({std::string("map, READMEs")}, "README"));
}

} // namespace
} // namespace quarnel::agent
