// The command-line parser: what each command line becomes.
#include "cli/args.h"

#include <functional>
#include <ostream>
#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

using Args = std::vector<std::string>;

// Prints a field just when it is set, so a bare --resume, which sets an empty name, shows as
// `resume=[]`, while a command line without the flag shows nothing. The untyped parameter lets
// text and numbers share this helper.
void print_optional(std::ostream* os, const char* name, const auto& value)
{
    if (value)
        *os << " " << name << "=[" << *value << "]";
}

} // namespace

// Failures show the fields that differ instead of the record's bytes.
void PrintTo(const session::Invocation& r, std::ostream* os)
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

// Returns the parsed record. On a refusal it records the parser's message as a failure and returns
// a default record, so the caller can go on comparing without reading an absent value.
session::Invocation parse_ok(const Args& args)
{
    Result<session::Invocation> result = cli_parse_args(args);
    // error() may be read just on a refusal, hence the condition inside the message.
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message());
    return result ? *result : session::Invocation{};
}

// The expected record is written as changes to a default one. A case names what its flags set, and
// the comparison also catches a field that changed without being named. An empty function
// therefore means that the command line leaves the defaults, as `--inline --fullscreen` does.
struct GoodCase {
    Args args;
    std::function<void(session::Invocation&)> expect; // applied to the defaults
};

// Plain words are joined by single spaces, empty ones included, so `fix "" it` becomes "fix  it"
// with two spaces. A prompt turns the default mode into Print but leaves Rpc and Export as they
// are. A lone `-` gives Print with an empty prompt, even after --rpc; followed by more words it is
// ordinary text. `--` ends the flags, and so does `--=x`: a later -p is then part of the prompt.
TEST(ArgsParse, CommandLinesBecomeTheseRecords)
{
    using K = session::InvocationKind;
    using state::PermissionMode;
    // The last flag wins: `--rpc -p` ends as Print, `-p --rpc` as Rpc, and `--max-steps 5
    // --max-steps 0` as 0. A flag that must have a value takes the next argument even when it
    // looks like a flag, so `--model -p` sets the model to "-p". For --resume and --export the
    // value is optional, so a following flag is left alone: `--export -p` is Print, not an export
    // of a session named "-p". --model and --provider keep their text as typed, with the spaces
    // around it, although the check behind them ignores those spaces.
    const GoodCase cases[] = {
        {{}, [](session::Invocation&) {}},
        {{"-p", "-p", "-p"}, [](session::Invocation& r) { r.kind = K::Print; }},
        {{"--yolo", "--permission", "ask"}, [](session::Invocation& r) { r.permission = PermissionMode::Ask; }},
        {{"--permission", "ask", "--yolo"}, [](session::Invocation& r) { r.permission = PermissionMode::Yolo; }},
        {{"--permission", " auto\n"}, [](session::Invocation& r) { r.permission = PermissionMode::Auto; }},
        {{"--no-yolo"}, [](session::Invocation& r) { r.permission = PermissionMode::Auto; }},
        {{"--max-steps", "0"}, [](session::Invocation& r) { r.max_steps = 0; }},
        {{"--max-steps", "+7"}, [](session::Invocation& r) { r.max_steps = 7; }},
        {{"--max-steps=4294967295"}, [](session::Invocation& r) { r.max_steps = 4294967295u; }},
        {{"--max-steps", "5", "--max-steps", "0"}, [](session::Invocation& r) { r.max_steps = 0; }},
        {{"--task-outline", "--json"}, [](session::Invocation&) {}},
        {{"fix", "the", "build"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "fix the build"; }},
        {{"fix", "", "it"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "fix  it"; }},
        {{"-"}, [](session::Invocation& r) { r.kind = K::Print; }},
        {{"--rpc", "-"}, [](session::Invocation& r) { r.kind = K::Print; }},
        {{"-", "x"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "- x"; }},
        {{"setup"}, [](session::Invocation& r) { r.setup = true; }},
        {{"--", "setup"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "setup"; }},
        {{"--export", "s1", "setup"}, [](session::Invocation& r) { r.kind = K::Export, r.export_ = "s1", r.prompt = "setup"; }},
        {{"setup", "now"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "setup now"; }},
        {{"--rpc", "hello"}, [](session::Invocation& r) { r.kind = K::Rpc, r.prompt = "hello"; }},
        {{"-p", "memory"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "memory"; }},
        {{"-p", "--", "-v", "--model"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "-v --model"; }},
        {{"--=x", "-p"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "-p"; }},
        {{"--resume"}, [](session::Invocation& r) { r.resume = ""; }},
        {{"--resume", "-c"}, [](session::Invocation& r) { r.resume = "", r.continue_last = true; }},
        {{"--resume", ""}, [](session::Invocation& r) { r.resume = ""; }},
        {{"--resume", "abc", "-p"}, [](session::Invocation& r) { r.resume = "abc", r.kind = K::Print; }},
        {{"--resume=", "-c"}, [](session::Invocation& r) { r.resume = "", r.continue_last = true; }},
        {{"--model=x", "--model", "y"}, [](session::Invocation& r) { r.model = "y"; }},
        {{"--model", "-p"}, [](session::Invocation& r) { r.model = "-p"; }},
        {{"--model", " gpt-6@openai/work "}, [](session::Invocation& r) { r.model = " gpt-6@openai/work "; }},
        {{"--model", "@clef"}, [](session::Invocation& r) { r.model = "@clef"; }},
        {{"--provider", "clef"}, [](session::Invocation& r) { r.provider = "clef"; }},
        {{"--provider", "cursor-cli/work"}, [](session::Invocation& r) { r.provider = "cursor-cli/work"; }},
        {{"--url", "--"}, [](session::Invocation& r) { r.url = "--"; }},
        {{"--json=yes"}, [](session::Invocation& r) { r.json = true, r.kind = K::Print; }},
        {{"--rpc", "-p"}, [](session::Invocation& r) { r.kind = K::Print; }},
        {{"-p", "--rpc"}, [](session::Invocation& r) { r.kind = K::Rpc; }},
        {{"--json", "--rpc"}, [](session::Invocation& r) { r.json = true, r.kind = K::Rpc; }},
        {{"-h=x"}, [](session::Invocation& r) { r.kind = K::Help; }},
        {{"--help", "--version"}, [](session::Invocation& r) { r.kind = K::Version; }},
        {{"-c", "-v", "--no-session", "--startup-trace", "-V"},
         [](session::Invocation& r) { r.continue_last = r.verbose = r.no_session = r.startup_trace = true, r.kind = K::Version; }},
        {{"--continue", "--verbose"}, [](session::Invocation& r) { r.continue_last = r.verbose = true; }},
        {{"--md", "--html"}, [](session::Invocation& r) { r.export_format = session::ExportFormat::Html; }},
        {{"--html", "--markdown"}, [](session::Invocation&) {}},
        {{"--inline"}, [](session::Invocation& r) { r.inline_ = true; }},
        {{"--inline", "--fullscreen"}, [](session::Invocation&) {}},
        {{"--export"}, [](session::Invocation& r) { r.kind = K::Export; }},
        {{"--export", "abc", "--html"},
         [](session::Invocation& r) { r.kind = K::Export, r.export_ = "abc", r.export_format = session::ExportFormat::Html; }},
        {{"--export", "-p"}, [](session::Invocation& r) { r.kind = K::Print; }},
        {{"--export=a", "--export"}, [](session::Invocation& r) { r.kind = K::Export; }},
        {{"--rpc", "--questions"}, [](session::Invocation& r) { r.kind = K::Rpc, r.questions = true; }},
        {{"--goal", "tests pass", "--check", "make test", "--final-check", "make all", "--goal-turns", " 3 ",
          "--goal-minutes", "+10", "--audit"},
         [](session::Invocation& r) {
             // --goal alone is enough for Print, with no -p and an empty prompt. After --rpc the
             // mode stays Rpc, as the next case shows.
             r.kind = K::Print, r.goal = "tests pass", r.goal_check = "make test", r.goal_final_check = "make all";
             // " 3 " and "+10" are read as 3 and 10: the goal limits allow blanks around the
             // number and a plus sign. --max-steps takes the plus sign but refuses the blanks.
             r.goal_turns = 3, r.goal_minutes = 10, r.goal_audit = true;
         }},
        {{"--rpc", "--goal", "x"}, [](session::Invocation& r) { r.kind = K::Rpc, r.goal = "x"; }},
        {{"-a", "a.png", "--attach=b.pdf", "-p", "q"},
         [](session::Invocation& r) { r.attachments = {"a.png", "b.pdf"}, r.kind = K::Print, r.prompt = "q"; }},
        {{"-a=", "-p", "q"}, [](session::Invocation& r) { r.attachments = {""}, r.kind = K::Print, r.prompt = "q"; }},
        {{"-p", "-a", "-", "what is it"},
         [](session::Invocation& r) { r.attachments = {"-"}, r.kind = K::Print, r.prompt = "what is it"; }},
        {{"--effort", "default"}, [](session::Invocation& r) { r.effort.kind = session::EffortChoice::Kind::Default; }},
        {{"--effort", "xhigh"}, [](session::Invocation& r) { r.effort = session::EffortChoice::named("xhigh"); }},
        {{"--effort", "think-2"}, [](session::Invocation& r) { r.effort = session::EffortChoice::named("think-2"); }},
        {{"--effort", "[max]"}, [](session::Invocation& r) { r.effort = session::EffortChoice::named("[max]"); }},
        {{"--effort", std::string(256, 'a')}, [](session::Invocation& r) { r.effort = session::EffortChoice::named(std::string(256, 'a')); }},
        {{"--agent", "dream", "--dream-journal", "j.jsonl", "-p", "x"},
         [](session::Invocation& r) { r.agent = "dream", r.dream_journal = "j.jsonl", r.kind = K::Print, r.prompt = "x"; }},
        {{"-p", "x", "--swarm-journal", "s.jsonl"},
         [](session::Invocation& r) { r.kind = K::Print, r.prompt = "x", r.swarm_journal = "s.jsonl"; }},
        {{"--replay", "r.json", "--replay=s.json"}, [](session::Invocation& r) { r.replay = "s.json"; }},
        // Arguments that are not UTF-8: text is repaired, paths are kept as given.
        {{"-p", "a\xff"}, [](session::Invocation& r) { r.kind = K::Print, r.prompt = "a\uFFFD"; }},
        {{"-p", "-a", "b\xff.png", "q"},
         [](session::Invocation& r) { r.kind = K::Print, r.attachments = {"b\xff.png"}, r.prompt = "q"; }},
    };
    // A mismatch doesn't end the loop, so one run reports the whole table.
    for (const GoodCase& c : cases) {
        session::Invocation expected;
        // Must run on a fresh default record, otherwise the changes of one case would carry over
        // into the next.
        c.expect(expected);
        std::string line;
        for (const std::string& a : c.args)
            line.append("[").append(a).append("]");
        // Compares the whole records, with the bracketed command line to tell which case failed.
        EXPECT_EQ(parse_ok(c.args), expected) << line;
    }
}

// A subcommand reads its own arguments, so the general parser must hand them over as a list. If it
// parsed them first, `--json` would change the mode and `--bogus` would be refused before the
// subcommand saw it.
TEST(ArgsParse, SubcommandWordTakesEverythingAfterItUnparsed)
{
    // Each word is tested twice below: through the word lookup alone, and as the first argument of
    // a full command line.
    const std::pair<std::string_view, session::InvocationKind> words[] = {
        {"plugin", session::InvocationKind::Plugin},    {"memory", session::InvocationKind::Memory},
        {"doctor", session::InvocationKind::Doctor},    {"tokens", session::InvocationKind::Tokens},
        {"self-install", session::InvocationKind::SelfInstall}, {"cleanup", session::InvocationKind::Cleanup},
        {"linear", session::InvocationKind::Linear},    {"composites", session::InvocationKind::Composites},
        {"rsi", session::InvocationKind::Rsi},          {"peers", session::InvocationKind::Peers},
        {"lean", session::InvocationKind::Lean},        {"image", session::InvocationKind::Image},
        {"update", session::InvocationKind::Update},    {"usage", session::InvocationKind::Usage},
    };
    for (const auto& [word, kind] : words) {
        EXPECT_EQ(subcommand_from_word(word), kind);
        // These are arguments the general parser would otherwise act on: a known flag, an unknown
        // flag, an empty string, a lone `-` and a byte that isn't UTF-8. They must arrive in the
        // same order and number, with just the bad byte replaced by U+FFFD.
        const session::Invocation r = parse_ok({std::string(word), "--json", "list", "--bogus", "", "-", "x\xff"});
        session::Invocation expected;
        // The list for this kind is then filled through the pointer that subcommand_args returns.
        // It is dereferenced without a check, so a kind added to the table must have such a list.
        expected.kind = kind;
        *expected.subcommand_args(kind) = {"--json", "list", "--bogus", "", "-", "x\uFFFD"};
        EXPECT_EQ(r, expected) << word;
    }
    // Only the exact word, and only first.
    for (std::string_view word : {"Memory", "memory ", "setup", "login", "self_install", ""})
        EXPECT_EQ(subcommand_from_word(word), std::nullopt) << word;
    // Behind a flag the word is no longer first, so it is an ordinary prompt and the mode is
    // Print.
    EXPECT_EQ(parse_ok({"--verbose", "memory"}).kind, session::InvocationKind::Print);
}

// A task's argument list must follow the same rules as the process arguments, so that a flag means
// the same in both places.
TEST(ArgsParse, TaskArgumentListParsesLikeTheProcessArguments)
{
    const Args args = {"--json", "--agent", "explore", "--max-steps", "12", "-a", "x.png", "look at this"};
    const Result<session::Invocation> from_task = cli_parse_args_for_task(args);
    // Stops the test on a refusal, since the lines below dereference the result.
    ASSERT_TRUE(from_task.has_value());
    EXPECT_EQ(*from_task, parse_ok(args));
    // The comparison above shows just that the two parses agree. These two checks also pin the
    // values, so a mistake shared by both would show.
    EXPECT_EQ(from_task->agent, "explore");
    EXPECT_EQ(from_task->max_steps, 12u);
}

TEST(ArgsParse, MainArgumentsSkipTheProgramPath)
{
    // Arrays rather than pointers to literals: main receives a char**, and a string literal can't
    // be bound to a non-const char*.
    char prog[] = "quarnel", a[] = "-p", b[] = "hi";
    // Laid out as main receives it, with a null pointer at the end that the count of 3 leaves out.
    char* argv[] = {prog, a, b, nullptr};
    // The program name is dropped, so three entries give two arguments. The extra parentheses are
    // needed because the macro would otherwise split the braced list at its comma.
    EXPECT_EQ(os_args_from_main(3, argv), (std::vector<session::OsText>{"-p", "hi"}));
}

// Unlike the subcommands above, which keep a raw list, the account words are parsed at once into
// fields of the record.
TEST(ArgsParse, AccountCommandWordsGoToTheAccountParse)
{
    const session::Invocation r = parse_ok({"auth", "use", "openai/work"});
    session::Invocation expected;
    expected.kind = session::InvocationKind::Account;
    // `auth` and `use` together choose one verb. The address stays one string, with the provider
    // and alias not yet split.
    expected.account.verb = session::AccountVerb::AuthUse;
    expected.account.account = "openai/work";
    EXPECT_EQ(r, expected);
}

} // namespace
} // namespace quarnel::cli
