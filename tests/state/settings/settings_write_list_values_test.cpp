/*
 * Checks the rules for list settings between the text of the file and the record. Items of a
 * search or image list are either brought to their written form or refused, and an array spread
 * over several lines is folded into one entry. The folding tests go through join_first_line, which
 * also notes the lines left for the caller, so taking too many or too few shows up. Copying by key
 * name is held to overwriting, even from an unset source.
 */
#include "state/settings/list_values.h"
#include "state/settings/image_providers.h"
#include "state/settings/settings.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::state {
namespace {

TEST(SettingsListValues, SearchItemsAndTheirWrittenForms)
{
    struct Case {
        std::string_view item;
        std::optional<std::string> written;
    };
    // A leading @ before a bare provider is dropped, while in model@provider it is the separator
    // and stays. Near misses are refused, not repaired: a trailing blank, a no-break space (C2
    // A0), a capital letter or a doubled @ all give nullopt.
    const Case cases[] = {
        {"@brave", "brave"},
        {"brave/work", "brave/work"},
        {"@perplexity/team", "perplexity/team"},
        {"gpt-x@openai", "gpt-x@openai"},
        {"gpt-x@openai/work", "gpt-x@openai/work"},
        {"@anthropic", std::nullopt},
        {"gpt-x", std::nullopt},
        {"a,b", std::nullopt},
        {"brave ", std::nullopt},
        {"brave\xC2\xA0", std::nullopt},
        {"Brave", std::nullopt},
        {"", std::nullopt},
        {"@@brave", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_normalize_search_item(c.item), c.written) << c.item;
}

TEST(SettingsListValues, ImageItemsNeedAnImageProvider)
{
    struct Case {
        std::string_view item;
        std::optional<std::string> written;
    };
    // A bare custom is refused with or without a model before it, but custom/mine passes: this
    // provider needs an account after the slash. A model without a provider, such as gpt-image, is
    // refused too.
    const Case cases[] = {
        {"@openai", "openai"},
        {"google", "google"},
        {"fal/team", "fal/team"},
        {"custom", std::nullopt},
        {"@custom", std::nullopt},
        {"custom/mine", "custom/mine"},
        {"flux-2-pro@bfl", "flux-2-pro@bfl"},
        {"m@custom/mine", "m@custom/mine"},
        {"m@custom", std::nullopt},
        {"claude@anthropic", std::nullopt},
        {"@anthropic", std::nullopt},
        {"gpt-image", std::nullopt},
        {"a=b@openai", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings_normalize_image_item(c.item), c.written) << c.item;
}

TEST(SettingsListValues, ImageProviderNamesIgnoreCase)
{
    EXPECT_EQ(image_provider_kind_parse("Flux"), ImageProviderKind::Bfl);
    EXPECT_EQ(image_provider_kind_parse("FAL"), ImageProviderKind::Fal);
    EXPECT_EQ(image_provider_kind_parse("fal.ai"), ImageProviderKind::Fal);
    EXPECT_EQ(image_provider_kind_parse("Gemini"), ImageProviderKind::Google);
    EXPECT_EQ(image_provider_kind_parse("dashscope"), ImageProviderKind::Alibaba);
    EXPECT_EQ(image_provider_kind_parse("claude"), ImageProviderKind::None);
    EXPECT_EQ(image_provider_kind_parse(""), ImageProviderKind::None);
    // The two lookups report a miss differently: image_provider_kind gives nullopt,
    // image_provider_kind_parse gives ImageProviderKind::None. A check written for one does not
    // fit the other.
    EXPECT_EQ(image_provider_kind("anthropic"), std::nullopt);
}

struct JoinRun {
    std::optional<JoinedArrayEntry> entry;
    std::vector<std::string> rest; // the lines the caller still sees
};

// The joiner pulls further lines from the same SettingsLines it is given, so whatever it consumes
// is missing from rest. The text must hold at least one line, as first is dereferenced unchecked.
JoinRun join_first_line(std::string_view text, SettingsSection state = SettingsSection::TopLevel)
{
    SettingsLines lines(text);
    JoinRun run;
    auto first = lines.next();
    run.entry = settings_join_array_lines(state, *first, lines);
    // A refused first line still belongs to the caller, so it goes back in front of the remaining
    // ones.
    if (!run.entry)
        run.rest.emplace_back(*first);
    while (auto line = lines.next())
        run.rest.emplace_back(*line);
    return run;
}

TEST(SettingsListValues, MultiLineArrayIsGatheredWithItsComments)
{
    // raw keeps comments and indentation, with CR LF turned into LF, so the entry can be put back
    // as it was. content is the one-line form for reading: comments cut, lines trimmed and joined
    // by a blank.
    JoinRun run = join_first_line("search = [ # engines\r\n  \"@brave\", \n  \"exa\" # second\n]\nbell = on\n");
    ASSERT_TRUE(run.entry.has_value());
    EXPECT_EQ(run.entry->raw, "search = [ # engines\n  \"@brave\", \n  \"exa\" # second\n]");
    EXPECT_EQ(run.entry->content, "search = [ \"@brave\", \"exa\" ]");
    EXPECT_EQ(run.rest, std::vector<std::string>{"bell = on"});

    // An array still open at the end of the text is handed over as an entry, not dropped.
    JoinRun last = join_first_line("bash_path = [");
    ASSERT_TRUE(last.entry.has_value());
    EXPECT_EQ(*last.entry, (JoinedArrayEntry{"bash_path = [", "bash_path = ["}));

    // The empty middle line is joined like the others, with a blank on either side of it, hence
    // two blanks before 'a'.
    JoinRun blank = join_first_line("bash_path = [\n\n'a']\n");
    ASSERT_TRUE(blank.entry.has_value());
    EXPECT_EQ(blank.entry->content, "bash_path = [  'a']");
}

TEST(SettingsListValues, OnlyOpenSearchAndBashPathArraysAtTopLevelAreGathered)
{
    // Each text has two lines and must keep both. The reasons for refusal differ: closed on its
    // own line, no array, another key, a longer key, a comment, no equals sign, a bracket inside
    // quotes.
    const char* texts[] = {
        "search = [\"x\"]\nnext\n",
        "search = off\nnext\n",
        "rotation = [\nnext\n",
        "searches = [\nnext\n",
        "# search = [\nnext\n",
        "search [\nnext\n",
        "search = \"[\"\nnext\n",
    };
    for (const char* text : texts) {
        JoinRun run = join_first_line(text);
        EXPECT_FALSE(run.entry.has_value()) << text;
        EXPECT_EQ(run.rest.size(), 2u) << text;
    }
    // The same open array is left alone inside a section, where search is just an entry name.
    EXPECT_FALSE(join_first_line("search = [\n]\n", SettingsSection::Windows).entry.has_value());
}

// The copy of `search` and `fallback` (the merge and the per-key copies go through it) replaces the
// destination's value whole, an unset source included.
TEST(SettingsListValues, CopiesAlwaysOverwrite)
{
    Settings src;
    Settings dst;
    dst.search = {ListChoiceKind::List, {"brave"}};
    dst.fallback = {FallbackKind::List, {"a@openai"}};
    ASSERT_TRUE(settings_copy_key_by_name(dst, src, "search"));
    ASSERT_TRUE(settings_copy_key_by_name(dst, src, "fallback"));
    // src was never filled, so the copy must bring the destination back to its default.
    EXPECT_EQ(dst.search, SearchChain{});
    EXPECT_EQ(dst.fallback, ModelFallback{});

    src.search = {ListChoiceKind::Off, {}};
    src.fallback = {FallbackKind::Ring, {}};
    ASSERT_TRUE(settings_copy_key_by_name(dst, src, "search"));
    ASSERT_TRUE(settings_copy_key_by_name(dst, src, "fallback"));
    EXPECT_EQ(dst.search.kind, ListChoiceKind::Off);
    EXPECT_EQ(dst.fallback.kind, FallbackKind::Ring);
}

} // namespace
} // namespace quarnel::state
