// agent/ratchet/rsi_frozen.cpp: the command scan, the candidate rules and the frozen-path match.
#include "agent/ratchet/rsi_frozen.h"

#include "platform/file.h"
#include "platform/file_read.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <optional>
#include <system_error>
#include <vector>

namespace quarnel::agent {

namespace {

// A "crates" directory with more members than this is not a workspace one reads whole.
constexpr size_t MAX_CRATES = 4096;
// Links followed on one path before it counts as a loop (the system's own limit).
constexpr int MAX_LINK_HOPS = 40;

// Words of a command: quotes group (and are dropped), white space and ; & | ( ) separate.
std::vector<std::string> frozen_command_words(std::string_view command)
{
    std::vector<std::string> words;
    std::string word;
    std::optional<char> quote;
    auto end_word = [&] {
        if (!word.empty())
            words.push_back(std::move(word));
        word.clear();
    };
    for (size_t pos = 0; pos < command.size();) {
        const text::Utf8Step step = text::utf8_decode_at(command, pos);
        const size_t length = step.length == 0 ? 1 : step.length;
        const std::string_view bytes = command.substr(pos, length);
        pos += length;
        if (quote) {
            if (bytes.size() == 1 && bytes[0] == *quote)
                quote.reset();
            else
                word += bytes;
            continue;
        }
        if (bytes == "'" || bytes == "\"") {
            quote = bytes[0];
            continue;
        }
        if (text::is_unicode_white_space(step.code_point) || bytes == ";" || bytes == "&" || bytes == "|" ||
            bytes == "(" || bytes == ")") {
            end_word();
            continue;
        }
        word += bytes;
    }
    end_word();
    return words;
}

bool module_name(std::string_view name)
{
    if (name.empty())
        return false;
    size_t segment = 0;
    for (const char c : name) {
        if (c == '.') {
            if (segment == 0)
                return false;
            segment = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok)
            return false;
        ++segment;
    }
    return segment > 0;
}

void module_candidates(const std::filesystem::path& top, const std::filesystem::path& base, std::string_view name,
                       RsiFrozenSet& set)
{
    std::string path(name);
    for (char& c : path)
        if (c == '.')
            c = '/';
    for (const std::string& candidate :
         {path + ".py", path + "/__init__.py", "src/" + path + ".py", "src/" + path + "/__init__.py"})
        rsi_frozen_add_if_file(top, base, candidate, set);
}

void plain_word(const std::filesystem::path& top, const std::filesystem::path& base, std::string_view word,
                RsiFrozenSet& set)
{
    if (const size_t eq = word.find('='); eq != std::string_view::npos && eq + 1 < word.size())
        rsi_frozen_add_if_file(top, base, word.substr(eq + 1), set);
    if (!word.starts_with('-'))
        rsi_frozen_add_if_file(top, base, word, set);
}

// "--test NAME" / "--test=NAME" and their bench twins; true when the word was one of them.
bool target_word(const std::filesystem::path& top, const std::filesystem::path& base, const std::vector<std::string>& words,
                 size_t& i, RsiFrozenSet& set)
{
    const std::string& word = words[i];
    for (const auto& [flag, kind] : {std::pair<std::string_view, std::string_view>{"--test", "tests"}, {"--bench", "benches"}}) {
        if (word == flag && i + 1 < words.size() && !words[i + 1].starts_with('-')) {
            rsi_frozen_test_target(top, base, kind, words[i + 1], set);
            i += 2;
            return true;
        }
        if (word.size() > flag.size() + 1 && word.starts_with(flag) && word[flag.size()] == '=') {
            rsi_frozen_test_target(top, base, kind, std::string_view(word).substr(flag.size() + 1), set);
            i += 1;
            return true;
        }
    }
    return false;
}

// Lexically resolves `path` (absolute) from the root, following each link on the way, and adds
// every link met inside the tree (`prefix`: the real top directory and a slash): a link the
// commands go through is as much part of what they run as its target, and repointing it would
// change what is measured. Gives the real path, or none past too many links.
std::optional<std::filesystem::path> frozen_links_on_way(const std::filesystem::path& path, const std::string& prefix,
                                                         RsiFrozenSet& set, int& hops)
{
    std::filesystem::path at = path.root_path();
    for (const std::filesystem::path& part : path.relative_path()) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const std::filesystem::path next = at / part;
        const std::optional<std::filesystem::path> target = platform::read_symlink(next);
        if (!target) {
            at = next;
            continue;
        }
        if (++hops > MAX_LINK_HOPS)
            return std::nullopt;
        if (const std::string text = next.string(); text.starts_with(prefix))
            if (std::string rel = rel_path_normalize(std::string_view(text).substr(prefix.size())); !rel.empty())
                set.insert(std::move(rel));
        const std::optional<std::filesystem::path> resolved =
            frozen_links_on_way(target->is_absolute() ? *target : at / *target, prefix, set, hops);
        if (!resolved)
            return std::nullopt;
        at = *resolved;
    }
    return at;
}

} // namespace

std::string rel_path_normalize(std::string_view path)
{
    std::string out(text::trim_unicode_white_space(path));
    for (char& c : out)
        if (c == '\\')
            c = '/';
    while (out.starts_with("./"))
        out.erase(0, 2);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out;
}

void rsi_frozen_add_if_file(const std::filesystem::path& top, const std::filesystem::path& base,
                            std::string_view candidate, RsiFrozenSet& set)
{
    const std::string_view trimmed = text::trim_unicode_white_space(candidate);
    if (trimmed.empty())
        return;
    const std::filesystem::path joined = base / std::filesystem::path(std::string(trimmed));
    Result<platform::EntryType> type = platform::followed_entry_type(joined);
    if (!type || *type != platform::EntryType::File)
        return;
    Result<std::filesystem::path> real_top = platform::canonical_path(top);
    Result<std::filesystem::path> real = platform::canonical_path(joined);
    if (!real_top || !real)
        return;
    const std::string top_text = real_top->string();
    const std::string path_text = real->string();
    const std::string prefix = top_text.ends_with('/') ? top_text : top_text + "/";
    if (!path_text.starts_with(prefix))
        return;
    const std::string rel = rel_path_normalize(std::string_view(path_text).substr(prefix.size()));
    if (rel.empty())
        return;
    set.insert(rel);
    int hops = 0;
    RsiFrozenSet links;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(joined, error);
    if (!error && frozen_links_on_way(absolute, prefix, links, hops))
        set.insert(links.begin(), links.end());
}

void rsi_frozen_test_target(const std::filesystem::path& top, const std::filesystem::path& base,
                            std::string_view kind_dir, std::string_view name, RsiFrozenSet& set)
{
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos)
        return;
    const std::string k(kind_dir);
    const std::string n(name);
    rsi_frozen_add_if_file(top, base, k + "/" + n + ".rs", set);
    rsi_frozen_add_if_file(top, base, k + "/" + n + "/main.rs", set);
    std::vector<std::string> members;
    (void)platform::list_directory(base / "crates", MAX_CRATES, [&](const platform::DirEntry& entry) {
        if (text::utf8_is_valid(entry.name))
            members.push_back(entry.name);
        return true;
    });
    for (const std::string& member : members) {
        rsi_frozen_add_if_file(top, base, "crates/" + member + "/" + k + "/" + n + ".rs", set);
        rsi_frozen_add_if_file(top, base, "crates/" + member + "/" + k + "/" + n + "/main.rs", set);
    }
}

void rsi_frozen_from_command(const std::filesystem::path& top, const std::filesystem::path& run_dir,
                             std::string_view command, RsiFrozenSet& set)
{
    const std::vector<std::string> words = frozen_command_words(command);
    // The command runs in `run_dir`, so that is where its words name files; the top directory is
    // looked at too, so that a word naming a file there stays frozen from any directory.
    for (const std::filesystem::path& base : {run_dir, top}) {
        for (size_t i = 0; i < words.size();) {
            if (target_word(top, base, words, i, set))
                continue;
            const std::string& word = words[i];
            if (word == "-m" && i + 1 < words.size() && !words[i + 1].starts_with('-') && module_name(words[i + 1])) {
                module_candidates(top, base, words[i + 1], set);
                i += 2;
                continue;
            }
            if (word.starts_with("-m=") && module_name(std::string_view(word).substr(3))) {
                module_candidates(top, base, std::string_view(word).substr(3), set);
                ++i;
                continue;
            }
            plain_word(top, base, word, set);
            ++i;
        }
    }
}

void rsi_frozen_add_declared(const std::filesystem::path& top, const std::filesystem::path& run_dir,
                             std::string_view entry, RsiFrozenSet& set)
{
    const std::string path = rel_path_normalize(entry);
    if (path.empty())
        return;
    set.insert(path);
    // The person typed the entry where the run's commands run: the same path from the top, when
    // it stays inside it, is what changed paths are compared with (an absolute path into the tree
    // or one through ".." included). Not checked against the file system: it may not exist yet.
    Result<std::filesystem::path> real_top = platform::canonical_path(top);
    Result<std::filesystem::path> real_dir = platform::canonical_path(run_dir);
    if (!real_top || !real_dir)
        return;
    std::filesystem::path from_top;
    if (const std::filesystem::path typed(path); typed.is_absolute()) {
        for (const std::filesystem::path& root : {top, *real_top}) {
            from_top = typed.lexically_normal().lexically_relative(root.lexically_normal());
            if (!from_top.empty() && *from_top.begin() != "..")
                break;
        }
    } else {
        const std::filesystem::path inside = real_dir->lexically_relative(*real_top);
        if (inside.empty() || *inside.begin() == "..")
            return;
        from_top = (inside / typed).lexically_normal();
    }
    if (from_top.empty() || *from_top.begin() == "..")
        return;
    if (std::string rel = rel_path_normalize(from_top.generic_string()); !rel.empty() && rel != ".")
        set.insert(std::move(rel));
}

bool rsi_frozen_hit(std::string_view changed, std::string_view frozen)
{
    if (frozen.empty())
        return false;
    if (changed == frozen)
        return true;
    return changed.size() > frozen.size() && changed.starts_with(frozen) && changed[frozen.size()] == '/';
}

} // namespace quarnel::agent
