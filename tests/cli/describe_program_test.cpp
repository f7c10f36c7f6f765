// The account texts as the built program shows them: the provider picker of `quarnel login` on
// a console (a pseudo-terminal from Python's pty), and the catalog explanation of
// `quarnel auth models`.
#include "accounts/credentials/auth_store.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::test {
namespace {

// Starts quarnel on a pseudo-terminal, answers the picker's prompt with an empty line (a
// cancellation) and prints the exit code on the first line, then everything the program wrote.
const char* PICKER_SCRIPT = R"PY(
import os, pty, select, sys
exe, home, lang = sys.stdin.read().split("\n")[:3]
env = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "QUARNEL_CONFIG_DIR")}
env.update({"XDG_CONFIG_HOME": home, "HOME": home, "QUARNEL_LANG": lang})
pid, fd = pty.fork()
if pid == 0:
    os.execve(exe, [exe, "login"], env)
out = b""
answered = False
while True:
    ready, _, _ = select.select([fd], [], [], 30)
    if not ready:
        break
    try:
        data = os.read(fd, 65536)
    except OSError:
        break
    if not data:
        break
    out += data
    if not answered and b"52)" in out and out.rstrip(b" ").endswith(b":"):
        os.write(fd, b"\n")
        answered = True
_, status = os.waitpid(pid, 0)
print(os.waitstatus_to_exitcode(status))
sys.stdout.write(out.decode("utf-8", "replace").replace("\r", ""))
)PY";

// The exit code stays -1 when the script printed no complete first line, so a broken run cannot
// pass for the expected code 2.
struct Picked {
    int exit_code = -1;
    std::string text;
};

Picked picker(const std::string& lang)
{
    TempDir home;
    // The script reads three lines in this order: executable, home, language. A newline inside one
    // of them would shift the rest.
    const ProgramOutput run = run_python(PICKER_SCRIPT, quarnel_path() + "\n" + home.path().string() + "\n" + lang);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Picked picked;
    const size_t line_end = run.out.find('\n');
    if (line_end == std::string::npos)
        return picked;
    // Output that starts with "2\n" gives exit code 2 and leaves what follows as the text. A
    // program ended by a signal shows as a negative number, because Python's
    // waitstatus_to_exitcode negates the signal.
    picked.exit_code = std::stoi(run.out.substr(0, line_end));
    picked.text = run.out.substr(line_end + 1);
    return picked;
}

// One numbered row of the picker: "  N) ", the name in 20 columns, the description.
std::string describe_row(int number, const std::string& name, const std::string& description)
{
    // The name may have at most 20 bytes, because the padding is an unsigned subtraction on its
    // byte length. "gemini-interactions" has 19, so it gets one space of padding and then the
    // separating space.
    return "  " + std::to_string(number) + ") " + name + std::string(20 - name.size(), ' ') + " " + description + "\n";
}

TEST(DescribeProgram, ProviderPickerShowsSignInMethods)
{
    const Picked english = picker("en");
    EXPECT_EQ(english.exit_code, 2) << english.text;
    // A sample of the rows, with different mixes of sign-in methods. A provider added or removed
    // above a row would change its number, and "52)" is also what the script waits for before it
    // answers the prompt.
    const std::vector<std::string> rows = {
        describe_row(1, "deepseek", "DeepSeek — key: the service has no OAuth"),
        describe_row(4, "claude-code", "Claude Code (your subscription) — no key: sign in inside `claude` (/login)"),
        describe_row(6, "codex", "Codex (your ChatGPT subscription) — device code, subscription"),
        describe_row(9, "gemini-interactions", "Gemini Interactions — saved Google AI Studio API key; local history by default"),
        describe_row(10, "openrouter", "OpenRouter — browser"),
        describe_row(32, "windsurf", "Windsurf — browser, paste the token, subscription"),
        describe_row(39, "antigravity", "Antigravity (your subscription) — browser, subscription"),
        describe_row(40, "agy-cli", "Antigravity CLI (agy) — no key: sign in using `agy` or `quarnel login agy-cli[/alias]`"),
        describe_row(52, "linear", "Linear — the workspace's issues; OAuth or API key (no chat models)"),
    };
    // Rows are searched for one by one, so others may stand between them. The newline that ends a
    // row makes extra words after the description fail; the script has already dropped the
    // terminal's carriage returns.
    for (const std::string& one : rows)
        EXPECT_NE(english.text.find(one), std::string::npos) << one << "\n" << english.text;
    EXPECT_NE(english.text.find("cancelled\n"), std::string::npos) << english.text;

    const Picked russian = picker("ru");
    EXPECT_EQ(russian.exit_code, 2) << russian.text;
    // The number and the provider's name stay as they are in English; the sign-in words after the
    // dash are translated.
    EXPECT_NE(russian.text.find(describe_row(10, "openrouter", "OpenRouter — браузер")), std::string::npos) << russian.text;
    EXPECT_NE(russian.text.find(describe_row(12, "qwen", "Qwen — код устройства, подписка")), std::string::npos)
        << russian.text;
}

// A home whose configuration directory holds a typesafe key: its catalog is made without a
// request.
ProgramOutput typesafe_models(const std::string& lang)
{
    TempDir dir;
    // The program is given the parent of this directory as XDG_CONFIG_HOME and finds the file in
    // its "quarnel" subdirectory.
    const std::filesystem::path config = dir / "quarnel";
    std::filesystem::create_directories(config);
    accounts::AuthStore store;
    store.path = (config / "auth.json").string();
    accounts::auth_put_credential(store, "typesafe", accounts::ApiKeyCredential{"sk-local"});
    EXPECT_TRUE(accounts::auth_save(store));
    ProgramRun run;
    run.args = {"auth", "models", "typesafe"};
    run.env = {{"XDG_CONFIG_HOME", dir.path().string()}, {"HOME", dir.path().string()}, {"QUARNEL_LANG", lang}};
    // Values inherited from the developer's shell could point the program at another configuration
    // or key, so they are removed.
    run.unset = {"QUARNEL_CONFIG_DIR", "TYPESAFE_API_KEY", "APPDATA"};
    return run_quarnel(run);
}

TEST(DescribeProgram, AuthModelsSaysWhatTheCatalogProves)
{
    const ProgramOutput out = typesafe_models("en");
    EXPECT_EQ(out.exit_code, 0) << out.out << out.err;
    // The three lines are one string, so the test also fixes their order and that nothing stands
    // between them. Text before and after is free.
    const std::string expected =
        "selected model metadata: input ?, context ?, output ? (preview; not published)\n"
        "this catalog does not enable conversation generation\n"
        "catalog: no safe discovery endpoint; only legacy model names are available; use /model to choose, or "
        "/accounts to change the connection\n";
    EXPECT_NE(out.out.find(expected), std::string::npos) << out.out;

    const ProgramOutput russian = typesafe_models("ru");
    EXPECT_EQ(russian.exit_code, 0) << russian.out << russian.err;
    // The first two lines are enough to show that the translation is used; the "?" marks for
    // unpublished limits are the same in both languages.
    EXPECT_NE(russian.out.find("метаданные выбранной модели: ввод ?, контекст ?, вывод ? (предпросмотр; не опубликовано)\n"
                               "этот каталог не включает генерацию диалога\n"),
              std::string::npos)
        << russian.out;
}

} // namespace
} // namespace quarnel::test
