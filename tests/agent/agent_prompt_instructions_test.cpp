// Instruction files and provider prompts: which files are found, how they are read and capped,
// the block they make, their fingerprints, and what the person is told about the make-up.
#include "agent/instruction_files.h"

#include "state/hash/fnv.h"
#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The parent directories come first because a file stream does not create them. Binary mode keeps
// the bytes exactly as given, on which the size limits and hashes below depend. The stream is a
// temporary, so the file is closed, and its content written out, before the next statement reads
// it.
void write_file_instructions(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A repository with instruction files at its root and in a subdirectory, and a personal file.
struct Layout {
    // Must stay the first member: members are initialised in the order of declaration, and the
    // paths below are built from this one.
    quarnel::test::TempDir tmp;
    fs::path repo = tmp / "repo";
    fs::path work = repo / "pkg/app";
    fs::path config = tmp / "config";
    Layout()
    {
        // Marks the root of the repository. project_instructions_load is given no root and has to
        // find it from the working directory.
        fs::create_directories(repo / ".git");
        fs::create_directories(work);
        write_file_instructions(repo / "AGENTS.md", "root rules");
        write_file_instructions(repo / "CLAUDE.md", "ignored: AGENTS.md wins");
        fs::create_directories(repo / "pkg/AGENTS.md"); // a directory: its CLAUDE.md counts
        write_file_instructions(repo / "pkg/CLAUDE.md", "pkg rules");
        write_file_instructions(work / "AGENTS.md", "app rules");
        // The configuration directory lies beside the repository, not in it, so this file cannot
        // be taken for one of the project's.
        write_file_instructions(config / "AGENTS.md", "my rules");
    }
};

TEST(InstructionFiles, FilesAreFoundFromTheRootDownWithThePersonalFileFirst)
{
    Layout l;
    // The search goes through repo, repo/pkg and repo/pkg/app and takes at most one file from
    // each, AGENTS.md before CLAUDE.md. General rules thus come before those of a subdirectory.
    const FoundInstructionFiles found = project_instructions_find(l.config, l.work, l.repo);
    EXPECT_EQ(found.project_files,
              (std::vector<fs::path>{l.repo / "AGENTS.md", l.repo / "pkg/CLAUDE.md", l.work / "AGENTS.md"}));
    EXPECT_EQ(found.personal_file, l.config / "AGENTS.md");

    // Outside a repository only the working directory's own file counts.
    const FoundInstructionFiles alone = project_instructions_find(std::nullopt, l.work, std::nullopt);
    EXPECT_EQ(alone.project_files, (std::vector<fs::path>{l.work / "AGENTS.md"}));
    // A configuration directory that is one of the project directories counts once, as a project file.
    const FoundInstructionFiles same = project_instructions_find(l.repo, l.work, l.repo);
    EXPECT_FALSE(same.personal_file);
    // A working directory outside the root finds nothing.
    EXPECT_TRUE(project_instructions_find(std::nullopt, l.tmp / "elsewhere", l.repo).project_files.empty());
}

TEST(InstructionFiles, LoadRendersEachFileUnderItsPath)
{
    Layout l;
    // There is no prompt file for this provider in the layout, so the instruction files are used.
    const ProjectInstructions loaded = project_instructions_load(l.config, l.work, "anthropic");
    EXPECT_EQ(loaded.repo_root, l.repo);
    EXPECT_EQ(loaded.personal_text, "# " + (l.config / "AGENTS.md").string() + "\n\nmy rules");
    EXPECT_EQ(loaded.project_text, "# " + (l.repo / "AGENTS.md").string() + "\n\nroot rules\n\n# "
                                       + (l.repo / "pkg/CLAUDE.md").string() + "\n\npkg rules\n\n# "
                                       + (l.work / "AGENTS.md").string() + "\n\napp rules");
    // The personal file and the three project files.
    EXPECT_EQ(loaded.instruction_files.size(), 4u);
    EXPECT_FALSE(loaded.provider_prompt_path);
}

TEST(InstructionFiles, RenderingCapsLongFilesAndSkipsUnreadableOnes)
{
    quarnel::test::TempDir tmp;
    const std::string cut = std::string(FILE_CUT_NOTE);
    // The limit is 32768 bytes. A plain cut there would keep the first of the two bytes of "é" and
    // leave broken UTF-8, so the whole character is dropped and 32767 bytes remain before the
    // note.
    std::string boundary(32767, 'a');
    boundary += "é"; // bytes 32767 and 32768: the cut falls inside it
    struct Case {
        const char* what;
        std::string text;
        std::string rendered;
    };
    const Case cases[] = {
        {"exactly the limit", std::string(32768, 'x'), std::string(32768, 'x')},
        {"one byte over", std::string(32769, 'x'), std::string(32768, 'x') + cut},
        {"a character across the limit", boundary + "zz", std::string(32767, 'a') + cut},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, since opening the stream empties it.
        write_file_instructions(tmp / "f.md", c.text);
        const fs::path paths[] = {tmp / "f.md"};
        // The heading does not count towards the limit: a text of exactly 32768 bytes is kept
        // whole beneath it. An empty file still gets its heading.
        EXPECT_EQ(project_instructions_render(paths), "# " + (tmp / "f.md").string() + "\n\n" + c.rendered) << c.what;
    }
    write_file_instructions(tmp / "bad.md", "\xff\xfe not utf-8");
    // Neither a missing file nor one that is not UTF-8 leaves even a heading behind.
    const fs::path skipped[] = {tmp / "missing.md", tmp / "bad.md"};
    EXPECT_EQ(project_instructions_render(skipped), "");
}

TEST(InstructionFiles, ProviderPromptsReplaceTheFilesAndNeedASafeKey)
{
    Layout l;
    write_file_instructions(l.config / "system/openai.md", "config prompt");
    write_file_instructions(l.repo / ".quarnel/system/openai.md", "project prompt");
    write_file_instructions(l.config / "system/only.md", "config only");
    write_file_instructions(l.config / "system/a.b.md", "dotted");
    // The project's prompt wins over the one in the configuration directory, which serves only
    // when the project has none. Two keys are refused although a file is there: system/a.b.md
    // exists, and "../system/only" would lead back to system/only.md. The last key is well formed
    // but has no file.
    const std::pair<const char*, std::optional<fs::path>> keys[] = {
        {"openai", l.repo / ".quarnel/system/openai.md"},
        {"only", l.config / "system/only.md"},
        {"a.b", std::nullopt},
        {"../system/only", std::nullopt},
        {"", std::nullopt},
        {"anthropic", std::nullopt},
    };
    for (const auto& [key, expected] : keys)
        EXPECT_EQ(system_prompt_file_path(l.config, l.repo, key), expected) << key;

    const ProjectInstructions loaded = project_instructions_load(l.config, l.work, "openai");
    EXPECT_EQ(loaded.provider_prompt_text, "project prompt");
    // A provider prompt stands in for the instruction files and is not added to them, so none of
    // them is listed as loaded.
    EXPECT_TRUE(loaded.personal_text.empty() && loaded.project_text.empty() && loaded.instruction_files.empty());

    // An unreadable provider prompt falls back to the instruction files.
    write_file_instructions(l.repo / ".quarnel/system/broken.md", "\xc3");
    const ProjectInstructions fallback = project_instructions_load(l.config, l.work, "broken");
    EXPECT_FALSE(fallback.provider_prompt_path);
    EXPECT_EQ(fallback.instruction_files.size(), 4u);
}

TEST(InstructionFiles, ComposedBlockSetsSectionsRecordsItsSourcesAndIsPublished)
{
    Layout l;
    write_file_instructions(l.repo / ".quarnel/system/openai.md", "project prompt");
    InstructionSources sources;
    // The sizes start at 1 so that a section set to 0 can be told from one that was never touched.
    PromptSections sections = {{"your rules", 1}, {"the project's rules", 1}, {"the provider's prompt", 1}};
    // Taken before anything is composed. Publishing has to put a new string in place and not alter
    // this one, or a reader holding it would see the text change.
    const auto old_block = sources.shared->current();

    const ProjectInstructions files = project_instructions_load(l.config, l.work, "anthropic");
    const std::string block = instructions_block_compose(sources, sections, "anthropic", files, l.config);
    EXPECT_EQ(block, files.personal_text + "\n\n" + files.project_text);
    // The size covers the personal text alone, without the blank line that joins it to the
    // project's text.
    EXPECT_EQ(sections[0].bytes, files.personal_text.size());
    EXPECT_EQ(sections[2].bytes, 0u);
    EXPECT_EQ(*sources.shared->current(), block);
    EXPECT_EQ(*old_block, ""); // a reader keeps the text it took

    const ProjectInstructions prompt = project_instructions_load(l.config, l.work, "openai");
    // The same sources and sections are used again, so whatever the first composition set and the
    // second does not reset would show up in the checks below.
    EXPECT_EQ(instructions_block_compose(sources, sections, "openai", prompt, l.config), "project prompt");
    // "project prompt" is 14 bytes long, and the two sections filled before go back to 0.
    EXPECT_EQ(sections, (PromptSections{{"your rules", 0}, {"the project's rules", 0}, {"the provider's prompt", 14}}));
    ASSERT_TRUE(sources.context.cached);
    EXPECT_EQ(*sources.context.cached, files); // the last load without a provider prompt stays
    EXPECT_EQ(sources.context.provider_prompt_path, l.repo / ".quarnel/system/openai.md");
}

TEST(InstructionFiles, FingerprintsHashEveryByteAndLeaveOutUnreadableFiles)
{
    Layout l;
    const auto print = file_fingerprint(l.work / "AGENTS.md");
    ASSERT_TRUE(print);
    EXPECT_EQ(print->content_hash, state::fnv1a_64("app rules"));
    EXPECT_TRUE(print->modified_ns);
    write_file_instructions(l.tmp / "empty", "");
    // FNV-1a starts from the offset basis and mixes in one byte at a time, so with no bytes the
    // basis itself is the hash. An empty file thus has a fingerprint, while a missing one has
    // none.
    EXPECT_EQ(file_fingerprint(l.tmp / "empty")->content_hash, state::FNV1A_64_OFFSET_BASIS);
    EXPECT_FALSE(file_fingerprint(l.tmp / "missing"));

    const fs::path extra[] = {l.tmp / "missing", l.tmp / "empty"};
    // The extra paths are taken in addition to the instruction files found from the two
    // directories.
    const InstructionFingerprints prints = instruction_files_fingerprint(l.config, l.work, extra);
    std::vector<fs::path> keys;
    for (const auto& [path, _] : prints)
        keys.push_back(path);
    // Four instruction files and the empty one. The missing path gets no entry at all, not an
    // entry with an empty fingerprint.
    EXPECT_EQ(keys.size(), 5u);
    EXPECT_TRUE(prints.contains(l.tmp / "empty"));
    // std::filesystem::path compares component by component, so the doubled slash finds the same
    // entry. Keys held as plain strings would not match here.
    EXPECT_TRUE(prints.contains(l.repo / "pkg//CLAUDE.md")); // component-wise keys
}

TEST(InstructionFiles, DescriptionsNameTheMakeUpInThePersonsLanguage)
{
    const fs::path wd = "/w/p";
    const SystemPromptSource prompt{SystemPromptSource::Kind::ProviderPrompt, {"/w/p/.quarnel/system/openai.md"}};
    const SystemPromptSource files{SystemPromptSource::Kind::InstructionFiles, {"/home/u/.config/quarnel/AGENTS.md", "/w/p/AGENTS.md"}};
    // A source left at its defaults stands for the built-in prompt with no instruction files.
    const SystemPromptSource none{};
    EXPECT_EQ(system_prompt_describe(prompt, wd), "system prompt: .quarnel/system/openai.md (instead of AGENTS.md)");
    // A path below the working directory is shortened, so /w/p/AGENTS.md becomes AGENTS.md. The
    // personal file lies elsewhere and keeps its full path.
    EXPECT_EQ(system_prompt_describe(files, wd), "system prompt: built-in + /home/u/.config/quarnel/AGENTS.md, AGENTS.md");
    EXPECT_EQ(system_prompt_describe(none, wd), "system prompt: built-in, no AGENTS.md");

    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(system_prompt_describe(none, wd), "системный промпт: встроенный, без AGENTS.md");
    EXPECT_EQ(system_prompt_describe(prompt, wd), "системный промпт: .quarnel/system/openai.md (вместо AGENTS.md)");
    // The language is shared by the whole test program, and the next test expects English text.
    state::set_ui_language(state::UiLanguage::English);
}

TEST(InstructionFiles, AnnouncementsFollowChangesAfterTheFirstDescription)
{
    Layout l;
    InstructionSources sources;
    const PendingSourceInputs here{l.config, l.work, "anthropic"};
    system_prompt_announce(sources, here, l.work);
    EXPECT_TRUE(sources.notices.empty()); // nothing is tracked before the first description

    // Stands for a first description that named the built-in prompt and no files. The layout has
    // files, so the next call finds a difference and adds a notice.
    sources.announced = SystemPromptSource{};
    system_prompt_announce(sources, here, l.work);
    ASSERT_EQ(sources.notices.size(), 1u);
    EXPECT_TRUE(sources.notices[0].starts_with("system prompt: built-in + "));
    // Silence here depends on the call before having recorded what it announced.
    system_prompt_announce(sources, here, l.work);
    EXPECT_EQ(sources.notices.size(), 1u); // the same files announce nothing again

    fs::create_directories(l.tmp / "bare");
    // Losing the files is a change as well: with no configuration directory and an empty working
    // directory, the description goes back to the built-in prompt alone.
    system_prompt_announce(sources, PendingSourceInputs{std::nullopt, l.tmp / "bare", "anthropic"}, l.tmp / "bare");
    ASSERT_EQ(sources.notices.size(), 2u);
    EXPECT_EQ(sources.notices[1], "system prompt: built-in, no AGENTS.md");

    // Without a pending reload the last composition answers.
    const ProjectInstructions loaded = project_instructions_load(l.config, l.work, "anthropic");
    // Left empty on purpose: composing must also work when there are no sections to fill in.
    PromptSections sections;
    instructions_block_compose(sources, sections, "anthropic", loaded, l.config);
    // With no pending inputs the answer comes from what instructions_block_compose stored in the
    // sources, so that call has to come first.
    EXPECT_EQ(system_prompt_source_current(sources, std::nullopt).paths, loaded.instruction_files);
}

} // namespace
} // namespace quarnel::agent
