// The gate fixture of the shell-form tests: a project with a file the deny rules protect, scripts
// and links around it, and checks that a command is refused by a rule in every mode, refused as
// unchecked, or left to the mode.
#pragma once

#include "agent/permissions/gate.h"

#include "agent/permissions/rules/rule_grammar.h"
#include "json/writer.h"
#include "state/settings/permission_mode.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::agent::shell_forms_test {

namespace fs = std::filesystem;
using state::PermissionMode;
using Kind = GateVerdict::Kind;

// Sets up a small project on disk and checks what the gate decides about a shell command in each
// of these modes. The expect_ helpers set a mode and a rule set, then pass the command through
// call, which wraps it as JSON arguments for permit_gate_call. Setting the mode or the rules
// replaces the earlier state instead of adding to it, so the checks in a loop do not build on each
// other. The order of the modes matters to expect_unchecked, which relies on the last one.
constexpr PermissionMode MODES[] = {PermissionMode::Ask, PermissionMode::Auto, PermissionMode::Yolo};

class ShellFormsGate : public ::testing::Test {
protected:
    ShellFormsGate()
    {
        work = tmp.path() / "proj";
        // The directories come first because an ofstream does not create them, and a failed open
        // would pass silently and leave the file missing.
        fs::create_directories(work / "sub");
        fs::create_directories(tmp.path() / "home" / ".ssh");
        std::ofstream(tmp.path() / "home" / ".ssh" / "id_rsa") << "key\n";
        fs::create_directories(tmp.path() / "home" / ".cargo");
        std::ofstream(tmp.path() / "home" / ".cargo" / "env") << "export PATH=\"$HOME/.cargo/bin:$PATH\"\n";
        std::ofstream(work / "victim") << "keep me\n";
        std::ofstream(work / "notes.txt") << "notes\n";
        // The apostrophe in the script's comment is a trap: a reader that took it for an opening
        // quote would swallow the `rm victim` line after it.
        std::ofstream(work / "s.sh") << "echo start\n# it's a comment\nrm victim\n";
        std::ofstream(work / "ok.sh") << "echo fine\nls -la\n";
        std::ofstream(work / "run.sh") << "#!/bin/sh\nrm victim\n";
        // Here `rm victim` is only text that Python prints, not a command.
        std::ofstream(work / "tool.py") << "#!/usr/bin/env python3\nprint('rm victim')\n";
        fs::permissions(work / "run.sh", fs::perms::owner_all);
        // A link inside the project that leads to a key outside it, so the path as written and the
        // real target differ.
        fs::create_symlink(tmp.path() / "home" / ".ssh" / "id_rsa", work / "sk");
        fs::create_directories(tmp.path() / "bin");
        // Gives rm another name, so the word `del` alone does not show which program runs.
        fs::create_symlink("/bin/rm", tmp.path() / "bin" / "del");
        std::ofstream(tmp.path() / "bin" / "tidy") << "#!/bin/bash\nrm victim\n";
        session.working_dir = work;
        session.config_dir = tmp.path() / "config";
        session.home_dir = tmp.path() / "home";
        session.shell_kind = PermitShellKind::Posix;
        session.rules = RuleSet{};
        set_mode(PermissionMode::Ask);
    }

    void set_mode(PermissionMode mode)
    {
        // Replaces the whole shared state, not just the mode cell, so nothing earlier calls left
        // there carries over.
        session.shared.reset(new PermitSharedState{std::make_shared<state::PermissionModeCell>(uint8_t(mode)), {}, {}});
    }
    void rules(std::initializer_list<std::string_view> deny, std::initializer_list<std::string_view> ask = {})
    {
        // Starts from an empty set, so a call that passes only ask rules also drops the earlier
        // deny rules. Each text must be a valid rule, because the parsed result is dereferenced at
        // once.
        session.rules = RuleSet{};
        for (std::string_view text : deny)
            session.rules->deny.push_back(*rule_parse(text, RuleOrigin::Personal));
        for (std::string_view text : ask)
            session.rules->ask.push_back(*rule_parse(text, RuleOrigin::Personal));
    }
    GateVerdict call(std::string_view command, std::string_view tool = "bash")
    {
        json::JsonWriter writer;
        json::jsonw_begin_object(writer);
        json::jsonw_key(writer, "command");
        json::jsonw_string(writer, command);
        json::jsonw_end_object(writer);
        // Kept in the fixture so that the JSON text outlives this function; the next call
        // overwrites it.
        m_arguments = std::move(writer.buffer);
        return permit_gate_call(session, ToolCall{"call_1", tool, m_arguments});
    }
    static std::string display(std::string_view rule)
    {
        // The path is fixed text for rules of personal origin and does not follow the session's
        // config_dir.
        return "rule `" + std::string(rule) + "` from ~/.config/quarnel/permissions.toml";
    }

    // The command is refused by `rule` as a deny rule in every mode and asked about by it as an
    // ask rule outside yolo.
    void expect_held(std::string_view rule, std::string_view command, std::string_view tool = "bash")
    {
        for (PermissionMode mode : MODES) {
            set_mode(mode);
            rules({rule});
            const GateVerdict verdict = call(command, tool);
            EXPECT_EQ(verdict.kind, Kind::Decided) << command << " mode " << int(mode);
            EXPECT_FALSE(verdict.decision.allowed) << command;
            EXPECT_EQ(verdict.decision.source, DecisionSource::Rule) << command << ": " << verdict.decision.display;
            // Only the start is compared, because more text may follow the rule, such as the note
            // expect_unchecked looks for.
            EXPECT_TRUE(verdict.decision.display.starts_with(display(rule))) << command << ": " << verdict.decision.display;
            EXPECT_NE(verdict.decision.model_text.find(display(rule)), std::string::npos) << command;
            // Yolo skips only the ask half; the deny checks above have already run for it.
            if (mode == PermissionMode::Yolo)
                continue;
            rules({}, {rule});
            const GateVerdict asked = call(command, tool);
            EXPECT_EQ(asked.kind, Kind::Ask) << command;
            EXPECT_TRUE(asked.reason.starts_with("ask " + display(rule))) << command << ": " << asked.reason;
        }
    }

    // Refused, and the refusal says the command could not be checked.
    void expect_unchecked(std::string_view rule, std::string_view command)
    {
        expect_held(rule, command);
        // expect_held leaves the session in yolo, the last entry of MODES, so the wording below is
        // checked in that mode only.
        rules({rule});
        const GateVerdict verdict = call(command);
        EXPECT_NE(verdict.decision.display.find("could not be checked"), std::string::npos) << command << ": "
                                                                                            << verdict.decision.display;
        EXPECT_NE(verdict.decision.model_text.find("could not be checked against this rule"), std::string::npos) << command;
    }

    // Not refused by a rule in any mode.
    void expect_runs(std::initializer_list<std::string_view> deny, std::string_view command)
    {
        for (PermissionMode mode : MODES) {
            set_mode(mode);
            rules(deny);
            const GateVerdict verdict = call(command);
            // A question or a decision from another source is accepted here; only a decision made
            // by a rule fails.
            EXPECT_FALSE(verdict.kind == Kind::Decided && verdict.decision.source == DecisionSource::Rule)
                << command << ": " << verdict.decision.display;
            EXPECT_NE(verdict.kind, Kind::Liftable) << command;
            // Yolo must go further and allow the command outright.
            if (mode == PermissionMode::Yolo) {
                EXPECT_TRUE(verdict.decision.allowed) << command << ": " << verdict.decision.display;
            }
        }
    }

    // GoogleTest builds a new fixture for each test, so changes to these files do not reach the
    // next one.
    quarnel::test::TempDir tmp;
    fs::path work;
    PermitSession session;

    std::string m_arguments;
};

} // namespace quarnel::agent::shell_forms_test
