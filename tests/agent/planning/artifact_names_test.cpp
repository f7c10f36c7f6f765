// The prompt wrappers of /thorough and /interview and the free document names of /design and /deep.
#include "agent/planning/artifact_names.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

TEST(ArtifactSlug, NamesFromTheTopicsWords)
{
    test::TempDir project;
    struct Case {
        std::string topic;
        std::string name;
    };
    const Case cases[] = {
        {"Make the Cache faster!", "make-the-cache-faster"},
        // Новый API для логов
        {"\xD0\x9D\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9 API \xD0\xB4\xD0\xBB\xD1\x8F \xD0\xBB\xD0\xBE\xD0\xB3\xD0\xBE\xD0\xB2",
         "novyy-api-dlya-logov"},
        // Ёлка, щётка, объём: ё as "yo", щ as "sch", ъ adds nothing and does not end the word.
        {"\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0 \xD1\x89\xD1\x91\xD1\x82\xD0\xBA\xD0\xB0 \xD0\xBE\xD0\xB1\xD1\x8A\xD1\x91\xD0\xBC",
         "yolka-schyotka-obyom"},
        {"  --v2.0 release--  ", "v2-0-release"},
        {"caf\xC3\xA9 bar", "caf-bar"},
        {std::string(60, 'a'), std::string(48, 'a')},
        {"", "design"},
        {" \t ", "design"},
        // Six digits of the topic's FNV-1a fold (worked out apart from this code).
        {"???", "design-f76ee1"},
        {"  ?? ", "design-c27c57"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(artifact_slug_unique(project.path(), "designs", c.topic, "design"), c.name) << c.topic;
}

TEST(ArtifactSlug, ManyShortWordsStopWithinTheLimit)
{
    test::TempDir project;
    // Eleven words of four letters: ten fit in 49 bytes with their dashes, nine in 44.
    const std::string topic = "abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd abcd";
    const std::string name = artifact_slug_unique(project.path(), "deep", topic, "deep");
    EXPECT_EQ(name, "abcd-abcd-abcd-abcd-abcd-abcd-abcd-abcd-abcd");
    EXPECT_LE(name.size(), SLUG_MAX_BYTES);
    // Once a word does not fit the walk stops: a later short word is not taken.
    EXPECT_EQ(artifact_slug_unique(project.path(), "deep", std::string(45, 'x') + " abcd ab", "deep"),
              std::string(45, 'x'));
}

TEST(ArtifactSlug, NumbersPastTakenFilesInItsOwnFolder)
{
    test::TempDir project;
    std::filesystem::create_directories(project / ".quarnel" / "designs");
    std::ofstream(project / ".quarnel" / "designs" / "notes.md") << "taken";
    std::ofstream(project / ".quarnel" / "designs" / "notes-2.md") << "taken";
    std::ofstream(project / ".quarnel" / "designs" / "other.txt") << "not markdown";
    EXPECT_EQ(artifact_slug_unique(project.path(), "designs", "Notes", "design"), "notes-3");
    EXPECT_EQ(artifact_slug_unique(project.path(), "designs", "other", "design"), "other");
    EXPECT_EQ(artifact_slug_unique(project.path(), "deep", "Notes", "deep"), "notes") << "another folder is free";
}

TEST(ArtifactSlug, EveryNumberTakenGivesTheFoldOfTheUntrimmedTopic)
{
    test::TempDir project;
    const std::filesystem::path dir = project / ".quarnel" / "deep";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "notes.md") << "taken";
    for (int n = 2; n <= 9999; ++n)
        std::ofstream(dir / ("notes-" + std::to_string(n) + ".md")) << "";
    // FNV-1a fold of " notes " with its blanks, worked out apart from this code.
    EXPECT_EQ(artifact_slug_unique(project.path(), "deep", " notes ", "deep"), "notes-ea864f");
}

TEST(SlugPushWord, JoinsSkipsAndStops)
{
    std::string name;
    std::string word;
    EXPECT_TRUE(slug_push_word(name, word)) << "an empty word is skipped";
    word = "one";
    EXPECT_TRUE(slug_push_word(name, word));
    EXPECT_TRUE(word.empty());
    word = std::string(44, 'b');
    EXPECT_TRUE(slug_push_word(name, word));
    EXPECT_EQ(name, "one-" + std::string(44, 'b'));
    word = "c";
    EXPECT_FALSE(slug_push_word(name, word)) << "the name is full";
    EXPECT_TRUE(word.empty());
    EXPECT_EQ(name.size(), SLUG_MAX_BYTES);

    // A first word too long is cut at a character boundary.
    std::string first;
    std::string long_word = std::string(47, 'a') + "\xD0\xB6";
    EXPECT_FALSE(slug_push_word(first, long_word));
    EXPECT_EQ(first, std::string(47, 'a'));
}

TEST(PromptWraps, TrimTheTextBetweenHeadingAndNote)
{
    const std::string thorough_note = "\n[The harness wrote this for the person's /thorough; the person did not type it.]";
    const std::string interview_note = "\n[The harness wrote this for the person's /interview; the person did not type "
                                       "it. Their own words follow: the topic.]";
    EXPECT_EQ(thorough_prompt_wrap("  fix the parser \n"), "[quarnel thorough]\nfix the parser" + thorough_note);
    EXPECT_EQ(thorough_prompt_wrap(" \t\n"), "[quarnel thorough]\n" + thorough_note);
    EXPECT_EQ(interview_prompt_wrap("\nthe cache\n"), "[quarnel interview]\nthe cache" + interview_note);
    EXPECT_EQ(interview_prompt_wrap(""), "[quarnel interview]\n" + interview_note);
}

} // namespace
} // namespace quarnel::agent
