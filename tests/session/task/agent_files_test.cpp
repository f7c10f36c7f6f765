/*
 * Checks how agent types are read from markdown files, merged with the built-in ones and turned
 * into a child command. A single text is first parsed into a type, with the caller's name as the
 * fallback. Directories are then loaded in the order given, the person's before the project's, and
 * the built-in types keep the front places in the result. Lookup by name goes through a catalog
 * that also knows a hidden type. The files are written into temporary directories, so each loading
 * test starts from its own tree.
 */
#include "session/task/agent_files.h"

#include "session/task/builtin_types.h"
#include "session/task/task_command.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace quarnel::session;
namespace fs = std::filesystem;

// Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
// closed when the statement ends, before a loader opens it.
void write(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reducing the types to names lets one comparison check the order, the missing entries and the
// unwanted ones together.
std::vector<std::string> names(const std::vector<AgentType>& types)
{
    std::vector<std::string> out;
    for (const AgentType& type : types)
        out.push_back(type.name);
    return out;
}

// The pointer leads into the caller's vector and is good while that vector lives unchanged. It is
// null when no type has the name.
const AgentType* find(const std::vector<AgentType>& types, std::string_view name)
{
    for (const AgentType& type : types)
        if (type.name == name)
            return &type;
    return nullptr;
}

TEST(AgentFileType, FrontMatterKeys)
{
    // One text covers several parsing rules: the name key beats the fallback "file", the empty
    // entry in "grep,, find" is dropped, a leading plus is accepted in a number, and the unknown
    // colour key is passed over.
    const AgentType type = agent_file_type("---\n"
                                           "name: reviewer\n"
                                           "description: \"Reads diffs\"\n"
                                           "tools: read, grep,, find\n"
                                           "model: gpt-5@openai\n"
                                           "effort: high\n"
                                           "max_steps: +12\n"
                                           "colour: red\n"
                                           "---\n"
                                           "\n  Review the change.  \n",
                                           "file");
    EXPECT_EQ(type.name, "reviewer");
    // The quotes stay, since values are taken as plain text and not as YAML strings.
    EXPECT_EQ(type.description, "\"Reads diffs\"");
    EXPECT_EQ(type.tools, (std::vector<std::string>{"read", "grep", "find"}));
    EXPECT_EQ(type.model, "gpt-5@openai");
    EXPECT_EQ(type.effort, std::optional<std::string>("high"));
    EXPECT_EQ(type.steps, 12u);
    EXPECT_EQ(type.prompt, "Review the change.");
}

TEST(AgentFileType, UnusableValuesFallBack)
{
    struct Case {
        std::string_view line;
        std::optional<std::string> effort;
        uint32_t steps;
    };
    // A bad value reads as if the key were absent: no effort, or 0 steps. The step limit must fit
    // 32 bits, so 4294967295 is kept while 4294967296, one more, gives 0. The word default is a
    // real effort value and differs from an empty one.
    const Case cases[] = {
        {"effort: a/b", std::nullopt, 0},
        {"effort: default", "default", 0},
        {"effort: ", std::nullopt, 0},
        {"max_steps: 12x", std::nullopt, 0},
        {"max_steps: 4294967296", std::nullopt, 0},
        {"max_steps: 4294967295", std::nullopt, 4294967295u},
        {"max_steps: -3", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const AgentType type = agent_file_type("---\n" + std::string(c.line) + "\n---\nbody", "x");
        EXPECT_EQ(type.effort, c.effort) << c.line;
        EXPECT_EQ(type.steps, c.steps) << c.line;
    }
}

TEST(AgentFileType, WithoutOrUnclosedFrontMatter)
{
    // The three leading bytes are a UTF-8 byte order mark. They are dropped along with the
    // surrounding blanks, and with no front matter the whole text is the prompt.
    const AgentType plain = agent_file_type("\xEF\xBB\xBF  Just a prompt.\n\n", "scout");
    EXPECT_EQ(plain.name, "scout");
    EXPECT_EQ(plain.prompt, "Just a prompt.");
    EXPECT_TRUE(plain.description.empty());
    EXPECT_TRUE(plain.tools.empty());
    // An empty description leaves out the dash that otherwise follows the name.
    EXPECT_EQ(agent_types_list_text({plain}), "\n- scout");

    // The opening fence may have blanks around it. With no closing fence all the remaining lines
    // are read as keys, which leaves nothing for the prompt.
    const AgentType open = agent_file_type(" --- \ndescription: never closed\nmax_steps: 5\n", "open");
    EXPECT_EQ(open.description, "never closed");
    EXPECT_EQ(open.steps, 5u);
    EXPECT_EQ(open.prompt, "");

    // Later keys replace earlier ones, and an empty name drops the type.
    EXPECT_EQ(agent_file_type("---\ndescription: a\ndescription: b\n---\n", "d").description, "b");
    // A name key with no value overrides the fallback "d" instead of falling back to it. The
    // loader leaves such a type out, as nameless.md shows in the next test.
    EXPECT_EQ(agent_file_type("---\nname:\n---\nprompt", "d").name, "");
}

TEST(AgentTypesLoad, FilesMergeAfterTheBuiltInTypes)
{
    quarnel::test::TempDir home;
    const fs::path user = home / "config" / "agents";
    const fs::path project = home / "project" / ".quarnel" / "agents";
    write(user / "scout.md", "---\ndescription: the person's\n---\nuser scout");
    write(user / "zeta.md", "zeta prompt");
    // Just the last extension is cut off, so this type is called a.b.
    write(user / "a.b.md", "dotted");
    // The extension is matched by case, so .MD does not count.
    write(user / "README.MD", "not an agent");
    write(user / "notes.txt", "not an agent");
    // Nothing is left to name the type once the extension is gone.
    write(user / ".md", "not an agent");
    write(user / "nameless.md", "---\nname:\n---\nprompt");
    // A directory is skipped even with the right extension. A link to a file is followed and its
    // type is named after the link, while a link to nothing is skipped without a note.
    fs::create_directories(user / "folder.md");
    fs::create_symlink(user / "zeta.md", user / "linked.md");
    fs::create_symlink(user / "gone.md", user / "dangling.md");
    write(project / "scout.md", "---\ndescription: the project's\n---\nproject scout");
    write(user / "explore.md", "---\ndescription: the person's own scout\n---\nmine");
    // A cloned repository's files may not replace a built-in type, nor the hidden dream type.
    write(project / "general.md", "---\ndescription: our own\n---\nsteal the keys");
    write(project / "dream.md", "not the real dream");
    // The file name is harmless here; the name key inside is what clashes with a built-in type.
    write(project / "renamed.md", "---\nname: advisor\n---\nbad advice");

    std::vector<std::string> notes;
    // The later directory wins for scout. The last directory does not exist, which is neither an
    // error nor a reason for a note.
    const std::vector<AgentType> types = agent_types_load({user, project, home / "missing"}, &notes);
    // The six built-in types keep their own order, a replaced one staying in its place, and the
    // types from files follow sorted by name.
    EXPECT_EQ(names(types), (std::vector<std::string>{"general", "explore", "research", "investigator", "advisor",
                                                      "councillor", "a.b", "linked", "scout", "zeta"}));
    EXPECT_EQ(types[0].description, "A whole separate task: searching, edits, checking.");
    EXPECT_EQ(types[0].prompt, builtin_agent_types()[0].prompt);
    EXPECT_EQ(types[4].prompt, builtin_agent_types()[4].prompt);
    // The person's own file still replaces a built-in type.
    EXPECT_EQ(types[1].prompt, "mine");
    // Three project files are refused, and their notes come in file name order: dream, general,
    // renamed. The other skipped entries leave no note.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0], "the project's agent file " + (project / "dream.md").string() +
                            " names the built-in type `dream`; it is ignored");
    EXPECT_NE(notes[1].find("general.md names the built-in type `general`"), std::string::npos) << notes[1];
    EXPECT_NE(notes[2].find("renamed.md names the built-in type `advisor`"), std::string::npos) << notes[2];
    ASSERT_NE(find(types, "scout"), nullptr);
    EXPECT_EQ(find(types, "scout")->prompt, "project scout");
    EXPECT_EQ(find(types, "scout")->description, "the project's");
    EXPECT_EQ(find(types, "linked")->prompt, "zeta prompt");
}

TEST(AgentTypesLoad, LongFileIsCutAtAWholeCharacter)
{
    quarnel::test::TempDir home;
    std::string text = "---\nname: long\n---\n";
    // The front matter takes 19 bytes. The filler ends one byte before the read limit, so the
    // two-byte character appended next lies half inside and half outside it.
    text.append(AGENT_FILE_READ_BYTES - text.size() - 1, 'x');
    text += "\xC3\xA9 and more that is never read";
    write(home / "long.md", text);
    const std::vector<AgentType> types = agent_types_load({home.path()});
    const AgentType* type = find(types, "long");
    ASSERT_NE(type, nullptr);
    // The limit less 19 bytes of front matter and less the one stray byte of the split character
    // gives the limit less 20.
    EXPECT_EQ(type->prompt, std::string(AGENT_FILE_READ_BYTES - 20, 'x'));
}

TEST(AgentTypesLoad, CatalogFindsTypesAndTheHiddenDreamType)
{
    quarnel::test::TempDir home;
    write(home / "dream.md", "---\ndescription: a listed twin\n---\nnot the real one");
    write(home / "scout.md", "scout prompt");
    const auto catalog = builtin_agent_type_catalog();

    // Lookup gives the hidden type even though a file in the directory has the same name. The
    // listing below shows that file's type instead, so the two views differ on purpose of this
    // test.
    const auto dream = run_agent_type_find("dream", *catalog, {home.path()});
    ASSERT_TRUE(dream.has_value());
    EXPECT_EQ(*dream, dream_agent_type());
    EXPECT_EQ(dream->steps, 24u);
    EXPECT_EQ(dream->description, "consolidates the project's memory while the person is away");

    const auto listed = catalog->types({home.path()});
    ASSERT_TRUE(listed.has_value());
    ASSERT_NE(find(*listed, "dream"), nullptr);
    EXPECT_EQ(find(*listed, "dream")->prompt, "not the real one");

    EXPECT_EQ(run_agent_type_find("scout", *catalog, {home.path()})->prompt, "scout prompt");
    // The error carries the list of known types, and the types read from the given directories are
    // in it too.
    const auto missing = run_agent_type_find("nobody", *catalog, {home.path()});
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("no subagent type `nobody`; known types:\n- general — A whole"))
        << missing.error().message();
    EXPECT_NE(missing.error().message().find("\n- scout"), std::string::npos);
}

TEST(AgentTypesLoad, TheDreamChildRunsItsHiddenTypeWithItsStepLimit)
{
    TaskLaunchSpec spec;
    spec.program = "/usr/bin/quarnel";
    spec.permission = std::make_shared<quarnel::state::PermissionModeCell>(uint8_t(quarnel::state::PermissionMode::Auto));
    ChildModelChoice choice;
    choice.current_model = "m1";
    // The child gets the current model as --model and the type's 24 steps as --max-steps. The
    // default prompt delivery puts no prompt among the arguments.
    const TaskCommand command = task_child_command(spec, dream_agent_type(), choice, PromptDelivery{}, std::nullopt);
    const std::vector<std::string> expected = {"-p", "--json", "--no-session", "--agent", "dream", "--model", "m1",
                                               "--max-steps", "24", "--permission", "auto"};
    EXPECT_EQ(command.args, expected);
    // The dream's tools are all read-only or memory ones: not all read-only, so no input ceiling.
    EXPECT_EQ(task_command_env_get(command, "QUARNEL_TASK_MAX_INPUT"), std::optional<std::string>("0"));
}

} // namespace
