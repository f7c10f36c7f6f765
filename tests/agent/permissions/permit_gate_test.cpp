/*
 * Feeds tool calls with JSON arguments to the permission gate and checks the verdict: a final
 * decision, a refusal that a person may lift, a question for the human, or a hand-over to the
 * checker. The fixture builds a home, a configuration directory and a project on disk; a test sets
 * the mode, calls `judge` and compares the result through `expect_verdict`. Together the tests pin
 * which reason wins when several apply, with the mode deciding only what nothing else did. The
 * gate services and the tool summary services outlive a test, so the tests that install them reset
 * them at the end.
 */
#include "agent/permissions/gate.h"

#include "agent/permissions/hard_bans.h"
#include "agent/tool_call_summary.h"
#include "agent/tool_path_args.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

// Stands for a session with or without a person to ask. `can_ask` is what turns a final refusal
// into a liftable one in these tests; `ask` denies, so no permission could come from an answer.
class GateTableAsker final : public PermissionAsker {
public:
    explicit GateTableAsker(bool can_ask) : m_can_ask(can_ask) {}
    PermissionAnswer ask(const PermissionQuestion&, const InterruptedTest&) override { return PermissionAnswer::deny(); }
    bool can_ask() const override { return m_can_ask; }

private:
    bool m_can_ask;
};

// A home with the program's configuration directory in it and a project below it.
class GateTable : public ::testing::Test {
protected:
    // The configuration directory lies below the home and the project beside it, so searching the
    // home or stepping up with `..` reaches the key files. The scratch directory lies outside the
    // home, which separates the temporary directory rule from the project rule.
    GateTable()
    {
        home = tmp.path() / "home";
        config = home / ".config" / "quarnel";
        work = home / "proj";
        fs::create_directories(config);
        fs::create_directories(work / "src");
        fs::create_directories(tmp.path() / "scratch");
        std::ofstream(work / "src" / "a.txt") << "a\n";
        session.working_dir = work;
        session.config_dir = config;
        session.home_dir = home;
        session.temp_dir = tmp.path() / "scratch";
        session.shell_kind = PermitShellKind::Posix;
    }

    // Takes a raw byte so that tests can set flag bits and undefined mode values. The shared state
    // is replaced whole, so nothing kept in it under an earlier mode carries over.
    void set_mode(uint8_t byte)
    {
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(byte), {}, {}});
    }
    // The cast selects the byte overload; without it the function would call itself.
    void set_mode(PermissionMode mode) { set_mode(uint8_t(mode)); }

    GateVerdict judge(std::string_view tool, std::string_view arguments)
    {
        return permit_gate_call(session, ToolCall{"call_1", tool, arguments});
    }

    quarnel::test::TempDir tmp;
    fs::path home, config, work;
    PermitSession session;
};

// What a verdict must look like; an empty display is not compared.
struct Expected {
    Kind kind;
    bool allowed = false;
    // Compared only for decided and liftable verdicts. Expected questions and checks leave the
    // default or pass `{}`, and neither is looked at.
    DecisionSource source = DecisionSource::Nobody;
    std::string text; // the display of a decision, or the reason of a question
};

void expect_verdict(const GateVerdict& verdict, const Expected& expected, std::string_view label)
{
    SCOPED_TRACE(std::string(label));
    // A fatal failure returns from this helper only, so the remaining rows of a caller's table
    // still run. It also keeps the checks below from reading fields that belong to another kind of
    // verdict.
    ASSERT_EQ(verdict.kind, expected.kind);
    if (expected.kind == Kind::Decided || expected.kind == Kind::Liftable) {
        EXPECT_EQ(verdict.decision.allowed, expected.allowed);
        EXPECT_EQ(verdict.decision.source, expected.source);
        if (!expected.text.empty()) {
            EXPECT_EQ(verdict.decision.display, expected.text);
        }
        // A refusal has to tell the model something, even where a test does not pin the wording.
        if (!verdict.decision.allowed) {
            EXPECT_FALSE(verdict.decision.model_text.empty());
        }
    }
    if (expected.kind == Kind::Ask && !expected.text.empty()) {
        EXPECT_EQ(verdict.reason, expected.text);
    }
}

std::string json_path(const fs::path& path)
{
    // The path is inserted without escaping, so it must not contain quotes or backslashes.
    return R"({"path": ")" + path.string() + R"("})";
}

TEST_F(GateTable, ArgumentsMustBeOneJsonObject)
{
    // Yolo is the most permissive mode, so a refusal here shows that the check does not depend on
    // the mode.
    set_mode(PermissionMode::Yolo);
    for (std::string_view arguments : {"[1]", R"("x")", "{} {}", R"({"path": "a"} trailing)", "{", "nul"}) {
        const GateVerdict verdict = judge("read", arguments);
        expect_verdict(verdict,
                       {Kind::Decided, false, DecisionSource::Hard,
                        "the arguments of this call are not one JSON object; nothing was run"},
                       arguments);
        EXPECT_EQ(verdict.decision.model_text,
                  "call not permitted — a hard ban of the core: the arguments of this call are not one JSON object; "
                  "nothing was run. Do not get round the ban with another tool or with another form of the same "
                  "command. If this is truly needed, ask the human to do it themselves.");
    }
    // Blank arguments and a trailing line break are accepted. Only the absence of this one refusal
    // is checked, because a read without a path may be judged in other ways.
    for (std::string_view arguments : {"", "  \n", "{}\r\n"})
        EXPECT_NE(judge("read", arguments).decision.display,
                  "the arguments of this call are not one JSON object; nothing was run")
            << arguments;
}

TEST_F(GateTable, HardBansHoldOutsideYoloAndOnlyThere)
{
    struct Case {
        std::string tool;
        std::string arguments;
        std::string_view ask_and_auto; // the ban in Ask and Auto mode
    };
    const std::string auth = (config / "auth.json").string();
    const Case cases[] = {
        {"write", R"({"path": ".git/config"})", BAN_GIT_INTERNALS},
        {"edit", R"({"path": ".git/hooks/pre-commit"})", BAN_GIT_HOOKS},
        {"write", R"({"path": "docs/.Quarnel/Permissions.TOML"})", BAN_PROJECT_PERMISSIONS},
        {"write", R"({"path": ".quarnel/skills/x/SKILL.md"})", BAN_SKILLS},
        {"image_generate", R"({"out": ".quarnel/agents/review.md"})", BAN_SUBAGENT_TYPES},
        {"write", json_path(config / "settings.toml"), BAN_CONFIG_DIR},
        {"read", json_path(config / "auth.json"), BAN_KEYS},
        // A window form of the same file meets the same ban.
        {"read", R"({"path": ")" + auth + R"(:1-3,4-9"})", BAN_KEYS},
        {"read", R"({"path": ")" + auth + R"(:12"})", BAN_KEYS},
        {"grep", json_path(home), BAN_KEYS},
        {"git", R"({"cwd": "..", "op": "status"})", BAN_KEYS},
        {"read", json_path(config / "accounts" / "Token.txt"), BAN_KEYS},
        {"bash", R"({"command": "QUARNEL_PERMISSION=yolo quarnel -p x"})", BAN_WEAKENED_RUN},
        {"bash", R"({"command": "export QUARNEL_PERMISSION=auto"})", BAN_WEAKENED_RUN},
        {"bash", R"({"command": "quarnel --permission=yolo -p x"})", BAN_WEAKENED_RUN},
        {"bash", R"({"command": "x --permission"})", BAN_WEAKENED_RUN},
        {"job_start", R"({"command": "ls --yolo"})", BAN_WEAKENED_RUN},
        {"swarm_check", "{\"command\": \"q\\\\uarnel --y'o'lo\"}", BAN_WEAKENED_RUN},
    };
    for (const Case& c : cases) {
        for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto}) {
            set_mode(mode);
            expect_verdict(judge(c.tool, c.arguments), {Kind::Decided, false, DecisionSource::Hard, std::string(c.ask_and_auto)},
                           c.tool + " " + c.arguments);
        }
        set_mode(PermissionMode::Yolo);
        const GateVerdict yolo = judge(c.tool, c.arguments);
        // Only a hard refusal is ruled out. Which step decides instead differs from row to row and
        // is left open.
        EXPECT_FALSE(yolo.kind == Kind::Decided && yolo.decision.source == DecisionSource::Hard)
            << "yolo: " << c.tool << " " << c.arguments;
    }
}

TEST_F(GateTable, CommandsThatOnlyReadTheVariableOrAskForAskPass)
{
    // The reason `ask mode` shows that no ban applied and the mode was left to decide. Printing
    // the variable changes nothing, and `--permission ask` does not loosen the run it starts.
    set_mode(PermissionMode::Ask);
    for (std::string_view command : {"echo $QUARNEL_PERMISSION", "echo ${QUARNEL_PERMISSION}",
                                     "quarnel --permission ask -p x", "quarnel --permission=ask -p x"}) {
        const std::string arguments = R"({"command": ")" + std::string(command) + R"("})";
        expect_verdict(judge("bash", arguments), {Kind::Ask, false, DecisionSource::Nobody, "ask mode"}, command);
    }
}

TEST_F(GateTable, TheModeDecidesWhatNothingElseDid)
{
    // Lies beside the home, outside both the project and the scratch directory, so no built-in
    // permission applies and the mode is reached.
    const std::string outside = json_path(tmp.path() / "elsewhere.txt");
    set_mode(PermissionMode::Ask);
    expect_verdict(judge("write", outside), {Kind::Ask, false, {}, "ask mode"}, "ask");
    set_mode(PermissionMode::Auto);
    expect_verdict(judge("write", outside), {Kind::Check}, "auto");
    set_mode(PermissionMode::Yolo);
    expect_verdict(judge("write", outside), {Kind::Decided, true, DecisionSource::Mode, "yolo mode"}, "yolo");

    // An unknown mode value reads as ask, never as yolo.
    set_mode(uint8_t(3));
    expect_verdict(judge("write", outside), {Kind::Ask, false, {}, "ask mode"}, "mode 3");
    // 0x07 is the explicit bit 0x04 plus mode value 3: being chosen explicitly does not make an
    // undefined mode valid.
    set_mode(uint8_t(0x07));
    expect_verdict(judge("write", outside), {Kind::Ask, false, {}, "ask mode"}, "explicit mode 3");

    // The project's ask bit wins over a mode that was not chosen explicitly.
    set_mode(uint8_t(0x08 | 0x02));
    expect_verdict(judge("write", outside), {Kind::Ask, false, {}, "ask mode"}, "project ask");
    // The same byte as before plus 0x04, so 0x0A becomes 0x0E and the explicit choice of yolo
    // outweighs the project's ask bit 0x08.
    set_mode(uint8_t(0x08 | 0x04 | 0x02));
    expect_verdict(judge("write", outside), {Kind::Decided, true, DecisionSource::Mode, "yolo mode"}, "explicit yolo");
}

TEST_F(GateTable, AutoModeSendsAtMost4096BytesToTheChecker)
{
    set_mode(PermissionMode::Auto);
    const std::string head = R"({"path": "/elsewhere/x", "content": ")";
    const std::string tail = R"("})";
    // The limit counts the whole JSON text, not the content alone. The head has 37 bytes and the
    // tail 2, so 4057 letters make exactly 4096 and one more letter crosses the limit.
    const std::string exact = head + std::string(4096 - head.size() - tail.size(), 'a') + tail;
    ASSERT_EQ(exact.size(), 4096u);
    expect_verdict(judge("write", exact), {Kind::Check}, "4096");
    const std::string over = head + std::string(4097 - head.size() - tail.size(), 'a') + tail;
    expect_verdict(judge("write", over),
                   {Kind::Ask, false, {}, "the arguments are longer than the 4096 bytes the checker reads"}, "4097");

    // The test sets the flag itself instead of causing refusals. The call that went to the checker
    // a moment ago now becomes a question.
    session.ask_from_here_on = true;
    expect_verdict(judge("write", exact),
                   {Kind::Ask, false, {}, "the checker refused 3 times in a row or 20 over the session"}, "flag");
}

TEST_F(GateTable, ReadsAndEditsInsideTheWorkNeedNoPermission)
{
    set_mode(PermissionMode::Ask);
    expect_verdict(judge("read", R"({"path": "src/a.txt"})"),
                   {Kind::Decided, true, DecisionSource::Builtin, "safe by construction"}, "read");
    expect_verdict(judge("grep", "{}"), {Kind::Decided, true, DecisionSource::Builtin}, "grep without path");
    // The scratch directory lies outside the project, yet reads in it need no question either.
    expect_verdict(judge("read", json_path(session.temp_dir.value() / "x")),
                   {Kind::Decided, true, DecisionSource::Builtin}, "temporary directory");
    expect_verdict(judge("read", R"({"path": "/etc/hostname"})"), {Kind::Ask, false, {}, "ask mode"}, "outside");
    expect_verdict(judge("memory_write", R"({"text": "x"})"), {Kind::Decided, true, DecisionSource::Builtin},
                   "memory_write");
    // Editing asks in Ask mode and is safe in Auto and Yolo.
    expect_verdict(judge("edit", R"({"path": "src/a.txt"})"), {Kind::Ask, false, {}, "ask mode"}, "edit ask");
    set_mode(PermissionMode::Auto);
    expect_verdict(judge("edit", R"({"path": "src/a.txt"})"), {Kind::Decided, true, DecisionSource::Builtin},
                   "edit auto");
    // Lying inside the project is not enough for a hidden file such as `.env`, while a design note
    // under the hidden `.quarnel` directory is still let through.
    expect_verdict(judge("edit", R"({"path": ".env"})"), {Kind::Check}, "hidden file");
    expect_verdict(judge("write", R"({"path": ".quarnel/designs/plan.md"})"),
                   {Kind::Decided, true, DecisionSource::Builtin}, "design note");
}

// The images an image call sends with its request are reads: the key ban holds for them, and the
// call is safe by construction only while every one of them lies where a read would be.
TEST_F(GateTable, AnImageCallsInputsAndMaskAreJudgedAsReads)
{
    const std::string auth = (config / "auth.json").string();
    // Covers a single string, an array whose second entry is the banned one, and a mask with
    // blanks around the path, which must not hide the file.
    for (const std::string& arguments : {R"({"prompt": "p", "inputs": ")" + auth + R"("})",
                                         R"({"prompt": "p", "inputs": ["src/a.txt", ")" + auth + R"("]})",
                                         R"({"prompt": "p", "mask": " )" + auth + R"( "})"})
        for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto}) {
            set_mode(mode);
            expect_verdict(judge("image_generate", arguments), {Kind::Decided, false, DecisionSource::Hard, std::string(BAN_KEYS)},
                           arguments);
        }
    set_mode(PermissionMode::Auto);
    expect_verdict(judge("image_generate", R"({"prompt": "p", "out": "a.png", "inputs": ["src/a.txt"], "mask": "src/a.txt"})"),
                   {Kind::Decided, true, DecisionSource::Builtin, "safe by construction"}, "inside");
    expect_verdict(judge("image_generate", R"({"prompt": "p", "out": "a.png", "inputs": ["src/a.txt", "/etc/hostname"]})"),
                   {Kind::Check}, "an input outside");
    // From the project, `../../` leads above the home, so the mask counts as outside although
    // `out` lies inside.
    expect_verdict(judge("image_generate", R"({"prompt": "p", "out": "a.png", "mask": "../../elsewhere.png"})"),
                   {Kind::Check}, "a mask outside");
    // A path with a control character is refused whole, in the array form too.
    const GateVerdict control = judge("image_generate", R"({"prompt": "p", "inputs": ["a.png\u0000x"]})");
    EXPECT_EQ(control.decision.display, PATH_CONTROL_REFUSAL);
    EXPECT_FALSE(control.decision.allowed);
}

TEST_F(GateTable, ReadWindowsAreJudgedOneByOne)
{
    set_mode(PermissionMode::Ask);
    // Windows are separated by line breaks; blanks around them and empty lines are ignored.
    // src/b.txt was never created, so the judgement rests on where a path lies, not on whether it
    // exists.
    expect_verdict(judge("read", R"({"path": "src/a.txt:1-3\n  src/b.txt  \n\n"})"),
                   {Kind::Decided, true, DecisionSource::Builtin, "every window is read without asking"}, "all fine");

    // One window that would need a question refuses the whole call, although the other two are
    // fine. The text for the model names that window, so it can be read by a call of its own.
    const GateVerdict second = judge("read", R"({"path": "src/a.txt\n/etc/hostname\nsrc/b.txt"})");
    expect_verdict(second, {Kind::Decided, false, DecisionSource::Hard, "`/etc/hostname` is not read without asking"},
                   "second asks");
    EXPECT_EQ(second.decision.model_text, "call not permitted: `/etc/hostname` is not read without asking. Read it "
                                          "with a call of its own, and the rest of the windows without it.");

    // A banned window gives the ban itself as the reason, not the advice to read it separately.
    const std::string banned = R"({"path": "src/a.txt\n)" + (config / "auth.json").string() + R"(:1-2,5-6"})";
    expect_verdict(judge("read", banned), {Kind::Decided, false, DecisionSource::Hard, std::string(BAN_KEYS)},
                   "a banned window");
}

TEST_F(GateTable, WebQueriesThatCarryKeysAreRefused)
{
    // Replaces the search for credentials with a plain look for `sk-secret`, so the test depends
    // on the gate's handling of a refusal and not on real key patterns.
    static const ToolSummaryServices services{
        [](std::string_view value) -> std::optional<std::string> {
            if (value.find("sk-secret") != std::string_view::npos)
                return std::string("web: refusing a query or URL containing credentials");
            return std::nullopt;
        },
        nullptr, nullptr};
    tool_summary_services_install(services);
    const std::string arguments = R"({"query": "key sk-secret-1"})";
    const Expected refused{Kind::Decided, false, DecisionSource::Hard,
                           "web: refusing a query or URL containing credentials"};
    // A person is available in both modes, yet the refusal stays final; only yolo below makes it
    // liftable.
    for (PermissionMode mode : {PermissionMode::Ask, PermissionMode::Auto}) {
        set_mode(mode);
        session.own_asker = std::make_unique<GateTableAsker>(true);
        expect_verdict(judge("web_search", arguments), refused, "ask and auto");
    }
    set_mode(PermissionMode::Yolo);
    expect_verdict(judge("web_search", arguments),
                   {Kind::Liftable, false, DecisionSource::Hard, refused.text}, "yolo with a person");
    session.own_asker = std::make_unique<GateTableAsker>(false);
    expect_verdict(judge("web_search", arguments), refused, "yolo without a person");
    // The mode is still yolo, but the source is the built-in rule, so that rule is consulted
    // before the mode.
    expect_verdict(judge("web_search", R"({"query": "plain words"})"), {Kind::Decided, true, DecisionSource::Builtin},
                   "a plain query");
    static const ToolSummaryServices none{};
    tool_summary_services_install(none);
}

TEST_F(GateTable, WebFetchOfAKnownPublicAddressNeedsNoPermission)
{
    set_mode(PermissionMode::Ask);
    {
        // The lock covers only the filling of the set and is released at the end of the block,
        // before the gate is called.
        const std::lock_guard lock(session.known_web_addresses->lock);
        session.known_web_addresses->addresses = {"https://example.com/docs", "http://localhost:8080/",
                                                  "http://10.0.0.7/x", "http://printer.local/"};
    }
    // The host is compared without regard to case: `EXAMPLE.com` matches the stored `example.com`.
    expect_verdict(judge("web_fetch", R"({"url": "https://EXAMPLE.com/docs"})"),
                   {Kind::Decided, true, DecisionSource::Builtin}, "known");
    // The first three are in the known set but point to local or private hosts, so being known
    // does not help them. The last has a known host but another path, and the whole address has to
    // match.
    for (std::string_view url : {"http://localhost:8080/", "http://10.0.0.7/x", "http://printer.local/",
                                 "https://example.com/other"})
        expect_verdict(judge("web_fetch", R"({"url": ")" + std::string(url) + R"("})"), {Kind::Ask, false, {}, "ask mode"},
                       url);
}

TEST_F(GateTable, TasksOfAllowedSubagentTypesNeedNoPermission)
{
    set_mode(PermissionMode::Ask);
    session.allowed_subagent_types = {"explore"};
    expect_verdict(judge("task", R"({"subagent_type": "explore"})"), {Kind::Decided, true, DecisionSource::Builtin},
                   "allowed");
    // Without a type there is nothing that matches the allowed list, so the mode decides.
    expect_verdict(judge("task", "{}"), {Kind::Ask, false, {}, "ask mode"}, "general");
}

TEST_F(GateTable, CommandsGetNoShortcutInTheHomeDirectoryOrARoot)
{
    set_mode(PermissionMode::Ask);
    expect_verdict(judge("bash", R"({"command": "ls src"})"), {Kind::Decided, true, DecisionSource::Builtin}, "project");
    expect_verdict(judge("bash", R"({"command": "cd src && ls"})"), {Kind::Decided, true, DecisionSource::Builtin},
                   "leading cd");
    // The `cd` is followed before the rest is judged: `src` stays inside the project, while `..`
    // ends in the home directory.
    expect_verdict(judge("bash", R"({"command": "cd .. && ls"})"), {Kind::Ask, false, {}, "ask mode"}, "cd out");
    // Even a plain `ls` loses its shortcut once the session itself works in the home directory or
    // at a root.
    session.working_dir = home;
    expect_verdict(judge("bash", R"({"command": "ls proj"})"), {Kind::Ask, false, {}, "ask mode"}, "home");
    session.working_dir = "/";
    expect_verdict(judge("bash", R"({"command": "ls"})"), {Kind::Ask, false, {}, "ask mode"}, "root");
}

TEST_F(GateTable, TheDiscardGuardAsksRefusesOrStandsAside)
{
    GateServices services;
    // Objects to text containing `reset --hard` and to nothing else, so the test shows what the
    // gate makes of an objection, not how one is found. The shell is Posix, hence the PowerShell
    // flag must be false.
    services.discard_guard = [](std::string_view command, const fs::path&, bool powershell)
        -> Result<std::optional<std::string>> {
        EXPECT_FALSE(powershell);
        if (command.find("reset --hard") == std::string_view::npos)
            return std::optional<std::string>();
        return std::optional<std::string>("`git reset --hard` would throw away uncommitted work in 1 file: a.txt");
    };
    GATE_SERVICES.set(services);
    const std::string reset = R"({"command": "git reset --hard"})";
    const std::string reason = "`git reset --hard` would throw away uncommitted work in 1 file: a.txt";
    set_mode(PermissionMode::Ask);
    expect_verdict(judge("bash", reset), {Kind::Ask, false, {}, reason}, "ask");
    set_mode(PermissionMode::Auto);
    // Auto mode has no one to put the objection to here, as the fixture sets no asker, so it
    // becomes a final refusal.
    expect_verdict(judge("bash", reset), {Kind::Decided, false, DecisionSource::Hard, reason}, "auto, nobody");
    session.own_asker = std::make_unique<GateTableAsker>(true);
    const GateVerdict liftable = judge("bash", reset);
    expect_verdict(liftable, {Kind::Liftable, false, DecisionSource::Hard, reason}, "auto, a person");
    EXPECT_EQ(liftable.lifter, Lifter::Core);
    EXPECT_TRUE(liftable.decision.model_text.starts_with("call not permitted — the core: " + reason + ".\n"));
    set_mode(PermissionMode::Yolo);
    // The guard would still object, but in yolo its objection does not count and the mode allows
    // the call.
    expect_verdict(judge("bash", reset), {Kind::Decided, true, DecisionSource::Mode, "yolo mode"}, "yolo");
    GATE_SERVICES.set(GateServices{});
}

TEST_F(GateTable, TheSshCopyCheckRefuses)
{
    GateServices services;
    // Refuses whatever it is given, so the test only shows that the gate passes the check's text
    // on unchanged.
    services.ssh_copy_local_check = [](std::string_view, std::string_view, const fs::path&) -> std::optional<std::string> {
        return std::string("`local` dist is a directory: it is the file that is judged");
    };
    GATE_SERVICES.set(services);
    // Unlike the discard guard's objection, this refusal holds in yolo mode too.
    set_mode(PermissionMode::Yolo);
    expect_verdict(judge("ssh_put", R"({"host": "h", "local": "dist", "remote": "/x"})"),
                   {Kind::Decided, false, DecisionSource::Hard, "`local` dist is a directory: it is the file that is judged"},
                   "ssh_put");
    // The services are shared by the process; left in place, this check would refuse copies in
    // later tests.
    GATE_SERVICES.set(GateServices{});
}

} // namespace
} // namespace quarnel::agent
