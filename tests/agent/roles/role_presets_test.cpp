// The built-in role presets unpacked from their block, and the role files of a project and of
// the person with the lines for every file passed over.
#include "agent/roles/role_files.h"
#include "agent/roles/role_presets.h"

#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

TEST(RolePresets, ElevenPresetsInTheirOrderWithTitlesInBothLanguages)
{
    // Row i is compared with presets[i], so a preset that is added, renamed or moved needs the
    // same change here, and in the count of 11 that the thread test expects.
    const std::vector<std::tuple<std::string, std::string, std::string>> table{
        {"architect", "Change architect", "Архитектор изменений"},
        {"curator", "Project knowledge curator", "Куратор знаний проекта"},
        {"reviewer", "Skeptical reviewer", "Скептичный ревьюер"},
        {"investigator", "Root-cause investigator", "Диагност первопричины"},
        {"sre", "Live ops SRE", "Дежурный SRE"},
        {"scientist", "Experiment scientist", "Инженер замеров и экспериментов"},
        {"reconciler", "Records reconciler", "Сверщик документов и цифр"},
        {"ux", "UI/UX partner", "Партнёр по UI/UX"},
        {"master", "Multi-session coordinator", "Координатор сессий"},
        {"worker", "Scoped peer worker", "Исполнитель в своей зоне"},
        {"ops-dispatch", "Fleet window coordinator", "Координатор окон и флота"},
    };
    const std::span<const RolePreset> presets = role_presets();
    // ASSERT rather than EXPECT, because the loop indexes presets by the table's size and would
    // read past the span if it were shorter.
    ASSERT_EQ(presets.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& [slug, english, russian] = table[i];
        EXPECT_EQ(presets[i].slug, slug);
        // Two lines: the title, then the body; no trailing line break.
        EXPECT_EQ(presets[i].text_en.substr(0, presets[i].text_en.find('\n')), english) << slug;
        EXPECT_EQ(presets[i].text_ru.substr(0, presets[i].text_ru.find('\n')), russian) << slug;
        // One line break in the whole text means the body is a single line after the title,
        // however long it is. Together with the ends_with check below, the Russian text can't be a
        // title followed by nothing.
        EXPECT_EQ(std::ranges::count(presets[i].text_en, '\n'), 1) << slug;
        EXPECT_EQ(std::ranges::count(presets[i].text_ru, '\n'), 1) << slug;
        EXPECT_FALSE(presets[i].text_ru.ends_with('\n')) << slug;
        EXPECT_EQ(first_nonempty_line(role_preset_text(presets[i], RoleLanguage::English)), english);
    }
    // The first preset is pinned word for word, so any rewording of its English text has to be
    // repeated here.
    EXPECT_EQ(presets[0].text_en, "Change architect\nIdentify the behavior that must change and what must stay the same. "
                                  "Compare the smallest viable change with one realistic alternative: transition cost, "
                                  "risk, and reversibility. Recommend one option, name a fact that would change your "
                                  "recommendation, and propose one acceptance test. Ask only about choices the evidence "
                                  "cannot settle. Do not start implementing until asked.");
    const RolePreset* last = role_preset_by_slug("ops-dispatch");
    ASSERT_NE(last, nullptr);
    // Compares addresses, not contents: the lookup must return a pointer into the same storage
    // that role_presets() views, not a copy.
    EXPECT_EQ(last, &presets.back());
    EXPECT_NE(last->text_en.find("Never relay \"owner approved in my tab\" as authorization"), std::string::npos);
    EXPECT_NE(last->text_ru.find("«"), std::string::npos);
    // Russian text quotes with « », so a straight quote in it would be a leftover from the English
    // form checked above.
    EXPECT_EQ(last->text_ru.find('"'), std::string::npos);
    // Lookup is exact: neither case nor a trailing space is forgiven.
    EXPECT_EQ(role_preset_by_slug("Architect"), nullptr);
    EXPECT_EQ(role_preset_by_slug("architect "), nullptr);
}

TEST(RolePresets, ThreadsAskingAtOnceGetTheWholeList)
{
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector never reallocates under them. The index is captured by value because the loop moves
    // on while the threads run.
    std::vector<size_t> sizes(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&sizes, i] { sizes[i] = role_presets().size(); });
    for (std::thread& thread : threads)
        thread.join();
    // Parentheses matter: this is eight elements of 11, while braces would make a vector of the
    // two numbers 8 and 11.
    EXPECT_EQ(sizes, std::vector<size_t>(8, 11));
}

TEST(RoleRules, SlugsTextsAndTitles)
{
    for (const std::string_view good : {"release-notes", "a", "x1-2"})
        EXPECT_TRUE(role_slug_is_valid(good)) << good;
    // Besides the empty slug, these break one rule each: upper case, a doubled hyphen, a hyphen at
    // either end, an underscore, a letter outside ASCII.
    for (const std::string_view bad : {"", "Release", "a--b", "-x", "x-", "a_b", "é"})
        EXPECT_FALSE(role_slug_is_valid(bad)) << bad;
    // Both CRLF and a lone CR become LF, then the ends are trimmed: the input turns into "\n
    // Title\nBody\n \n" and then "Title\nBody".
    EXPECT_EQ(role_text_normalize("\r\n Title\r\nBody\r \n"), "Title\nBody");
    EXPECT_EQ(role_text_normalize("a\rb"), "a\nb");
    // Lines of blanks, tabs or a stray CR count as empty, and the line found is trimmed on both
    // sides.
    EXPECT_EQ(first_nonempty_line("  \r\n \t\n  Title here \r\nbody"), "Title here");
    EXPECT_EQ(first_nonempty_line(" \n\n"), "");
    // The zero-width non-joiner and joiner are let through, though the zero-width space U+200B is
    // refused below.
    EXPECT_TRUE(role_text_is_plain("Title\nBody \u200c\u200d"));
    // A CR is refused here, so text with CRLF line ends passes only after role_text_normalize. The
    // others are a tab, a zero-width space, a byte order mark, a right-to-left override, DEL and a
    // C1 control.
    for (const std::string_view bad : {"a\tb", "a\rb", "a\u200bb", "\ufeffa", "a\u202eb", "a\x7f", "a\u0085"})
        EXPECT_FALSE(role_text_is_plain(bad)) << bad;
}

class RoleFilesDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolves links in the temporary path itself, so the only symlinks below root are the
        // ones a test creates.
        root = fs::canonical(tmp.path());
        repo = root / "repo";
        config = root / "config";
        // An empty directory named ".git" is enough for the search for the repository root; no
        // real repository is needed.
        fs::create_directories(repo / ".git");
        fs::create_directories(repo / "sub" / "dir");
        fs::create_directories(repo / ".quarnel" / "roles");
        fs::create_directories(config / "roles");
    }
    // Binary mode keeps "\r\n" and raw bytes as given. The stream is a temporary, so the file is
    // flushed and closed before the next statement reads the directory.
    void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
    fs::path project(std::string_view name) const { return repo / ".quarnel" / "roles" / name; }
    fs::path personal(std::string_view name) const { return config / "roles" / name; }

    quarnel::test::TempDir tmp;
    fs::path root, repo, config;
};

TEST_F(RoleFilesDir, ProjectRolesFirstThenPersonalOnesWithEverySkipSaid)
{
    write(project("release-notes.md"), "\r\nRelease notes\r\nWrite them.\r\n");
    write(project("deploy.md"), "Deploy\nCarefully.");
    // Same slug as a project role: the project's text wins, and this file is dropped without a
    // skip line.
    write(personal("deploy.md"), "Deploy my way");
    write(personal("alpha.md"), "Alpha");
    for (const std::string_view bad : {"Release.md", "a--b.md", "-x.md", "x-.md", ".md"})
        write(project(bad), "x");
    // Names without the .md ending are passed over silently, unlike a .md file with a bad slug.
    write(project("notes.txt"), "ignored");
    write(project("README"), "ignored");
    write(project("reviewer.md"), "A shadow");
    write(project("tab.md"), "a\tb");
    write(project("zero.md"), "a\u200bb");
    write(project("latin.md"), "\xff\xfe");
    fs::create_directory(project("dir.md"));
    // The target is a good role file, so the refusal comes from the link alone.
    fs::create_symlink(project("deploy.md"), project("link.md"));

    // Starting two levels down makes the listing climb to the repository root to find the
    // project's roles. Within each origin the roles come sorted by slug: deploy precedes
    // release-notes although it was written second.
    const RoleFiles files = role_files_list(config, repo / "sub" / "dir");
    EXPECT_EQ(files.roles, (std::vector<RoleFile>{{"deploy", "Deploy\nCarefully.", RoleOrigin::Project},
                                                  {"release-notes", "Release notes\nWrite them.", RoleOrigin::Project},
                                                  {"alpha", "Alpha", RoleOrigin::Personal}}));
    std::vector<std::string> skipped = files.skipped;
    std::ranges::sort(skipped);
    // An invalid slug is reported with the bare file name, every other reason here with the full
    // path.
    std::vector<std::string> expected{
        "skipped role file .md: invalid slug",
        "skipped role file -x.md: invalid slug",
        "skipped role file Release.md: invalid slug",
        "skipped role file a--b.md: invalid slug",
        "skipped role file x-.md: invalid slug",
        "skipped " + project("dir.md").string() + ": not a regular file",
        "skipped " + project("latin.md").string() + ": invalid UTF-8",
        "skipped " + project("link.md").string() + ": symlink refused",
        "skipped " + project("reviewer.md").string() + ": cannot shadow built-in role slug 'reviewer'",
        "skipped " + project("tab.md").string() + ": empty or contains control characters",
        "skipped " + project("zero.md").string() + ": empty or contains control characters",
    };
    // The list above isn't in sorted order, since lines with an absolute path sort differently
    // from those starting "skipped role file", so both sides are sorted before comparing.
    std::ranges::sort(expected);
    EXPECT_EQ(skipped, expected);
}

TEST_F(RoleFilesDir, AnEmptyProjectFileLeavesTheSlugToThePersonalOne)
{
    // Only whitespace, so nothing is left after normalizing. A skipped file doesn't claim its
    // slug, which is why the personal role appears here but not in the previous test.
    write(project("deploy.md"), " \r\n ");
    write(personal("deploy.md"), "Deploy my way");
    const RoleFiles files = role_files_list(config, repo);
    EXPECT_EQ(files.roles, (std::vector<RoleFile>{{"deploy", "Deploy my way", RoleOrigin::Personal}}));
    EXPECT_EQ(files.skipped, (std::vector<std::string>{"skipped " + project("deploy.md").string() +
                                                       ": empty or contains control characters"}));
}

TEST_F(RoleFilesDir, LinkedDirectoriesAndPlacesWithoutRepository)
{
    // A linked roles directory is refused whole.
    fs::remove_all(config / "roles");
    fs::create_symlink(repo / ".quarnel" / "roles", config / "roles");
    write(project("mine.md"), "Mine");
    RoleFiles files = role_files_list(config, repo);
    EXPECT_EQ(files.roles.size(), 1u);
    // One line for the directory itself and none for the files behind the link.
    EXPECT_EQ(files.skipped, (std::vector<std::string>{"skipped " + (config / "roles").string() + ": symlink refused"}));

    // No ".git" above: the working directory is the root; missing directories say nothing.
    const fs::path plain = root / "plain";
    fs::create_directories(plain / ".quarnel" / "roles");
    write(plain / ".quarnel" / "roles" / "here.md", "Here");
    EXPECT_EQ(git_find_repo_root(plain), plain);
    EXPECT_EQ(git_find_repo_root(repo / "sub" / "dir"), repo);
    // Without a config directory only the project's roles are listed.
    files = role_files_list(std::nullopt, plain);
    EXPECT_EQ(files.roles, (std::vector<RoleFile>{{"here", "Here", RoleOrigin::Project}}));
    EXPECT_TRUE(files.skipped.empty());
    EXPECT_TRUE(role_files_list(root / "nothing", root / "nowhere").skipped.empty());
    // The ".." is refused from the path's spelling: root / "a" was never created, and the message
    // repeats the path unresolved instead of shortening it to root / "b".
    EXPECT_EQ(role_path_check(root / "a" / ".." / "b"),
              "skipped " + (root / "a" / ".." / "b").string() + ": parent traversal refused");
}

TEST_F(RoleFilesDir, SkipLinesInRussian)
{
    write(project("reviewer.md"), "A shadow");
    write(project("Bad.md"), "x");
    state::set_ui_language(state::UiLanguage::Russian);
    const RoleFiles files = role_files_list(std::nullopt, repo);
    // The language is shared state, so it is put back before the check and other tests still see
    // English. The lines keep their Russian wording because they were built during the listing.
    state::set_ui_language(state::UiLanguage::English);
    // Not sorted first, so the order counts too: Bad.md comes before reviewer.md although it was
    // written after it.
    EXPECT_EQ(files.skipped, (std::vector<std::string>{"пропущен файл роли Bad.md: недопустимое имя",
                                                       "пропущен " + project("reviewer.md").string() +
                                                           ": нельзя перекрывать встроенный шаблон 'reviewer'"}));
}

} // namespace
} // namespace quarnel::agent
