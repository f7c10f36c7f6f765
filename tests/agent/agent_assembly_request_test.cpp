// Request assembly: the prompt-cache clock, the prefix fingerprint, foreign thinking, the output
// limit and its lowering, context management, the Gemini Interactions continuation and the
// project-context reload.
#include "agent/instruction_files.h"
#include "agent/request_assembly.h"

#include "state/hash/fnv.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RequestAssembly, PromptCacheIsWarmWithinItsLifetimeOnly)
{
    const auto now = std::chrono::system_clock::time_point(1000000s);
    PromptCacheClock clock{.last_request_at = now - 200s};
    EXPECT_TRUE(prompt_cache_warm(clock, 300s, now));
    clock.carried_cache_age = 100s;
    EXPECT_TRUE(prompt_cache_warm(clock, 300s, now)); // exactly the lifetime
    clock.carried_cache_age = 100s + 1ns;
    EXPECT_FALSE(prompt_cache_warm(clock, 300s, now));
    EXPECT_TRUE(prompt_cache_warm({.last_request_at = now + 50s}, 300s, now)); // the clock went back
    EXPECT_FALSE(prompt_cache_warm({}, 300s, now));
    EXPECT_FALSE(prompt_cache_warm({.last_request_at = now, .prefix_changed = true}, 300s, now));
    EXPECT_FALSE(prompt_cache_warm({.last_request_at = now, .history_rewritten_b = true}, 300s, now));
}

TEST(RequestAssembly, PrefixFingerprintCoversPromptAndEveryToolField)
{
    const std::vector<ai::OfferedToolRow> tools = {{"read", "Read a file.", "{}"}};
    std::string bytes;
    auto u64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto text = [&](std::string_view t) {
        u64(t.size());
        bytes += t;
    };
    text("sys");
    u64(8);
    u64(1);
    text("read");
    text("Read a file.");
    text("{}");
    EXPECT_EQ(request_prefix_fingerprint("sys", tools), state::fnv1a_64(bytes));
    // Moving a byte between fields changes it.
    const std::vector<ai::OfferedToolRow> moved = {{"rea", "dRead a file.", "{}"}};
    EXPECT_NE(request_prefix_fingerprint("sys", moved), request_prefix_fingerprint("sys", tools));
}

TEST(RequestAssembly, ForeignThinkingIsFoundBelowEachBound)
{
    auto thinking = [](const char* provider) {
        return ai::ChatMessage{ai::Role::Assistant, {ai::ThinkingBlock{"t", "", provider}}};
    };
    const ai::ChatMessage text{ai::Role::User, {ai::TextBlock{"hi"}}};
    const std::vector<ai::ChatMessage> history = {text, thinking("openai"), text, thinking("anthropic"), thinking("google")};
    EXPECT_EQ(history_foreign_thinking_flags(history, "anthropic", 4, 5), (ForeignThinkingScan{true, 1, true, 4}));
    EXPECT_EQ(history_foreign_thinking_flags(history, "anthropic", 2, 2), (ForeignThinkingScan{true, 1, false, 1}));
    EXPECT_EQ(history_foreign_thinking_flags(history, "anthropic", 0, 9), (ForeignThinkingScan{false, 0, true, 4}));
    EXPECT_EQ(history_foreign_thinking_flags(history, "anthropic", 1, 0), (ForeignThinkingScan{}));
}

TEST(RequestAssembly, OutputLimitIsCappedAndLoweredByTheCatalog)
{
    struct Case {
        const char* what;
        OutputLimitInputs in;
        std::optional<uint32_t> lowered;
        OutputLimitDecision expected;
    };
    const Case cases[] = {
        {"default above the cap is lowered to it", {.catalog_cap = 32000, .model_name = "m", .default_output_limit = 64000},
         std::nullopt, {32000, 32000}},
        {"a tiny cap lowers to 1024 once", {.catalog_cap = 100, .model_name = "m", .default_output_limit = 64000},
         std::nullopt, {1024, 1024}},
        {"an earlier lowering holds", {.catalog_cap = 100, .model_name = "m", .default_output_limit = 64000}, 1024,
         {1024, std::nullopt}},
        {"configured within the cap", {.with_learned_cap = 8000, .catalog_cap = 32000, .model_name = "m",
                                       .default_output_limit = 64000}, std::nullopt, {8000, std::nullopt}},
        {"configured above the cap", {.with_learned_cap = 50000, .catalog_cap = 32000, .model_name = "m",
                                      .default_output_limit = 64000}, std::nullopt, {32000, std::nullopt}},
        {"argon keeps its configured limit", {.with_learned_cap = 50000, .catalog_cap = 32000,
                                              .model_name = "g/gemini-4-argon-x", .default_output_limit = 64000},
         std::nullopt, {50000, std::nullopt}},
        {"a 13-byte name part is capped", {.with_learned_cap = 50000, .catalog_cap = 32000,
                                           .model_name = "g/gemini-4-arg", .default_output_limit = 64000},
         std::nullopt, {32000, std::nullopt}},
        {"the cap set aside", {.with_learned_cap = 50000, .catalog_cap = 32000, .catalog_cap_set_aside = true,
                               .model_name = "m", .default_output_limit = 64000}, std::nullopt, {50000, std::nullopt}},
        {"controls carry their own limit", {.catalog_cap = 32000, .model_name = "m", .default_output_limit = 64000,
                                            .controls_limit = uint64_t(1) << 40, .controls_present = true},
         std::nullopt, {UINT32_MAX, std::nullopt}},
        {"no catalog, no configuration", {.model_name = "m", .default_output_limit = 64000}, std::nullopt,
         {64000, std::nullopt}},
    };
    for (const Case& c : cases) {
        const OutputLimitDecision got = request_output_limit_decide(c.in, c.lowered);
        EXPECT_EQ(got.limit, c.expected.limit) << c.what;
        EXPECT_EQ(got.lowered_cap, c.expected.lowered_cap) << c.what;
    }
}

TEST(RequestAssembly, ContextManagementNeedsAnAnthropicTurnAndAThreshold)
{
    const std::vector<ai::OfferedToolRow> with_task = {{"read", "", ""}, {"task", "", ""}};
    const auto clearing = context_management_values(true, 100000, with_task);
    ASSERT_TRUE(clearing);
    EXPECT_EQ(clearing->trigger_input_tokens, 100000u);
    EXPECT_EQ(clearing->clear_at_least_input_tokens, 25000u);
    EXPECT_EQ(clearing->exclude_tools, (std::vector<std::string>{"task"}));
    EXPECT_TRUE(context_management_values(true, 10, {})->exclude_tools.empty());
    EXPECT_FALSE(context_management_values(true, 0, with_task));
    EXPECT_FALSE(context_management_values(false, 100000, with_task));

    EXPECT_TRUE(turn_provider_is_anthropic_native(false, "anthropic/work", false));
    EXPECT_FALSE(turn_provider_is_anthropic_native(false, "claude-code/me", true));
    EXPECT_FALSE(turn_provider_is_anthropic_native(true, "anthropic", true));
    EXPECT_TRUE(turn_provider_is_anthropic_native(false, "bedrock/x", true));
    EXPECT_FALSE(turn_provider_is_anthropic_native(false, "bedrock/x", false));
}

TEST(RequestAssembly, InstructionKeyComesFromTheProviderKeyFunction)
{
    const auto mapped = [](std::string_view provider) -> std::optional<std::string> {
        if (provider == "codex")
            return std::string("openai");
        return std::nullopt;
    };
    EXPECT_EQ(provider_instruction_key("codex/me", mapped), "openai");
    EXPECT_EQ(provider_instruction_key("anthropic/me", mapped), "anthropic");
    EXPECT_EQ(provider_instruction_key("plain", nullptr), "plain");
}

TEST(RequestAssembly, InteractionsContinueOnlyOverIdenticalInputBytes)
{
    std::vector<ai::ChatMessage> history = {{ai::Role::User, {ai::TextBlock{"first"}}},
                                            {ai::Role::Assistant, {ai::TextBlock{"answer"}}},
                                            {ai::Role::User, {ai::TextBlock{"second"}}}};
    json::JsonWriter w;
    ai::gemini_interactions_input_write(w, std::span(history).first(2), 0);
    PreviousInteraction previous{.interaction_id = "int-1", .covered_input = w.buffer, .covered_messages = 2};
    const auto continued = interactions_continuation(previous, history);
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->id, "int-1");
    EXPECT_EQ(continued->message_count, 2u);

    history[0] = {ai::Role::User, {ai::TextBlock{"first, edited"}}};
    EXPECT_FALSE(interactions_continuation(previous, history));
    previous.covered_messages = 4; // more than the history holds
    EXPECT_FALSE(interactions_continuation(previous, history));
    PreviousInteraction no_id{.covered_messages = 0};
    EXPECT_FALSE(interactions_continuation(no_id, history));
}

void write_file_assembly(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(RequestAssembly, ReloadInsertsInstructionsAndSkillsAndKeepsTheFollowUpsInstructionLast)
{
    quarnel::test::TempDir tmp;
    fs::create_directories(tmp / "repo/.git");
    write_file_assembly(tmp / "repo/AGENTS.md", "rules");
    write_file_assembly(tmp / "repo/.quarnel/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\n");

    std::string prompt = "HEAD TAIL";
    PromptSections sections = {{"the project's rules", 0}, {"skills", 0}};
    follow_ups_instruction_append(prompt, sections);
    InstructionSources sources;
    sources.announced = SystemPromptSource{};
    SkillSet skills;
    std::optional<InsertedSpan> inserted;
    std::optional<std::string> env;
    const std::function<std::string(const fs::path&, int64_t)> env_builder = [](const fs::path&, int64_t now) {
        return "<env>\nnow: " + std::to_string(now) + "\n</env>";
    };
    AgentToolState tools;
    bool tools_ran = false;

    ProjectContextReload reload{.working_dir = tmp / "repo",
                                .skill_roots = {tmp / "repo/.quarnel/skills"},
                                .insertion_offset = 5};
    project_context_reload_apply(reload,
                                 {prompt, sections, sources, skills, inserted, env, env_builder, true},
                                 "anthropic", tools, 77, [&] { tools_ran = true; });

    const std::string rules = "# " + (tmp / "repo/AGENTS.md").string() + "\n\nrules";
    const std::string skill_lines = "# Skills\n\nRead a skill's file if it suits the task. A path inside the file is "
                                    "relative to the file's own directory.\n\n- lint — Lints (.quarnel/skills/lint/SKILL.md)";
    EXPECT_EQ(prompt, "HEAD \n\n" + rules + "\n\n" + skill_lines + "TAIL\n\n<env>\nnow: 77\n</env>"
                          + std::string(FOLLOW_UPS_INSTRUCTION));
    EXPECT_EQ(inserted, (InsertedSpan{7, rules.size()}));
    EXPECT_EQ(sections[0].bytes, rules.size());
    EXPECT_EQ(sections[1].bytes, skill_lines.size() + 2);
    EXPECT_TRUE(tools_ran);
    EXPECT_EQ(tools.code_index_decision, CodeIndexDecision::Ask);
    ASSERT_TRUE(sources.fingerprints);
    EXPECT_EQ(sources.fingerprints->size(), 1u);
    ASSERT_EQ(sources.notices.size(), 1u);
    EXPECT_EQ(sources.notices[0], "system prompt: built-in + AGENTS.md");
}

// Past the end the instructions are appended, and whatever is inserted stands after a blank line:
// the instructions' headings and the skills heading are found only there. A blank line already in
// place is not doubled.
TEST(RequestAssembly, ReloadPastTheEndAppendsTheInstructions)
{
    quarnel::test::TempDir tmp;
    write_file_assembly(tmp / "rules/AGENTS.md", "x");
    write_file_assembly(tmp / "skills-only/.quarnel/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\n");
    const std::string rules = "# " + (tmp / "rules/AGENTS.md").string() + "\n\nx";
    const std::string skill_lines = "\n\n# Skills\n\nRead a skill's file if it suits the task. A path inside the file "
                                    "is relative to the file's own directory.\n\n- lint — Lints (.quarnel/skills/lint/SKILL.md)";
    struct Case {
        std::string dir;
        std::string prompt;
        size_t offset;
        std::string expected;
        std::optional<InsertedSpan> inserted;
    };
    const Case cases[] = {
        {"rules", "base", 999, "base\n\n" + rules, InsertedSpan{6, rules.size()}},
        {"rules", "base\n\n", 999, "base\n\n" + rules, InsertedSpan{6, rules.size()}},
        {"rules", "", 0, rules, InsertedSpan{0, rules.size()}},
        {"skills-only", "base", 999, "base" + skill_lines, InsertedSpan{4, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + " in " + c.prompt);
        std::string prompt = c.prompt;
        PromptSections sections;
        InstructionSources sources;
        SkillSet skills;
        std::optional<InsertedSpan> inserted;
        std::optional<std::string> env;
        const std::function<std::string(const fs::path&, int64_t)> no_env;
        AgentToolState tools;
        ProjectContextReload reload{.working_dir = tmp / c.dir, .insertion_offset = c.offset};
        if (c.dir == "skills-only")
            reload.skill_roots = {tmp / c.dir / ".quarnel/skills"};
        project_context_reload_apply(reload, {prompt, sections, sources, skills, inserted, env, no_env, false}, "k",
                                     tools, 0, nullptr);
        EXPECT_EQ(prompt, c.expected);
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_TRUE(sources.notices.empty()); // nothing announced before the first description
    }
}

} // namespace
} // namespace quarnel::agent
