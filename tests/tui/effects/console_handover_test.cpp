// The editor's command line, its file's place and the text the input takes back.
#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tui/effects/console_handover.h"

namespace quarnel::tui {
namespace {

TEST(EditorCommand, VisualComesFirstEvenBlankAndItsWordsGoBeforeTheFile)
{
    const std::filesystem::path file = "/run/q/quarnel-7-input.md";
    const struct {
        state::InjectedEnv::Vars vars;
        EditorCommand expected;
    } cases[] = {
        {{{"VISUAL", "code --wait"}, {"EDITOR", "vim"}}, {"code", {"--wait", file.string()}}},
        {{{"EDITOR", "vim"}}, {"vim", {file.string()}}},
        {{{"EDITOR", "\t emacs\xE2\x80\x83-nw  "}}, {"emacs", {"-nw", file.string()}}},
        {{{"VISUAL", "  "}, {"EDITOR", "vim"}}, {"vi", {file.string()}}},
        {{}, {"vi", {file.string()}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor_command(state::InjectedEnv(c.vars), file), c.expected)
            << (c.vars.empty() ? std::string("no variables") : c.vars.begin()->second);
}

TEST(EditorFile, LivesInTheRuntimeDirectoryOrInAFreshPrivateOne)
{
    test::TempDir runtime;
    Result<EditorFilePlace> place = editor_file_place(state::InjectedEnv({{"XDG_RUNTIME_DIR", runtime.path().string()}}), 42);
    ASSERT_TRUE(place) << place.error().message();
    EXPECT_EQ(place->file, runtime.path() / "quarnel-42-input.md");
    EXPECT_FALSE(place->own_dir);

    // No runtime directory: never a name in the shared temporary directory that another user could
    // foresee, but one directory of our own there, made anew each time.
    const state::InjectedEnv gone({{"XDG_RUNTIME_DIR", (runtime.path() / "gone").string()}});
    Result<EditorFilePlace> first = editor_file_place(gone, 42);
    Result<EditorFilePlace> second = editor_file_place(state::InjectedEnv(state::InjectedEnv::Vars{}), 42);
    ASSERT_TRUE(first && second);
    for (const EditorFilePlace* made : {&*first, &*second}) {
        ASSERT_TRUE(made->own_dir);
        EXPECT_EQ(made->file, *made->own_dir / "quarnel-42-input.md");
        EXPECT_EQ(made->own_dir->parent_path(), std::filesystem::temp_directory_path());
        EXPECT_TRUE(made->own_dir->filename().string().starts_with("quarnel-editor-"));
        EXPECT_EQ(std::filesystem::status(*made->own_dir).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    EXPECT_NE(first->own_dir, second->own_dir);
    std::filesystem::remove(*first->own_dir);
    std::filesystem::remove(*second->own_dir);
}

TEST(EditorText, OneLineFeedThenOneCarriageReturnGo)
{
    const struct {
        std::string_view saved;
        std::string_view taken;
    } cases[] = {
        {"line\r\n", "line"}, {"two\n\n", "two\n"}, {"bare", "bare"}, {"cr\r", "cr"}, {"\n", ""}, {"a\r\n\r\n", "a\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editor_text_taken(std::string(c.saved)), c.taken) << c.saved;
}

} // namespace
} // namespace quarnel::tui

namespace quarnel::tui {
namespace {

TEST(SignInQueueSummary, NamesWhoSignedInWhoDidNotAndAStop)
{
    const std::vector<std::string> three = {"openai", "xai/b", "mistral"};
    EXPECT_EQ(signin_queue_summary_text({"openai"}, {{"openai", true, "openai", ""}}, false), "");
    EXPECT_EQ(signin_queue_summary_text(three,
                                        {{"openai", true, "openai", ""}, {"xai/b", false, "", ""},
                                         {"mistral", true, "openai", ""}},
                                        false),
              "signed in: openai; still signed out: xai/b");
    // Stopped after the first: the two never tried are still signed out.
    EXPECT_EQ(signin_queue_summary_text(three, {{"openai", false, "", ""}}, true),
              "signed in: none; still signed out: openai, xai/b, mistral \xC2\xB7 Ctrl+C stopped the queue");
}

} // namespace
} // namespace quarnel::tui
