// The symbol scanner over real trees beside universal-ctags (--output-format=json): the
// definitions of the kinds both know agree in name and line for nearly every one, both ways.
// The scanner reads line shapes, not a grammar, so high agreement is asked, not identity.
#include "tools/index/symbols.h"

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "text/code_language.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// (path relative to the tree, line, name).
using Definition = std::tuple<std::string, uint32_t, std::string>;

struct Agreement {
    size_t ours = 0;
    size_t theirs = 0;
    size_t both = 0;
    std::vector<Definition> missed; // ctags has it, the scanner does not (first few)
    std::vector<Definition> extra;  // the scanner has it, ctags does not (first few)
};

// ctags' definitions of the given kinds, through Python's json.
std::set<Definition> ctags_definitions(const fs::path& tree, const std::string& language, const std::string& kinds)
{
    const std::string script = R"PY(
import json, subprocess, sys
tree, language, kinds = sys.stdin.read().split('\n')[:3]
out = subprocess.run(['ctags', '--output-format=json', '--fields=+nK', '--extras=-F', '-R', '--languages=' + language,
                      '--kinds-' + language + '=' + kinds, '-f', '-', '.'], cwd=tree, capture_output=True,
                     text=True, errors='replace', check=True).stdout
for line in out.splitlines():
    tag = json.loads(line)
    # Anonymous structures and enumerations get made-up names that no line holds.
    if tag.get('_type') == 'tag' and 'line' in tag and not tag['name'].startswith('__anon'):
        path = tag['path'][2:] if tag['path'].startswith('./') else tag['path']
        print(path, tag['line'], tag['name'], sep='\t')
)PY";
    const test::ProgramOutput out = test::run_python(script, tree.string() + "\n" + language + "\n" + kinds + "\n");
    EXPECT_EQ(out.exit_code, 0) << "universal-ctags missing? run scripts/setup-deps.sh --tests: " << out.err;
    std::set<Definition> found;
    for (const std::string& line : test::output_lines(out.out)) {
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        found.emplace(line.substr(0, a), uint32_t(std::stoul(line.substr(a + 1, b - a - 1))), line.substr(b + 1));
    }
    return found;
}

// The scanner's definitions of the given kinds over the tree's files with that extension.
std::set<Definition> scanner_definitions(const fs::path& tree, const std::string& extension,
                                         const std::set<SymbolKind>& kinds)
{
    std::set<Definition> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(tree, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink() || it->path().extension() != extension)
            continue;
        const std::string relative = it->path().lexically_relative(tree).string();
        const std::string text = test::read_file(it->path());
        symbols_of_text(text::code_language_from_path(relative), text, [&](const FoundSymbol& s, uint32_t line) {
            if (kinds.contains(s.kind))
                found.emplace(relative, line, std::string(s.name));
        });
    }
    return found;
}

Agreement agreement(const std::set<Definition>& ours, const std::set<Definition>& theirs)
{
    Agreement a;
    a.ours = ours.size();
    a.theirs = theirs.size();
    for (const Definition& d : theirs) {
        if (ours.contains(d))
            ++a.both;
        else if (a.missed.size() < 8)
            a.missed.push_back(d);
    }
    for (const Definition& d : ours)
        if (!theirs.contains(d) && a.extra.size() < 8)
            a.extra.push_back(d);
    return a;
}

std::string shown(const std::vector<Definition>& list)
{
    std::string text;
    for (const auto& [path, line, name] : list)
        text += "\n  " + path + ":" + std::to_string(line) + " " + name;
    return text;
}

TEST(IndexSymbolsBesideCtags, RealTreesAgreeOnNearlyEveryDefinition)
{
    const struct {
        fs::path tree;
        std::string extension;
        std::string language;
        std::string ctags_kinds;
        std::set<SymbolKind> kinds;
        double least; // the share of each side's definitions the other side must have
    } cases[] = {
        // Python: classes, functions and methods (a method is a `def` to the scanner).
        {"/usr/lib/python3.11/asyncio", ".py", "Python", "cfm", {SymbolKind::Fn, SymbolKind::Class}, 0.99},
        {"/usr/lib/python3.11/email", ".py", "Python", "cfm", {SymbolKind::Fn, SymbolKind::Class}, 0.99},
        // C headers (ctags reads .h as C++): structures, unions, enumerations, type definitions and macros.
        {"/usr/include/linux", ".h", "C++", "sugtd",
         {SymbolKind::Struct, SymbolKind::Enum, SymbolKind::Type, SymbolKind::Macro}, 0.98},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree.string());
        ASSERT_TRUE(fs::is_directory(c.tree)) << "the tree is part of the system's python3 and libc headers";
        const Agreement a = agreement(scanner_definitions(c.tree, c.extension, c.kinds),
                                      ctags_definitions(c.tree, c.language, c.ctags_kinds));
        ASSERT_GT(a.theirs, 200u);
        EXPECT_GE(double(a.both), c.least * double(a.theirs))
            << a.both << " of ctags' " << a.theirs << " found; missed:" << shown(a.missed);
        EXPECT_GE(double(a.both), c.least * double(a.ours))
            << a.both << " of the scanner's " << a.ours << " known to ctags; extra:" << shown(a.extra);
    }
}

} // namespace
} // namespace quarnel::tools
