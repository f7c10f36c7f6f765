// The bare model name, the execution overlay decision, the duties and overlay compositions with
// their caches, and the follow-ups instruction that stays the prompt's last part.
#include "agent/persona_prompt.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// The same pair that follow_ups_instruction_append adds to the sections in the last test here.
// Passing it tells a composition that the follow-ups part is on; with empty sections the same
// instruction text counts as ordinary prompt text.
const PromptSections WITH_FOLLOW_UPS = {{"follow-ups", 219}};

TEST(PersonaPrompt, BareModelNamesDropAccountAndProviderParts)
{
    // The cut at '@' comes before the cut at the last slash: "@acct/x" is already empty by then,
    // so "x" does not come out as a name. Only ASCII letters are lowered, which is why "ÄB" gives
    // "Äb" with its first letter untouched.
    const std::pair<const char*, const char*> cases[] = {
        {"openai/GPT-6.1@work", "gpt-6.1"}, {"gpt-6", "gpt-6"},    {"a/b/Claude-X", "claude-x"},
        {"prov/@acct", ""},                 {"@acct/x", ""},       {"Ünï/MODEL", "model"},
        {"m/ÄB", "Äb"},
    };
    for (const auto& [reference, bare] : cases)
        EXPECT_EQ(model_name_bare(reference), bare) << reference;
    // The check takes a whole reference, provider, account and capitals included, so callers need
    // not reduce it first. "gpt-" shows that the prefix alone is not enough without the 6.
    EXPECT_TRUE(model_is_gpt6("openai/GPT-6.1@work"));
    EXPECT_TRUE(model_is_gpt6("gpt-6"));
    EXPECT_FALSE(model_is_gpt6("gpt-"));
    EXPECT_FALSE(model_is_gpt6("gpt-5.2"));
}

TEST(PersonaPrompt, OverlayAppliesByEntryElseByOpenAiModelName)
{
    OverlaySwitches on{.execution_overlay = true};
    struct Case {
        const char* provider;
        const char* model;
        bool expected;
    };
    // With no entries set, the provider and the bare name decide together. "gpt-6.2-" passes with
    // nothing after the dash while "gpt-6.2" fails, so the dash is part of the match. The "astra"
    // part may stand later in the name, as in gpt-6.1-x-astra-2, but it does not help a gpt-5
    // name, and the anthropic provider is refused even with a matching name.
    const Case cases[] = {
        {"openai", "gpt-6.2-mini", true},  {"codex", "GPT-6.2-MINI@acct", true}, {"openai", "gpt-6-astra", true},
        {"openai", "gpt-6.1-x-astra-2", true}, {"openai", "gpt-6.2", false},      {"openai", "gpt-5-astra", false},
        {"anthropic", "gpt-6.2-mini", false},  {"openai", "gpt-6.2-", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(execution_overlay_applies(on, c.provider, c.model), c.expected) << c.provider << " " << c.model;

    OverlaySwitches entries = on;
    // An entry outranks the name rule in both directions: false turns off gpt-6.2-mini, which the
    // table above turns on, and true turns on a model whose provider the rule refuses. Entries are
    // keyed by the bare name, so references ending in "@work" still find them.
    entries.overlay_entries = {{"gpt-6.2-mini", false}, {"claude-x", true}};
    EXPECT_FALSE(execution_overlay_applies(entries, "openai", "gpt-6.2-mini@work"));
    EXPECT_TRUE(execution_overlay_applies(entries, "anthropic", "claude-x@work"));

    // Three ways to be off: the main switch unset, the persona suppressed, the overlay blocked.
    // Each must beat the entry that says true for claude-x. The loop variable is a copy because
    // the elements of a braced list are const and the entries are filled in below.
    for (OverlaySwitches off : {OverlaySwitches{}, OverlaySwitches{.execution_overlay = true, .persona_suppressed = true},
                                OverlaySwitches{.execution_overlay = true, .overlay_blocked = true}}) {
        off.overlay_entries = entries.overlay_entries;
        EXPECT_FALSE(execution_overlay_applies(off, "anthropic", "claude-x"));
    }
}

TEST(PersonaPrompt, FullCompositionPlacesTheBlockBeforeTheFollowUpsInstruction)
{
    const std::string base = "You are helpful.";
    const std::string with_instruction = base + std::string(FOLLOW_UPS_INSTRUCTION);
    struct Case {
        const char* what;
        std::string prompt;
        PromptSections sections;
        std::optional<std::string_view> duties;
        std::string expected;
    };
    // The order is base, duties under their header, execution contract, then the follow-ups
    // instruction if its section is on. A blank line is put only between parts that exist, so an
    // empty base leaves none at the start, and the closing instruction is attached without an
    // extra one.
    const Case cases[] = {
        {"no duties", base, {}, std::nullopt, base + "\n\n" + std::string(EXECUTION_CONTRACT)},
        {"with duties", base, {}, "Review.", base + "\n\n" + std::string(DUTIES_HEADER) + "Review.\n\n"
                                                 + std::string(EXECUTION_CONTRACT)},
        {"instruction without a section stays in the base", with_instruction, {}, std::nullopt,
         with_instruction + "\n\n" + std::string(EXECUTION_CONTRACT)},
        {"instruction with a section stays last", with_instruction, WITH_FOLLOW_UPS, std::nullopt,
         base + "\n\n" + std::string(EXECUTION_CONTRACT) + std::string(FOLLOW_UPS_INSTRUCTION)},
        {"empty base", "", {}, std::nullopt, std::string(EXECUTION_CONTRACT)},
        {"empty base before the instruction", std::string(FOLLOW_UPS_INSTRUCTION), WITH_FOLLOW_UPS, std::nullopt,
         std::string(EXECUTION_CONTRACT) + std::string(FOLLOW_UPS_INSTRUCTION)},
    };
    for (const Case& c : cases) {
        // A new cache for each case, so that no text can be left over from the case before.
        PersonaCache cache;
        const ComposedPrompt composed = persona_system_prompt(cache, c.prompt, c.sections, c.duties);
        EXPECT_EQ(composed.text, c.expected) << c.what;
    }
}

TEST(PersonaPrompt, CachedCompositionIsReusedUntilAnInputChanges)
{
    PersonaCache cache;
    const std::string prompt = "Base prompt.";
    const ComposedPrompt first = persona_system_prompt(cache, prompt, {}, "Duty A");
    const char* first_bytes = first.text.data();
    // Both results are alive at once, so equal addresses mean that their text refers to shared
    // storage and is not a copy of its own. The cache has to outlive what it hands out.
    const ComposedPrompt again = persona_system_prompt(cache, prompt, {}, "Duty A");
    EXPECT_EQ(again.text.data(), first_bytes); // served from the cache, not rebuilt
    EXPECT_EQ(again.text, first.text);

    // Copied into a string at once, since the next call composes a different text and the bytes
    // seen through this result may not survive that.
    const std::string changed_duty(persona_system_prompt(cache, prompt, {}, "Duty B").text);
    EXPECT_NE(changed_duty.find("Duty B"), std::string::npos);
    // Going from some duties to none is a change of input as well; the header has to vanish along
    // with the text.
    const std::string no_duty(persona_system_prompt(cache, prompt, {}, std::nullopt).text);
    EXPECT_EQ(no_duty.find(DUTIES_HEADER), std::string::npos);
    const std::string changed_base(persona_system_prompt(cache, "Other base.", {}, std::nullopt).text);
    EXPECT_TRUE(changed_base.starts_with("Other base.\n\n"));
}

TEST(PersonaPrompt, ShortCompositionIsCachedUntilTheDutiesOrPromptChange)
{
    // Unlike the full composition, this one takes no cache argument. The same record goes into
    // each call, so an edit of its text has to be noticed from one call to the next.
    DutiesRecord duties{.text = "Duty A."};
    const std::string prompt = "Base.";
    const ComposedPrompt first = persona_system_prompt_short(duties, prompt, {}, "anthropic");
    const char* first_bytes = first.text.data();
    EXPECT_EQ(persona_system_prompt_short(duties, prompt, {}, "anthropic").text.data(), first_bytes);

    // Duties edited in place, even to the same length, are not served from the old text.
    duties.text = "Duty B.";
    // "Duty A." and "Duty B." are both 7 bytes long, and the string may keep its buffer on
    // assignment, so neither length nor address gives the change away; the contents have to count.
    EXPECT_EQ(persona_system_prompt_short(duties, prompt, {}, "anthropic").text,
              "Base.\n\n" + std::string(DUTIES_HEADER) + "Duty B.");
    duties.text = "Duty B, longer.";
    EXPECT_EQ(persona_system_prompt_short(duties, prompt, {}, "anthropic").text,
              "Base.\n\n" + std::string(DUTIES_HEADER) + "Duty B, longer.");
    // Duties that merely end like the old ones still rebuild.
    duties.text = "longer.";
    EXPECT_EQ(persona_system_prompt_short(duties, prompt, {}, "anthropic").text,
              "Base.\n\n" + std::string(DUTIES_HEADER) + "longer.");
    // Now the duties stay as they are and only the prompt differs, which must also force a
    // rebuild.
    EXPECT_EQ(persona_system_prompt_short(duties, "Other.", {}, "anthropic").text,
              "Other.\n\n" + std::string(DUTIES_HEADER) + "longer.");
}

TEST(PersonaPrompt, SplitPositionMarksTheSessionSpecificTail)
{
    const std::string head = "Stable rules.";
    const std::string prompt = head + "\n\n# Skills\n\n- a (b)";
    PersonaCache cache;
    const ComposedPrompt full = persona_system_prompt(cache, prompt, {}, std::nullopt);
    // The split is 13, the size of "Stable rules.". It falls before the blank line that leads to
    // "# Skills", so that section and the contract appended behind it both lie in the tail.
    EXPECT_EQ(full.split, head.size());

    DutiesRecord duties{.text = "Be brief."};
    const ComposedPrompt openai = persona_system_prompt_short(duties, prompt, {}, "openai");
    EXPECT_EQ(openai.text, prompt + "\n\n" + std::string(DUTIES_HEADER) + "Be brief.");
    EXPECT_EQ(openai.split, head.size());
    // Same record and same prompt, but for this provider the split is the end of the text instead
    // of 13. A split remembered from the openai call must not be served here.
    const ComposedPrompt other = persona_system_prompt_short(duties, prompt, {}, "anthropic");
    EXPECT_EQ(other.split, other.text.size());

    // Without a volatile section the head is the whole base.
    PersonaCache plain;
    // The execution contract is appended after "abc", yet the split stays at 3: what the
    // composition adds does not count towards the head.
    EXPECT_EQ(persona_system_prompt(plain, "abc", {}, std::nullopt).split, 3u);
}

TEST(PersonaPrompt, ShortCompositionKeepsTheInstructionLast)
{
    const std::string prompt = "Base." + std::string(FOLLOW_UPS_INSTRUCTION);
    DutiesRecord duties{.text = "Duty."};
    const ComposedPrompt composed = persona_system_prompt_short(duties, prompt, WITH_FOLLOW_UPS, "anthropic");
    // The short form carries the duties but no execution contract.
    EXPECT_EQ(composed.text, "Base.\n\n" + std::string(DUTIES_HEADER) + "Duty." + std::string(FOLLOW_UPS_INSTRUCTION));
    DutiesRecord empty_base{.text = "Duty."};
    EXPECT_EQ(persona_system_prompt_short(empty_base, "", {}, "x").text, std::string(DUTIES_HEADER) + "Duty.");
}

TEST(PersonaPrompt, DutiesGoInBeforeTheClosingFollowUpsInstructionOnlyWhileItsPartIsOn)
{
    const std::string header(DUTIES_HEADER);
    const std::string follow_ups(FOLLOW_UPS_INSTRUCTION);
    struct Case {
        std::string instructions;
        PromptSections sections;
        std::string expected;
    };
    // Two things must hold for the block to go in before the instruction: its section is listed,
    // and the instruction ends the text. If either fails, the block is appended at the very end.
    const Case cases[] = {
        {"Base." + follow_ups, WITH_FOLLOW_UPS, "Base.\n\n" + header + "Duty." + follow_ups},
        // The part is off: the text is the instructions' own, and the block goes at the very end.
        {"Base." + follow_ups, {}, "Base." + follow_ups + "\n\n" + header + "Duty."},
        // The instruction is not the last thing: the block goes at the end.
        {"Base." + follow_ups + " more", WITH_FOLLOW_UPS, "Base." + follow_ups + " more\n\n" + header + "Duty."},
        {"", {}, header + "Duty."},
        {follow_ups, WITH_FOLLOW_UPS, header + "Duty." + follow_ups},
    };
    for (const Case& c : cases)
        EXPECT_EQ(duties_insert_into_instructions("Duty.", c.instructions, c.sections), c.expected) << c.instructions;
    // The cut takes out the copy in the middle as well as the closing one, and it needs no
    // sections to do so.
    EXPECT_EQ(follow_ups_instruction_cut("Base." + follow_ups + " and" + follow_ups), "Base. and");
}

TEST(PersonaPrompt, FollowUpsInstructionIsAppendedOnceAndTakenOffByItsSection)
{
    std::string prompt = "Base.";
    PromptSections sections = {{"skills", 10}};
    follow_ups_instruction_append(prompt, sections);
    // The second call finds the part already there and changes neither the text nor the sections.
    follow_ups_instruction_append(prompt, sections);
    EXPECT_EQ(prompt, "Base." + std::string(FOLLOW_UPS_INSTRUCTION));
    EXPECT_EQ(sections, (PromptSections{{"skills", 10}, {"follow-ups", 219}}));

    // Removal undoes the append in both places. Text and sections have to change together, since
    // the section is what marks the closing text as the instruction.
    follow_ups_instruction_remove(prompt, sections);
    EXPECT_EQ(prompt, "Base.");
    EXPECT_EQ(sections, (PromptSections{{"skills", 10}}));

    // Without the section the text is left where it is.
    std::string kept = "Base." + std::string(FOLLOW_UPS_INSTRUCTION);
    PromptSections none;
    follow_ups_instruction_remove(kept, none);
    EXPECT_EQ(kept, "Base." + std::string(FOLLOW_UPS_INSTRUCTION));
}

} // namespace
} // namespace quarnel::agent
