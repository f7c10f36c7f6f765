/*
 * Checks proof-language text by parsing it into commands and running them in order against one
 * context, which holds the environment, the open namespaces, the imported modules and the results.
 * The public entry starts a thread with a large stack, where the text is parsed, the context built
 * and the command loop run. Imports re-enter that loop with the same context, so a module's
 * declarations and results land beside those of the importing text. Problems with one declaration
 * mostly become results, while a returned error ends the loop and becomes the verdict's error.
 */
#include "lean/verify.h"

#include "lean/prelude/prelude.h"
#include "lean/syntax/parser.h"
#include "lean/tactic/tactic.h"
#include "platform/file.h"
#include "platform/thread_start.h"
#include "state/fs/text_file.h"
#include "text/utf8.h"

#include <algorithm>
#include <chrono>

namespace quarnel::lean {

using syntax::Command;
using syntax::CommandKind;

namespace {

// A checked text nests at most a few hundred levels, but each level costs several frames of the
// parser, the elaborator and the kernel; the check runs on a stack that holds any such text.
constexpr size_t CHECK_STACK_BYTES = size_t(256) << 20;
// 16 MiB for each imported module; a larger file makes the import fail and so stops the run.
constexpr size_t IMPORT_MAX_BYTES = size_t(16) << 20;

std::string line_col_message(uint64_t line, uint64_t col, const std::string& message)
{
    return "line " + std::to_string(line) + ":" + std::to_string(col) + ": " + message;
}

// Resolves a module name to a file below the source directory, then parses and runs it in the
// caller's context. Each failure here is returned, not recorded, and so stops the whole run.
std::expected<void, PositionedError> run_import(VerifyContext& vc, const Command& cmd)
{
    const std::string& name = cmd.name;
    auto stop = [&](std::string message) { return std::unexpected(PositionedError{std::move(message), cmd.line, cmd.col}); };
    // Built-in modules are not read from disk, so they need no source directory. Both names ending
    // in Harness also open the Harness namespace, once.
    if (std::find(std::begin(BUILTIN_MODULES), std::end(BUILTIN_MODULES), name) != std::end(BUILTIN_MODULES)) {
        if (name.ends_with("Harness") && std::find(vc.open.begin(), vc.open.end(), "Harness") == vc.open.end())
            vc.open.push_back("Harness");
        return {};
    }
    if (!vc.options.source_dir)
        return stop("cannot resolve local import `" + name + "` without a base directory");
    std::filesystem::path path = *vc.options.source_dir;
    size_t start = 0;
    // Each dot starts a new path component: `A.B.C` becomes A/B/C below the source directory, and
    // the extension added after the loop makes it A/B/C.lean.
    for (;;) {
        size_t dot = name.find('.', start);
        path /= name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    path.replace_extension("lean");
    // Resolving the path first gives a link and its target the same key, so one file reached by
    // two names runs once. A path that cannot be resolved serves as its own key.
    auto canonical = platform::canonical_path(path);
    std::filesystem::path key = canonical ? *canonical : path;
    // A module is read only from below the source directory: a link that leads out of it (to
    // another project's file, or /etc) is refused, not followed.
    if (canonical) {
        const auto base = platform::canonical_path(*vc.options.source_dir);
        // The relative path shows where the file lies: from base /p, /p/A/B.lean gives A/B.lean
        // and passes, while /q/x.lean gives ../q/x.lean and is refused by its first component.
        const std::filesystem::path inside = base ? canonical->lexically_relative(*base) : std::filesystem::path();
        if (!base || inside.empty() || *inside.begin() == "..")
            return stop("failed to import `" + name + "` (" + path.string() + "): the module lies outside the source directory");
    }
    // The key goes in before the module runs, so a cycle ends here: when A imports B and B imports
    // A again, the second import of A returns at once. A repeated import is a success, not an
    // error.
    if (!vc.imported.insert(key).second)
        return {};
    auto text = lean_text_file_read(path, IMPORT_MAX_BYTES);
    if (!text)
        return stop("failed to import `" + name + "` (" + path.string() + "): " + text.error());
    auto commands = syntax::parse_source(*text);
    // The error is placed at the import command; the line inside the module appears only in the
    // message.
    if (!commands)
        return stop("parse error in imported `" + name + "`:" + std::to_string(commands.error().line) + ": " +
                    commands.error().message);
    // The module starts at the root namespace, so its names are not qualified by the namespace the
    // import stands in. The importer's list is put back before the outcome is returned, on failure
    // too. Only this list is saved: names the module opens stay open.
    std::vector<std::string> saved = std::move(vc.namespaces);
    vc.namespaces.clear();
    auto ran = lean_run_commands(vc, *commands);
    vc.namespaces = std::move(saved);
    return ran;
}

// Adds a declared axiom to the environment and records it. Errors in elaborating the binders or
// the type stop the run, while a refusal by the kernel becomes a result and the run goes on.
std::expected<void, PositionedError> run_axiom(VerifyContext& vc, const Command& cmd)
{
    const std::string full = name_qualify(vc.namespaces, cmd.name);
    const ElabContext ctx = vc.elab_context(cmd.univ_params);
    LocalContext lctx;
    auto binders = elab_binder_groups_plain(ctx, lctx, cmd.binders);
    if (!binders)
        return std::unexpected(PositionedError{binders.error().message, binders.error().line, binders.error().col});
    auto type = elaborate_term(ctx, lctx, *cmd.type, std::nullopt);
    if (!type)
        return std::unexpected(PositionedError{type.error().message, type.error().line, type.error().col});
    // The binders become part of the statement: `axiom a (n : Nat) : P n` is stored with the type
    // Pi n : Nat, P n.
    Expr closed = close_pi_over(*binders, std::move(*type));
    if (auto ok = kernel_add_axiom(vc.env, full, cmd.univ_params, closed, AxiomClass::Custom, vc.limits()); !ok) {
        env_push_result(vc, full, "axiom", kernel_error_text(ok.error()), cmd.line);
        return {};
    }
    DeclResult r;
    r.name = full;
    r.kind = "axiom";
    r.line = cmd.line;
    r.custom_axioms = {full};
    // The policy affects only the recorded status. The axiom is already in the environment, so
    // later declarations can refer to it either way; when allowed, it keeps the default status Ok.
    if (!vc.options.allow_custom_axioms) {
        r.status = DeclStatus::Axiom;
        r.message = "custom `axiom` rejected under strict policy";
    }
    vc.results.push_back(std::move(r));
    return {};
}

// A structure is an inductive type with one constructor `mk` over its fields, and one
// definition per field projecting it out.
std::expected<void, PositionedError> run_structure(VerifyContext& vc, const Command& cmd)
{
    syntax::CtorDecl mk;
    mk.name = "mk";
    mk.line = cmd.line;
    mk.col = cmd.col;
    for (const syntax::FieldDecl& f : cmd.fields) {
        syntax::BinderGroup g;
        g.names = {f.name};
        g.kind = BinderKind::Explicit;
        g.line = f.line;
        g.col = f.col;
        // The field's type is borrowed for the constructor: the command keeps owning it.
        g.type.reset(const_cast<syntax::Term*>(f.type.get()));
        mk.binders.push_back(std::move(g));
    }
    std::vector<syntax::CtorDecl> ctors;
    ctors.push_back(std::move(mk));
    // The null stands where an inductive declaration passes its written type, since no type is
    // taken from a structure command here.
    check_inductive(vc, cmd.line, cmd.name, cmd.univ_params, cmd.binders, nullptr, ctors);
    // The borrowed pointers must be let go before `ctors` is destroyed, or the field types would
    // be freed here and again by the command. They are reached through `ctors` because `mk` was
    // moved into it.
    for (syntax::BinderGroup& g : ctors[0].binders)
        (void)g.type.release();

    // The lookup tells whether the type was really added; without it there is nothing to project
    // from.
    const std::string full = name_qualify(vc.namespaces, cmd.name);
    if (!vc.env.lookup_here(full))
        return {};
    const ElabContext ctx = vc.elab_context(cmd.univ_params);
    LocalContext lctx;
    auto params = elab_binder_groups_plain(ctx, lctx, cmd.binders);
    if (!params)
        return {};
    std::vector<Level> levels;
    for (const std::string& u : cmd.univ_params)
        levels.push_back(Level::param(u));
    // Builds the type of `self`, the structure applied to its own parameters: for `Pair` with
    // parameters A and B this is Pair A B. The universe parameters are passed on unchanged as
    // levels.
    Expr self_type = mk_const(full, levels);
    for (const LocalBinder& p : *params)
        self_type = mk_app(std::move(self_type), mk_fvar(p.id));
    uint64_t self = local_push(lctx, "self", self_type);
    // A projection takes the structure's parameters first and then `self`, so `self` is appended
    // last.
    std::vector<LocalBinder> binders = *params;
    binders.push_back(LocalBinder{"self", self_type, BinderKind::Explicit, self});
    std::vector<std::pair<std::string, std::pair<Expr, Expr>>> projections;
    for (size_t i = 0; i < cmd.fields.size(); ++i) {
        auto ft = elaborate_term(ctx, lctx, *cmd.fields[i].type, std::nullopt);
        if (!ft)
            return {};
        // For field number i, counted from 0, the type is closed over parameters and `self`, and
        // the value is the matching lambda around projection i of `self`. The second field of Pair
        // A B thus uses index 1 and is named Pair followed by the field's name.
        Expr type = close_pi_over(binders, std::move(*ft));
        Expr value = close_lambda_over(binders, mk_proj(full, i, mk_fvar(self)));
        projections.push_back({full + "." + cmd.fields[i].name, {std::move(type), std::move(value)}});
    }
    // Definitions are added only after every field's type has elaborated, so a failure above
    // leaves no projection behind. The kernel's answer is dropped, and no result is recorded for a
    // projection.
    for (auto& [name, tv] : projections)
        (void)kernel_add_definition(vc.env, name, cmd.univ_params, tv.first, tv.second, vc.limits());
    return {};
}

// Elaborates a term and infers its type only to see that both succeed. Success leaves no result in
// the verdict; either failure stops the run, with an inference error placed at the start of the
// term.
std::expected<void, PositionedError> run_check(VerifyContext& vc, const Command& cmd)
{
    const ElabContext ctx = vc.elab_context({});
    LocalContext lctx;
    auto e = elaborate_term(ctx, lctx, *cmd.body, std::nullopt);
    if (!e)
        return std::unexpected(PositionedError{e.error().message, e.error().line, e.error().col});
    if (auto t = infer_type(ctx, lctx, *e); !t)
        return std::unexpected(PositionedError{kernel_error_text(t.error()), cmd.body->line, cmd.body->col});
    return {};
}

} // namespace

// Size and encoding are settled here, so the import code can hand the text straight to the parser.
std::expected<std::string, std::string> lean_text_file_read(const std::filesystem::path& path, size_t max_bytes)
{
    const std::string shown = path.string();
    auto text = state::read_text_file(shown, max_bytes);
    if (!text) {
        std::string why = text.error().message();
        // The reader names the path first; the caller's message names it once already.
        if (why.starts_with(shown + ": "))
            why.erase(0, shown.size() + 2);
        return std::unexpected(std::move(why));
    }
    if (!text::utf8_is_valid(*text))
        return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*text);
}

// Imports call this again with the same context, so namespaces, open names and the example counter
// carry over from call to call unless the caller restores them, as the import does for namespaces.
std::expected<void, PositionedError> lean_run_commands(VerifyContext& vc, const std::vector<Command>& commands)
{
    for (const Command& cmd : commands) {
        switch (cmd.kind) {
        case CommandKind::Import:
            if (auto ok = run_import(vc, cmd); !ok)
                return ok;
            break;
        case CommandKind::Namespace: vc.namespaces.push_back(cmd.name); break;
        case CommandKind::End:
            // Only the innermost namespace can be closed. An `end` without a name closes whatever
            // is innermost; one whose name differs, or that comes with no namespace open, changes
            // nothing.
            if (!vc.namespaces.empty() && (!cmd.has_name || vc.namespaces.back() == cmd.name))
                vc.namespaces.pop_back();
            break;
        case CommandKind::Open:
            for (const std::string& n : cmd.names) {
                if (std::find(vc.open.begin(), vc.open.end(), n) == vc.open.end())
                    vc.open.push_back(n);
            }
            break;
        case CommandKind::AxiomDecl:
            if (auto ok = run_axiom(vc, cmd); !ok)
                return ok;
            break;
        case CommandKind::DefDecl: check_definition(vc, cmd); break;
        case CommandKind::TheoremDecl:
            check_theorem(vc, cmd.line, cmd.name, cmd.univ_params, cmd.binders, *cmd.type, *cmd.body);
            break;
        case CommandKind::ExampleDecl:
            // Counting before use makes the first example `_example_1`. The counter lives in the
            // context, so examples in imported modules take numbers from the same sequence.
            ++vc.example_counter;
            check_theorem(vc, cmd.line, "_example_" + std::to_string(vc.example_counter), {}, cmd.binders, *cmd.type,
                          *cmd.body);
            break;
        case CommandKind::InductiveDecl:
            check_inductive(vc, cmd.line, cmd.name, cmd.univ_params, cmd.binders, cmd.type.get(), cmd.ctors);
            break;
        case CommandKind::StructureDecl:
            if (auto ok = run_structure(vc, cmd); !ok)
                return ok;
            break;
        case CommandKind::CheckCmd:
            if (auto ok = run_check(vc, cmd); !ok)
                return ok;
            break;
        }
    }
    return {};
}

namespace {

// Does the whole check on the calling thread's stack. A parse error gives a verdict with no
// results, since no command has run.
LeanVerdict verify_on_this_thread(std::string_view text, const VerifyOptions& options, TacticRunner tactics)
{
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    };
    LeanVerdict verdict;
    auto commands = syntax::parse_source(text);
    if (!commands) {
        verdict.error = line_col_message(commands.error().line, commands.error().col, commands.error().message);
        verdict.elapsed_us = elapsed();
        return verdict;
    }
    if (!tactics)
        tactics = lean_tactic_runner();
    // The environment is built from the shared prelude for this check alone, and declarations are
    // added to it rather than to the prelude.
    VerifyContext vc{Environment(prelude_env()), {}, default_open_namespaces(), {}, options, {}, 0, std::move(tactics)};
    auto ran = lean_run_commands(vc, *commands);
    // Results are taken before the outcome is looked at, so a run that stopped early still reports
    // the declarations checked up to then.
    verdict.results = std::move(vc.results);
    if (!ran)
        verdict.error = line_col_message(ran.error().line, ran.error().col, ran.error().message);
    verdict.elapsed_us = elapsed();
    return verdict;
}

} // namespace

LeanVerdict lean_verify_text(std::string_view text, const VerifyOptions& options, TacticRunner tactics)
{
    LeanVerdict verdict;
    bool done = false;
    // The lambda refers to this function's locals, so the thread must be joined before they are
    // read or go away. It passes `tactics` on without moving it, which leaves the runner intact
    // for the fallback.
    auto thread = platform::thread_start_joinable(CHECK_STACK_BYTES, [&] {
        verdict = verify_on_this_thread(text, options, tactics);
        done = true;
    });
    if (thread)
        thread->join();
    // When no thread could be started, `done` is still false and the check runs on the caller's
    // own stack instead, with whatever depth that allows.
    if (!done)
        verdict = verify_on_this_thread(text, options, std::move(tactics));
    return verdict;
}

} // namespace quarnel::lean
