// The parser's whole output over a corpus: every node with its kind, fields, position and depth,
// or the first error, written out and compared with the recorded trees in corpus/. A change to
// the lexer or the parser that alters any result, however small, shows here as a diff.
//
// corpus/snippets.txt holds one text per line (\n, \t, \r and \\ escaped); each is parsed on its
// own. Every other corpus/*.lean file is parsed whole. A missing or different record fails the
// test and leaves the new dump beside it as NAME.tree.new.
#include "lean/syntax/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quarnel::lean::syntax {
namespace tree_golden_tests {

namespace fs = std::filesystem;

// Built from the QUARNEL_SOURCE_DIR macro, so the corpus is found in the source tree whatever
// directory the test runs from, and new dumps land there beside their records.
const fs::path CORPUS = fs::path(QUARNEL_SOURCE_DIR) / "tests/lean/syntax/corpus";

// Walks a parse result depth first and appends a text form to `out`, which is not cleared between
// calls: one Dumper can gather many results into one record. Two spaces of indent mark one level
// of nesting. The recorded trees hold this exact text, so changing a label, a separator or the
// order of fields here means recording them again.
class Dumper {
public:
    std::string out;

    void term(const Term* t, int indent)
    {
        pad(indent);
        // Arms, list elements, calc steps, constructors and fields pass their pointers without a
        // check, so an absent term there shows as its own `null` line instead of vanishing from
        // the dump.
        if (!t) {
            out += "null\n";
            return;
        }
        // Indexed by the numeric value of `kind`, without a bounds check. The names must stand in
        // the order of the enumerators, and a new kind needs its entry at the matching position.
        static const char* kinds[] = {"NameRef", "ExplicitRef", "Number", "SortLit", "Hole", "Sorry", "Application",
                                      "Fun", "Forall", "Exists", "ArrowType", "LetIn", "HaveIn", "IfThenElse",
                                      "MatchWith", "BinaryOp", "NotOp", "Negate", "ListLit", "PairLit", "AnonCtor",
                                      "FieldAccess", "ByTactics", "CalcChain", "TypeAscription"};
        out += kinds[size_t(t->kind)];
        at(t->line, t->col);
        out += " d" + std::to_string(t->depth);
        // Name, value, sort and op are written whatever the kind, so a stray value in a field that
        // the kind does not use also shows as a difference.
        out += " name=\"" + t->name + "\" value=" + std::to_string(t->value);
        out += " sort=" + std::to_string(int(t->sort.tag)) + "/" + std::to_string(t->sort.level);
        out += " op=" + std::to_string(int(t->op)) + "\n";
        // Slots that are set are written in the order a, b, c, without a slot label; empty ones
        // leave no line.
        for (const TermPtr* child : {&t->a, &t->b, &t->c})
            if (*child)
                term(child->get(), indent + 1);
        binders(t->binders, indent + 1);
        for (const MatchArm& arm : t->arms) {
            pad(indent + 1);
            out += "arm";
            at(arm.line, arm.col);
            out += "\n";
            pattern(arm.pattern, indent + 2);
            term(arm.rhs.get(), indent + 2);
        }
        for (const TermPtr& e : t->elems)
            term(e.get(), indent + 1);
        for (const Tactic& tac : t->tactics)
            tactic(tac, indent + 1);
        steps(t->steps, indent + 1);
    }

    void binders(const std::vector<BinderGroup>& groups, int indent)
    {
        for (const BinderGroup& g : groups) {
            pad(indent);
            out += "binder kind=" + std::to_string(int(g.kind));
            at(g.line, g.col);
            names(g.names);
            out += "\n";
            // A group without a type ends at its header line, which keeps an untyped binder
            // distinct from a typed one.
            if (g.type)
                term(g.type.get(), indent + 1);
        }
    }

    void pattern(const Pattern& p, int indent)
    {
        pad(indent);
        out += "pattern kind=" + std::to_string(int(p.kind)) + " value=" + std::to_string(p.value) + " name=\"" +
               p.name + "\"";
        at(p.line, p.col);
        out += "\n";
        for (const Pattern& a : p.args)
            pattern(a, indent + 1);
    }

    void steps(const std::vector<CalcStep>& list, int indent)
    {
        for (const CalcStep& s : list) {
            pad(indent);
            out += "step rel=" + std::to_string(int(s.rel));
            at(s.line, s.col);
            out += "\n";
            term(s.lhs.get(), indent + 1);
            term(s.rhs.get(), indent + 1);
            term(s.proof.get(), indent + 1);
        }
    }

    void tactic(const Tactic& t, int indent)
    {
        pad(indent);
        out += "tactic kind=" + std::to_string(int(t.kind));
        at(t.line, t.col);
        names(t.names);
        // `has_name` is written beside the name, so that an absent name and an empty one give
        // different text.
        out += " name=\"" + t.name + "\" has_name=" + std::to_string(int(t.has_name)) + "\n";
        if (t.term)
            term(t.term.get(), indent + 1);
        if (t.proof)
            term(t.proof.get(), indent + 1);
        steps(t.steps, indent + 1);
        for (const RwRule& r : t.rules) {
            pad(indent + 1);
            out += std::string("rule reverse=") + (r.reverse ? "1" : "0") + "\n";
            term(r.term.get(), indent + 2);
        }
        // The nested tactics go one level deeper, `first` ahead of `then`, after the terms, steps
        // and rules of the tactic that holds them.
        if (t.first)
            tactic(*t.first, indent + 1);
        if (t.then)
            tactic(*t.then, indent + 1);
    }

    void command(const Command& c)
    {
        out += "command kind=" + std::to_string(int(c.kind));
        at(c.line, c.col);
        out += " name=\"" + c.name + "\" has_name=" + std::to_string(int(c.has_name));
        names(c.names);
        out += " univ";
        names(c.univ_params);
        out += "\n";
        binders(c.binders, 1);
        // Type and body are both optional, so each gets a label line; without it a command with
        // one of them would read the same either way.
        if (c.type) {
            pad(1);
            out += "type\n";
            term(c.type.get(), 2);
        }
        if (c.body) {
            pad(1);
            out += "body\n";
            term(c.body.get(), 2);
        }
        for (const CtorDecl& k : c.ctors) {
            pad(1);
            out += "ctor \"" + k.name + "\"";
            at(k.line, k.col);
            out += "\n";
            binders(k.binders, 2);
            term(k.type.get(), 2);
        }
        for (const FieldDecl& f : c.fields) {
            pad(1);
            out += "field \"" + f.name + "\"";
            at(f.line, f.col);
            out += "\n";
            term(f.type.get(), 2);
        }
    }

    void result(const ParseResult<std::vector<Command>>& r)
    {
        // A failed parse gives a single line such as `error 1:25 message`. FilesParseAsRecorded
        // relies on that line starting with `error`.
        if (!r) {
            out += "error " + std::to_string(r.error().line) + ":" + std::to_string(r.error().col) + " " +
                   r.error().message + "\n";
            return;
        }
        out += "commands " + std::to_string(r->size()) + "\n";
        for (const Command& c : *r)
            command(c);
    }

private:
    void pad(int indent) { out.append(size_t(indent) * 2, ' '); }
    void at(uint64_t line, uint64_t col) { out += " @" + std::to_string(line) + ":" + std::to_string(col); }
    void names(const std::vector<std::string>& list)
    {
        out += " [";
        // The separator goes before every name but the first: x and y give ` [x y]`, and an empty
        // list gives ` []`.
        for (size_t i = 0; i < list.size(); ++i)
            out += (i ? " " : "") + list[i];
        out += "]";
    }
};

std::string read_file(const fs::path& path)
{
    // Binary mode keeps line endings as they are on disk, so the parser's positions and the
    // comparison with a record do not depend on the platform. A file that cannot be opened reads
    // as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string unescape_line(std::string_view line)
{
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        // A backslash at the very end of the line has nothing to escape and is kept as it is.
        if (line[i] != '\\' || i + 1 == line.size()) {
            out += line[i];
            continue;
        }
        // Consumes the escaped character too, so an escaped backslash followed by n yields a
        // backslash and the letter n, not a newline. An unknown escape yields the character
        // itself.
        const char e = line[++i];
        out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
    }
    return out;
}

// Compares a dump with its record; on a difference names the first differing line.
void expect_recorded(const fs::path& record, const std::string& dump)
{
    // Appended to the whole name, so snippets.tree gives snippets.tree.new; replacing the
    // extension would lose the `.tree`.
    const fs::path fresh = fs::path(record.string() + ".new");
    if (!fs::exists(record) || read_file(record) != dump) {
        // The temporary stream closes at the end of this statement, so the new dump is on disk
        // before the failure is reported.
        std::ofstream(fresh, std::ios::binary) << dump;
        std::string first_difference;
        if (fs::exists(record)) {
            std::istringstream want(read_file(record)), got(dump);
            std::string a, b;
            for (size_t n = 1;; ++n) {
                // Both reads happen on every round, which keeps the two streams on the same line
                // number.
                const bool more_a = bool(std::getline(want, a)), more_b = bool(std::getline(got, b));
                if (!more_a && !more_b)
                    break;
                // The ends are compared as well as the texts: if one side merely has an extra
                // empty last line, both strings can be empty while just one stream has ended.
                if (a != b || more_a != more_b) {
                    first_difference = "line " + std::to_string(n) + ": recorded `" + (more_a ? a : "<end>") +
                                       "`, now `" + (more_b ? b : "<end>") + "`";
                    break;
                }
            }
        }
        // A non-fatal failure, so the caller's loop goes on to the remaining corpus files.
        ADD_FAILURE() << record << " differs (new dump in " << fresh << "); " << first_difference;
        return;
    }
    // Clears a dump left by an earlier failing run; removing a path that does not exist is no
    // error.
    fs::remove(fresh);
}

TEST(ParserCorpus, SnippetsParseAsRecorded)
{
    std::istringstream lines(read_file(CORPUS / "snippets.txt"));
    Dumper d;
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string text = unescape_line(line);
        // The header keeps the escaped form, so a snippet with newlines still takes one line above
        // its result. Snippets that fail to parse are valid entries: their error is what gets
        // recorded.
        d.out += "== " + line + "\n";
        d.result(parse_source(text));
        ++count;
    }
    // A missing file reads as empty text and gives no lines; stopping here avoids writing an empty
    // dump as the new record.
    ASSERT_GT(count, 0u) << "the corpus is missing";
    expect_recorded(CORPUS / "snippets.tree", d.out);
}

TEST(ParserCorpus, FilesParseAsRecorded)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(CORPUS))
        if (entry.path().extension() == ".lean")
            files.push_back(entry.path());
    // Directory iteration has no specified order; sorting makes failures appear in the same order
    // on every run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "the corpus is missing";
    for (const fs::path& file : files) {
        Dumper d;
        d.result(parse_source(read_file(file)));
        // `rfind` with position 0 matches only at the start, so the word `error` deeper in the
        // dump does no harm. Even a recorded error fails here, unlike in the snippets test.
        EXPECT_EQ(d.out.rfind("error", 0), std::string::npos) << file << " is meant to parse whole: " << d.out;
        fs::path record = file;
        // Foo.lean is compared with Foo.tree. A file named snippets.lean would collide with the
        // record of the snippets test.
        record.replace_extension(".tree");
        expect_recorded(record, d.out);
    }
}

} // namespace tree_golden_tests
} // namespace quarnel::lean::syntax
