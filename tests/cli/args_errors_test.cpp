// The command line's error texts, exactly, in English and in Russian.
#include "cli/args.h"
#include "state/lang/lang.h"

#include <gtest/gtest.h>

namespace quarnel::cli {
namespace {

using Args = std::vector<std::string>;

constexpr std::string_view PROVIDER_NAMES =
    "deepseek, perplexity, anthropic, claude-code, openai, codex, google, agent-platform, gemini-interactions, "
    "openrouter, xai, qwen, kimi, cerebras, opengateway, orcarouter, inco, lithosai, abliteration, silkcompute, "
    "subq, xiaomi, xiaomi-sgp, xiaomi-ams, xiaomi-cn, zai, alibaba, alibaba-plan, cloudflare, typesafe, devin, "
    "windsurf, cursor, mistral, moonshot, moonshot-cn, meta, muse, antigravity, agy-cli, infron, nous, ultramarine, "
    "custom";

// One refused command line and its exact message in both languages. The arguments leave out the
// program path, as cli_parse_args expects them.
struct BadCase {
    Args args;
    std::string english;
    std::string russian; // the same as English where the message has no Russian twin
};

// Brackets around each argument keep empty and blank ones visible in a failure: {"-p", ""} prints
// as `[-p][]`.
std::string line_of(const Args& args)
{
    std::string line;
    for (const std::string& a : args)
        line.append("[").append(a).append("]");
    return line;
}

// Gives the message for the language set at the time of the call, so the language must be chosen
// first. A command line that parses yields "(parsed)", which matches no expected text and fails
// the caller's comparison without touching the error of a successful result.
std::string parse_error(const Args& args)
{
    const Result<session::Invocation> r = cli_parse_args(args);
    if (r)
        return "(parsed)";
    // EXPECT rather than ASSERT, because the ASSERT macros return void and can't be used in a
    // function that returns a string.
    EXPECT_EQ(r.error().kind(), ErrorKind::Invalid);
    return r.error().message();
}

// The interface language is shared state that outlives a test, so the fixture puts it back.
class ArgsErrors : public ::testing::Test {
protected:
    // expect_all ends with Russian set. Without this reset the next test would start in Russian,
    // and ModelNameWithSpacesIsRefusedByTheModelCheck, which looks for an English phrase, would
    // fail.
    void TearDown() override { state::set_ui_language(state::UiLanguage::English); }

    // Parses each command line twice, once per language. The checks don't stop at a mismatch, so
    // one run lists all the wrong texts, with the command line beside each.
    void expect_all(const std::vector<BadCase>& cases)
    {
        for (const BadCase& c : cases) {
            // Needed on each turn, not once before the loop: the case before this one left Russian
            // set.
            state::set_ui_language(state::UiLanguage::English);
            EXPECT_EQ(parse_error(c.args), c.english) << line_of(c.args);
            state::set_ui_language(state::UiLanguage::Russian);
            EXPECT_EQ(parse_error(c.args), c.russian) << line_of(c.args);
        }
    }
};

// Two kinds of refusal meet here: a single argument that can't be read, such as an unknown flag or
// a missing value, and a combination of flags that can be judged just when the whole command line
// is known.
TEST_F(ArgsErrors, GlobalOptionsAndEndChecks)
{
    // The prompt is judged blank after its words are joined, so `-p` with a space, a tab and the
    // wide space U+3000 gets this text too. So does a lone empty argument without -p.
    const std::string empty_en =
        "empty prompt: give the request as an argument, or `-p -` (or `-p` alone) to read it from stdin";
    const std::string empty_ru = "пустой запрос: передайте его аргументом или укажите `-p -` (или просто `-p`), "
                                 "чтобы прочитать его из stdin";
    // The word is refused when it is the whole request beside -p, --json or --rpc. After `--` it
    // is a plain prompt, and `setup now` is one as well; args_parse_test.cpp holds those cases.
    const std::string setup_en = "`quarnel setup` opens the setup guide in an interactive session: it does not go "
                                 "with -p, --json or --rpc; to send the word as a request write `-- setup`";
    const std::string setup_ru = "`quarnel setup` открывает мастер настройки в интерактивной сессии: он не "
                                 "сочетается с -p, --json и --rpc; чтобы отправить это слово как запрос, напишите "
                                 "`-- setup`";
    // An attachment needs the print mode. A prompt doesn't help when another mode was chosen:
    // `--rpc -a f.png hi` is refused with the same text, and so is --export.
    const std::string attach_en = "-a/--attach is a flag of the one-shot request: `quarnel -p -a file \"question\"`; "
                                  "in a session attach the file with the @path token";
    const std::string attach_ru = "-a/--attach — флаг разового запроса: `quarnel -p -a file \"вопрос\"`; в сессии "
                                  "прикрепляйте файл токеном @path";
    // A flag after --resume isn't taken as the session name, so `--resume -p x` means a bare
    // --resume plus a one-shot request. `--resume=` counts as bare too. Without -p or --export a
    // bare --resume parses, as args_parse_test.cpp shows.
    const std::string resume_en =
        "`--resume` needs a session name here; bare, it opens the picker only in an interactive session";
    const std::string resume_ru =
        "здесь `--resume` нужно имя сессии; без имени он открывает выбор сессии только в интерактивной сессии";
    // The four cases break the rule one way at a time: no -p, then -p together with -c, with
    // --resume and with --no-session.
    const std::string swarm_en =
        "--swarm-journal is a swarm member's flag: only with -p, and without --resume, --continue or --no-session";
    const std::string swarm_ru = "--swarm-journal — флаг участника роя: только с -p и без --resume, --continue и "
                                 "--no-session";
    // The agent name is compared with its case: `--agent Dream` is refused here, while `--agent
    // dream` with the same journal flag parses in args_parse_test.cpp.
    const std::string dream_en = "--dream-journal is the auto-dream's own flag: only with `--agent dream`";
    const std::string dream_ru = "--dream-journal — собственный флаг auto-dream: только вместе с `--agent dream`";
    // An unknown flag is quoted up to its `=`, so `--bogus=1` is reported as `--bogus` and `-=1`
    // as `-`. Short flags aren't bundled: `-pv` is one unknown flag, not -p and -v. Long flags
    // match by their full name and case, so `--mod` and `--Json` are refused. A byte that isn't
    // UTF-8 shows as U+FFFD. `--audit=` is refused like `--audit=yes`, since the `=` alone already
    // gives a value.
    expect_all({
        {{"--bogus"}, "unknown flag `--bogus`; see --help", "неизвестный флаг `--bogus`; см. --help"},
        {{"usag"}, "`usag` is not a command: did you mean `usage`? To ask the model, `quarnel -p usag`",
         "`usag` — не команда: может быть, `usage`? Чтобы спросить модель, `quarnel -p usag`"},
        {{"--bogus=1", "x"}, "unknown flag `--bogus`; see --help", "неизвестный флаг `--bogus`; см. --help"},
        {{"-pv"}, "unknown flag `-pv`; see --help", "неизвестный флаг `-pv`; см. --help"},
        {{"-x=1"}, "unknown flag `-x`; see --help", "неизвестный флаг `-x`; см. --help"},
        {{"-=1"}, "unknown flag `-`; see --help", "неизвестный флаг `-`; см. --help"},
        {{"--Json"}, "unknown flag `--Json`; see --help", "неизвестный флаг `--Json`; см. --help"},
        {{"--mod", "x"}, "unknown flag `--mod`; see --help", "неизвестный флаг `--mod`; см. --help"},
        {{"--b\xff"}, "unknown flag `--b\uFFFD`; see --help", "неизвестный флаг `--b\uFFFD`; см. --help"},
        // The first error ends the parse.
        {{"--bogus", "--model"}, "unknown flag `--bogus`; see --help", "неизвестный флаг `--bogus`; см. --help"},
        {{"--audit=yes"}, "--audit takes no value", "--audit не принимает значения"},
        {{"--audit="}, "--audit takes no value", "--audit не принимает значения"},
        {{"--model"}, "flag `--model` needs a value", "флагу `--model` нужно значение"},
        {{"-p", "-a"}, "flag `-a` needs a value", "флагу `-a` нужно значение"},
        {{"--goal-turns"}, "flag `--goal-turns` needs a value", "флагу `--goal-turns` нужно значение"},
        {{"--task-outline"}, "flag `--task-outline` needs a value", "флагу `--task-outline` нужно значение"},
        {{"-p", ""}, empty_en, empty_ru},
        {{"-p", " ", "\t", "\u3000"}, empty_en, empty_ru},
        {{""}, empty_en, empty_ru},
        {{"-p", "setup"}, setup_en, setup_ru},
        {{"--json", "setup"}, setup_en, setup_ru},
        {{"--rpc", "setup"}, setup_en, setup_ru},
        {{"-a", "f.png"}, attach_en, attach_ru},
        {{"--rpc", "-a", "f.png", "hi"}, attach_en, attach_ru},
        {{"--export", "--attach", "f.png"}, attach_en, attach_ru},
        {{"-p", "-a", "-", "-a", "-", "q"},
         "stdin is attached only once, but `-a -` was repeated",
         "stdin прикрепляется только один раз, а `-a -` указан повторно"},
        {{"-p", "-a", "-"},
         "`-a -` reads the attachment from stdin, so the request must come as an argument: `quarnel -p -a - \"what "
         "is in the picture?\"`",
         "`-a -` читает вложение из stdin, поэтому запрос нужно передать аргументом: `quarnel -p -a - \"что на "
         "картинке?\"`"},
        {{"--questions"},
         "--questions is a flag of `quarnel --rpc`: the client says it shows the model's questions to a person; an "
         "interactive session asks them anyway",
         "--questions — флаг `quarnel --rpc`: так клиент сообщает, что показывает вопросы модели человеку; "
         "интерактивная сессия задаёт их и без него"},
        {{"-p", "--resume"}, resume_en, resume_ru},
        {{"--resume", "-p", "x"}, resume_en, resume_ru},
        {{"--export", "--resume"}, resume_en, resume_ru},
        {{"--resume=", "-p", "x"}, resume_en, resume_ru},
        {{"--dream-journal", "j"}, dream_en, dream_ru},
        {{"--agent", "Dream", "--dream-journal", "j", "-p", "x"}, dream_en, dream_ru},
        {{"--swarm-journal", "j"}, swarm_en, swarm_ru},
        {{"-p", "x", "--swarm-journal", "j", "-c"}, swarm_en, swarm_ru},
        {{"-p", "x", "--swarm-journal", "j", "--resume", "s"}, swarm_en, swarm_ru},
        {{"-p", "x", "--swarm-journal", "j", "--no-session"}, swarm_en, swarm_ru},
    });
}

TEST_F(ArgsErrors, OptionValues)
{
    // `{}` marks the place of the name, which the lambda below fills in. The message is a
    // std::string because a string literal and a string_view can't be joined with +.
    const std::string unknown_en = "unknown provider `{}`: available are " + std::string(PROVIDER_NAMES);
    const std::string unknown_ru = "неизвестный провайдер `{}`: доступны " + std::string(PROVIDER_NAMES);
    // Works on a copy, so one form serves many cases. The form must contain `{}`: if find returned
    // npos, replace would throw std::out_of_range. With the name `nope` the text starts "unknown
    // provider `nope`: available are".
    const auto unknown = [&](const std::string& form, std::string_view name) {
        std::string text = form;
        text.replace(text.find("{}"), 2, name);
        return text;
    };
    // The parser knows the listed words but also passes a provider's own level names, such as
    // `think-2`. So the cases below refuse by shape: a slash, a colon, an `@`, a space inside, an
    // empty value or too great a length.
    const std::string effort_en = "--effort expects default, off, low, medium, high, xhigh, max or the provider's "
                                  "own name, and what came was \"{}\"";
    const std::string effort_ru = "--effort ожидает default, off, low, medium, high, xhigh, max или собственное "
                                  "название уровня у провайдера, а пришло \"{}\"";
    // The same substitution as above under a name that fits the effort cases.
    const auto effort = [&](const std::string& form, std::string_view value) { return unknown(form, value); };
    // The value is quoted untrimmed. The accepted numbers end at 4294967295, the largest 32-bit
    // unsigned value, so 4294967296 must be refused rather than wrap to 0. A leading space is
    // refused here, though --goal-turns accepts " 3 ".
    const std::string steps_en = "--max-steps expects a positive integer, got `{}`";
    const std::string steps_ru = "--max-steps ожидает положительное целое число, а получено `{}`";
    // This message has no Russian twin, so the cases pass the same text for both languages. The
    // capital W in `Work` is what breaks the alias rule.
    const std::string alias = "invalid alias in \"openai/Work\": only lowercase Latin letters, digits, \"_\", \".\" "
                              "and \"-\" are allowed";
    // An unknown provider is named without its alias: `nope/work` reports `nope`, and
    // `gpt@cursor-clix/a` reports `cursor-clix`. The --model messages quote the trimmed value, so
    // " a@b@openai" loses its leading space, while the --goal-minutes text keeps both spaces of "
    // x ". The 257 letters after --effort are one over the limit; args_parse_test.cpp accepts 256.
    expect_all({
        {{"--provider", "Cloudflare"}, unknown(unknown_en, "Cloudflare"), unknown(unknown_ru, "Cloudflare")},
        {{"--provider", "nope/work"}, unknown(unknown_en, "nope"), unknown(unknown_ru, "nope")},
        {{"--model=@nope"}, unknown(unknown_en, "nope"), unknown(unknown_ru, "nope")},
        {{"--model", "gpt@cursor-clix/a"}, unknown(unknown_en, "cursor-clix"), unknown(unknown_ru, "cursor-clix")},
        {{"--provider", "openai/Work"}, alias, alias},
        {{"--model", "x@openai/Work"}, alias, alias},
        {{"--provider", ""}, "account address \"\": no provider name", "account address \"\": no provider name"},
        {{"--model="},
         "empty choice: it needs a model, an account \"@provider[/alias]\" or both",
         "пустой выбор: нужна модель, аккаунт \"@provider[/alias]\" или и то и другое"},
        {{"--model", " @ "},
         "empty choice: it needs a model, an account \"@provider[/alias]\" or both",
         "пустой выбор: нужна модель, аккаунт \"@provider[/alias]\" или и то и другое"},
        {{"--model", "gpt-6@ "},
         "an account is needed after the \"@\": \"gpt-6@provider[/alias]\"",
         "после \"@\" нужен аккаунт: \"gpt-6@provider[/alias]\""},
        {{"--model", " a@b@openai"},
         "a model name never has \"@\" in it: \"a@b@openai\"",
         "в названии модели не бывает \"@\": \"a@b@openai\""},
        {{"--permission", "Auto"},
         "--permission expects ask, auto or yolo, and what came was \"Auto\"",
         "--permission ожидает ask, auto или yolo, а пришло \"Auto\""},
        {{"--permission="},
         "--permission expects ask, auto or yolo, and what came was \"\"",
         "--permission ожидает ask, auto или yolo, а пришло \"\""},
        {{"--effort", "a/b"}, effort(effort_en, "a/b"), effort(effort_ru, "a/b")},
        {{"--effort", "x:y"}, effort(effort_en, "x:y"), effort(effort_ru, "x:y")},
        {{"--effort", "me@x"}, effort(effort_en, "me@x"), effort(effort_ru, "me@x")},
        {{"--effort", ""}, effort(effort_en, ""), effort(effort_ru, "")},
        {{"--effort", "very high"}, effort(effort_en, "very high"), effort(effort_ru, "very high")},
        {{"--effort", std::string(257, 'a')}, effort(effort_en, std::string(257, 'a')),
         effort(effort_ru, std::string(257, 'a'))},
        {{"--max-steps", " 7"}, unknown(steps_en, " 7"), unknown(steps_ru, " 7")},
        {{"--max-steps", "4294967296"}, unknown(steps_en, "4294967296"), unknown(steps_ru, "4294967296")},
        {{"--max-steps", "99999999999999999999999"}, unknown(steps_en, "99999999999999999999999"),
         unknown(steps_ru, "99999999999999999999999")},
        {{"--max-steps", "-1"}, unknown(steps_en, "-1"), unknown(steps_ru, "-1")},
        {{"--max-steps", "+"}, unknown(steps_en, "+"), unknown(steps_ru, "+")},
        {{"--max-steps", "++1"}, unknown(steps_en, "++1"), unknown(steps_ru, "++1")},
        {{"--max-steps", ""}, unknown(steps_en, ""), unknown(steps_ru, "")},
        {{"--goal-turns", "0"},
         "--goal-turns expects a whole number above zero, and what came was \"0\"",
         "--goal-turns ожидает целое число больше нуля, а пришло \"0\""},
        {{"--goal-minutes", " x "},
         "--goal-minutes expects a whole number above zero, and what came was \" x \"",
         "--goal-minutes ожидает целое число больше нуля, а пришло \" x \""},
        {{"--goal-minutes=-5"},
         "--goal-minutes expects a whole number above zero, and what came was \"-5\"",
         "--goal-minutes ожидает целое число больше нуля, а пришло \"-5\""},
    });
}

TEST_F(ArgsErrors, ModelNameWithSpacesIsRefusedByTheModelCheck)
{
    // The text is the model-name check's own; only its presence matters here.
    for (const char* value : {"a b", "gpt\t6@openai"}) {
        // The second value has a tab instead of a space and an account after the `@`, so the name
        // is checked for control characters too, and also when an account follows.
        const Result<session::Invocation> r = cli_parse_args(Args{"--model", value});
        // ASSERT ends the test here, because the next check reads r.error(), which a successful
        // result doesn't have.
        ASSERT_FALSE(r.has_value()) << value;
        EXPECT_NE(r.error().message().find("a model name never has spaces or control characters in it"),
                  std::string::npos)
            << r.error().message();
    }
}

} // namespace
} // namespace quarnel::cli
