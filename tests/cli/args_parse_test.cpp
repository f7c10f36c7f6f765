// The command-line parser: what each command line becomes.
#include "cli/args.h"

#include <functional>
#include <ostream>
#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

using Args = std::vector<std::string>;

void print_optional(std::ostream* os, const char* name, const auto& value)
{
    if (value)
        *os << " " << name << "=[" << *value << "]";
}

} // namespace

// Failures show the fields that differ instead of the record's bytes.
void PrintTo(const Invocation& r, std::ostream* os)
{
    *os << "kind=" << int(r.kind) << " prompt=[" << r.prompt << "] attachments=" << r.attachments.size()
        << " effort=" << int(r.effort.kind) << ":" << r.effort.word << " permission="
        << (r.permission ? int(*r.permission) : 3) << " flags=" << r.json << r.startup_trace << r.continue_last
        << r.no_session << r.verbose << r.inline_ << r.questions << r.setup << r.goal_audit
        << " format=" << int(r.export_format);
    print_optional(os, "model", r.model);
    print_optional(os, "provider", r.provider);
    print_optional(os, "url", r.url);
    print_optional(os, "resume", r.resume);
    print_optional(os, "export", r.export_);
    print_optional(os, "agent", r.agent);
    print_optional(os, "goal", r.goal);
    print_optional(os, "max_steps", r.max_steps);
    print_optional(os, "goal_turns", r.goal_turns);
    print_optional(os, "replay", r.replay);
}

namespace {

Invocation parse_ok(const Args& args)
{
    Result<Invocation> result = cli_parse_args(args);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : Invocation{};
}

struct GoodCase {
    Args args;
    std::function<void(Invocation&)> expect; // applied to the defaults
};

TEST(ArgsParse, CommandLinesBecomeTheseRecords)
{
    using K = InvocationKind;
    using core::PermissionMode;
    const GoodCase cases[] = {
        {{}, [](Invocation&) {}},
        {{"-p", "-p", "-p"}, [](Invocation& r) { r.kind = K::Print; }},
        {{"--yolo", "--permission", "ask"}, [](Invocation& r) { r.permission = PermissionMode::Ask; }},
        {{"--permission", "ask", "--yolo"}, [](Invocation& r) { r.permission = PermissionMode::Yolo; }},
        {{"--permission", " auto\n"}, [](Invocation& r) { r.permission = PermissionMode::Auto; }},
        {{"--no-yolo"}, [](Invocation& r) { r.permission = PermissionMode::Auto; }},
        {{"--max-steps", "0"}, [](Invocation&) {}},
        {{"--max-steps", "+7"}, [](Invocation& r) { r.max_steps = 7; }},
        {{"--max-steps=4294967295"}, [](Invocation& r) { r.max_steps = 4294967295u; }},
        {{"--max-steps", "5", "--max-steps", "0"}, [](Invocation&) {}},
        {{"--task-outline", "--json"}, [](Invocation&) {}},
        {{"fix", "the", "build"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "fix the build"; }},
        {{"fix", "", "it"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "fix  it"; }},
        {{"-"}, [](Invocation& r) { r.kind = K::Print; }},
        {{"--rpc", "-"}, [](Invocation& r) { r.kind = K::Print; }},
        {{"-", "x"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "- x"; }},
        {{"setup"}, [](Invocation& r) { r.setup = true; }},
        {{"--", "setup"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "setup"; }},
        {{"--export", "s1", "setup"}, [](Invocation& r) { r.kind = K::Export, r.export_ = "s1", r.prompt = "setup"; }},
        {{"setup", "now"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "setup now"; }},
        {{"--rpc", "hello"}, [](Invocation& r) { r.kind = K::Rpc, r.prompt = "hello"; }},
        {{"-p", "memory"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "memory"; }},
        {{"-p", "--", "-v", "--model"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "-v --model"; }},
        {{"--=x", "-p"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "-p"; }},
        {{"--resume"}, [](Invocation& r) { r.resume = ""; }},
        {{"--resume", "-c"}, [](Invocation& r) { r.resume = "", r.continue_last = true; }},
        {{"--resume", ""}, [](Invocation& r) { r.resume = ""; }},
        {{"--resume", "abc", "-p"}, [](Invocation& r) { r.resume = "abc", r.kind = K::Print; }},
        {{"--resume=", "-c"}, [](Invocation& r) { r.resume = "", r.continue_last = true; }},
        {{"--model=x", "--model", "y"}, [](Invocation& r) { r.model = "y"; }},
        {{"--model", "-p"}, [](Invocation& r) { r.model = "-p"; }},
        {{"--model", " gpt-6@openai/work "}, [](Invocation& r) { r.model = " gpt-6@openai/work "; }},
        {{"--model", "@clef"}, [](Invocation& r) { r.model = "@clef"; }},
        {{"--provider", "clef"}, [](Invocation& r) { r.provider = "clef"; }},
        {{"--provider", "cursor-cli/work"}, [](Invocation& r) { r.provider = "cursor-cli/work"; }},
        {{"--url", "--"}, [](Invocation& r) { r.url = "--"; }},
        {{"--json=yes"}, [](Invocation& r) { r.json = true, r.kind = K::Print; }},
        {{"--rpc", "-p"}, [](Invocation& r) { r.kind = K::Print; }},
        {{"-p", "--rpc"}, [](Invocation& r) { r.kind = K::Rpc; }},
        {{"--json", "--rpc"}, [](Invocation& r) { r.json = true, r.kind = K::Rpc; }},
        {{"-h=x"}, [](Invocation& r) { r.kind = K::Help; }},
        {{"--help", "--version"}, [](Invocation& r) { r.kind = K::Version; }},
        {{"-c", "-v", "--no-session", "--startup-trace", "-V"},
         [](Invocation& r) { r.continue_last = r.verbose = r.no_session = r.startup_trace = true, r.kind = K::Version; }},
        {{"--continue", "--verbose"}, [](Invocation& r) { r.continue_last = r.verbose = true; }},
        {{"--md", "--html"}, [](Invocation& r) { r.export_format = ExportFormat::Html; }},
        {{"--html", "--markdown"}, [](Invocation&) {}},
        {{"--inline"}, [](Invocation& r) { r.inline_ = true; }},
        {{"--inline", "--fullscreen"}, [](Invocation&) {}},
        {{"--export"}, [](Invocation& r) { r.kind = K::Export; }},
        {{"--export", "abc", "--html"},
         [](Invocation& r) { r.kind = K::Export, r.export_ = "abc", r.export_format = ExportFormat::Html; }},
        {{"--export", "-p"}, [](Invocation& r) { r.kind = K::Print; }},
        {{"--export=a", "--export"}, [](Invocation& r) { r.kind = K::Export; }},
        {{"--rpc", "--questions"}, [](Invocation& r) { r.kind = K::Rpc, r.questions = true; }},
        {{"--goal", "tests pass", "--check", "make test", "--final-check", "make all", "--goal-turns", " 3 ",
          "--goal-minutes", "+10", "--audit"},
         [](Invocation& r) {
             r.kind = K::Print, r.goal = "tests pass", r.goal_check = "make test", r.goal_final_check = "make all";
             r.goal_turns = 3, r.goal_minutes = 10, r.goal_audit = true;
         }},
        {{"--rpc", "--goal", "x"}, [](Invocation& r) { r.kind = K::Rpc, r.goal = "x"; }},
        {{"-a", "a.png", "--attach=b.pdf", "-p", "q"},
         [](Invocation& r) { r.attachments = {"a.png", "b.pdf"}, r.kind = K::Print, r.prompt = "q"; }},
        {{"-a=", "-p", "q"}, [](Invocation& r) { r.attachments = {""}, r.kind = K::Print, r.prompt = "q"; }},
        {{"-p", "-a", "-", "what is it"},
         [](Invocation& r) { r.attachments = {"-"}, r.kind = K::Print, r.prompt = "what is it"; }},
        {{"--effort", "default"}, [](Invocation& r) { r.effort.kind = EffortChoice::Kind::Default; }},
        {{"--effort", "xhigh"}, [](Invocation& r) { r.effort = EffortChoice::named("xhigh"); }},
        {{"--effort", "think-2"}, [](Invocation& r) { r.effort = EffortChoice::named("think-2"); }},
        {{"--effort", "[max]"}, [](Invocation& r) { r.effort = EffortChoice::named("[max]"); }},
        {{"--effort", std::string(256, 'a')}, [](Invocation& r) { r.effort = EffortChoice::named(std::string(256, 'a')); }},
        {{"--agent", "dream", "--dream-journal", "j.jsonl", "-p", "x"},
         [](Invocation& r) { r.agent = "dream", r.dream_journal = "j.jsonl", r.kind = K::Print, r.prompt = "x"; }},
        {{"-p", "x", "--swarm-journal", "s.jsonl"},
         [](Invocation& r) { r.kind = K::Print, r.prompt = "x", r.swarm_journal = "s.jsonl"; }},
        {{"--replay", "r.json", "--replay=s.json"}, [](Invocation& r) { r.replay = "s.json"; }},
        // Arguments that are not UTF-8: text is repaired, paths are kept as given.
        {{"-p", "a\xff"}, [](Invocation& r) { r.kind = K::Print, r.prompt = "a\uFFFD"; }},
        {{"-p", "-a", "b\xff.png", "q"},
         [](Invocation& r) { r.kind = K::Print, r.attachments = {"b\xff.png"}, r.prompt = "q"; }},
    };
    for (const GoodCase& c : cases) {
        Invocation expected;
        c.expect(expected);
        std::string line;
        for (const std::string& a : c.args)
            line.append("[").append(a).append("]");
        EXPECT_EQ(parse_ok(c.args), expected) << line;
    }
}

TEST(ArgsParse, SubcommandWordTakesEverythingAfterItUnparsed)
{
    const std::pair<std::string_view, InvocationKind> words[] = {
        {"plugin", InvocationKind::Plugin},    {"memory", InvocationKind::Memory},
        {"doctor", InvocationKind::Doctor},    {"tokens", InvocationKind::Tokens},
        {"self-install", InvocationKind::SelfInstall}, {"cleanup", InvocationKind::Cleanup},
        {"linear", InvocationKind::Linear},    {"composites", InvocationKind::Composites},
        {"rsi", InvocationKind::Rsi},          {"peers", InvocationKind::Peers},
        {"lean", InvocationKind::Lean},        {"image", InvocationKind::Image},
        {"update", InvocationKind::Update},    {"usage", InvocationKind::Usage},
    };
    for (const auto& [word, kind] : words) {
        EXPECT_EQ(subcommand_from_word(word), kind);
        const Invocation r = parse_ok({std::string(word), "--json", "list", "--bogus", "", "-", "x\xff"});
        Invocation expected;
        expected.kind = kind;
        *expected.subcommand_args(kind) = {"--json", "list", "--bogus", "", "-", "x\uFFFD"};
        EXPECT_EQ(r, expected) << word;
    }
    // Only the exact word, and only first.
    for (std::string_view word : {"Memory", "memory ", "setup", "login", "self_install", ""})
        EXPECT_EQ(subcommand_from_word(word), std::nullopt) << word;
    EXPECT_EQ(parse_ok({"--verbose", "memory"}).kind, InvocationKind::Print);
}

TEST(ArgsParse, TaskArgumentListParsesLikeTheProcessArguments)
{
    const Args args = {"--json", "--agent", "explore", "--max-steps", "12", "-a", "x.png", "look at this"};
    const Result<Invocation> from_task = cli_parse_args_for_task(args);
    ASSERT_TRUE(from_task.has_value());
    EXPECT_EQ(*from_task, parse_ok(args));
    EXPECT_EQ(from_task->agent, "explore");
    EXPECT_EQ(from_task->max_steps, 12u);
}

TEST(ArgsParse, MainArgumentsSkipTheProgramPath)
{
    char prog[] = "quarnel", a[] = "-p", b[] = "hi";
    char* argv[] = {prog, a, b, nullptr};
    EXPECT_EQ(os_args_from_main(3, argv), (std::vector<OsText>{"-p", "hi"}));
}

TEST(ArgsParse, AccountCommandWordsGoToTheAccountParse)
{
    const Invocation r = parse_ok({"auth", "use", "openai/work"});
    Invocation expected;
    expected.kind = InvocationKind::Account;
    expected.account.verb = AccountVerb::AuthUse;
    expected.account.account = "openai/work";
    EXPECT_EQ(r, expected);
}

} // namespace
} // namespace quarnel::cli
