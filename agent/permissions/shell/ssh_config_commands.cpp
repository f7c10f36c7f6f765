/*
 * Collects the commands an ssh client configuration names by reading it line by line, without
 * working out which host they apply to. Reader::file handles one file and hands Include words to
 * Reader::include, which finds the paths and calls file again one level deeper. Both add to the
 * same `out`, so commands gather across files, and `unknown`, once set, stays set while reading
 * goes on with what is left. ssh_config_commands chooses the starting files and the directory for
 * relative includes.
 */
#include "agent/permissions/shell/ssh_config_commands.h"

#include "text/ascii.h"
#include "text/glob.h"
#include "text/white_space.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr size_t CONFIG_READ_MAX_BYTES = 1 << 20;
// Also what ends a file that includes itself: the first file has depth 0, and one at depth 17 is
// not read.
constexpr int INCLUDE_DEPTH_MAX = 16;

// ssh's words of a configuration line: blanks between, double quotes keep blanks in a word.
std::vector<std::string> config_words(std::string_view line)
{
    std::vector<std::string> words;
    std::string current;
    bool quoted = false, any = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone makes a word, so `""` counts as an empty word and is not lost. `=`
            // separates only until the first word is finished: `ProxyCommand=nc a=b` gives
            // `ProxyCommand`, `nc` and `a=b`.
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || (c == '=' && words.empty()))) {
            if (any)
                words.push_back(std::move(current));
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any)
        words.push_back(std::move(current));
    return words;
}

// Holds `home` by reference, so the caller's optional must outlive the reader.
struct Reader {
    const std::optional<fs::path>& home;
    fs::path include_base; // where a relative Include is looked up
    SshConfigCommands out;

    void file(const fs::path& path, int depth)
    {
        std::error_code ec;
        if (!fs::exists(fs::status(path, ec)))
            return;
        // The order matters: file_size sets `ec`, which is tested last, so a size that cannot be
        // read counts as unread, like a file that is too large.
        if (depth > INCLUDE_DEPTH_MAX || fs::file_size(path, ec) > CONFIG_READ_MAX_BYTES || ec) {
            out.unknown = std::string(SSH_CONFIG_UNREAD);
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            out.unknown = std::string(SSH_CONFIG_UNREAD);
            return;
        }
        std::string line;
        // `Host` lines get no treatment of their own, so commands under them are collected
        // whichever host the block is for.
        while (std::getline(in, line)) {
            const std::string_view trimmed = text::trim_ascii_white_space(line);
            if (trimmed.empty() || trimmed.starts_with('#'))
                continue;
            const std::vector<std::string> words = config_words(trimmed);
            if (words.empty())
                continue;
            const std::string key = text::ascii_lower(words[0]);
            // The rest of the line, as ssh hands a command to the shell.
            const auto rest = [&] {
                // Taken from the raw line, because config_words drops the quotes that the shell
                // still has to see in the command.
                std::string_view tail = trimmed.substr(words[0].size());
                while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t' || tail.front() == '='))
                    tail.remove_prefix(1);
                return std::string(tail);
            };
            if (key == "localcommand" || key == "proxycommand" || key == "knownhostscommand") {
                if (words.size() > 1 && text::ascii_lower(words[1]) != "none")
                    out.commands.push_back(rest());
            } else if (key == "match") {
                // `exec` needs a word after it to count. The extra step skips that word, so a
                // command that is itself `exec` is not taken for another criterion.
                for (size_t k = 1; k + 1 < words.size(); ++k)
                    if (text::ascii_lower(words[k]) == "exec") {
                        out.commands.push_back(words[k + 1]);
                        out.matches_by_command = true;
                        ++k;
                    }
            } else if (key == "include") {
                for (size_t k = 1; k < words.size(); ++k)
                    include(words[k], depth);
            }
        }
    }

    void include(const std::string& word, int depth)
    {
        fs::path path{word};
        if (word.starts_with("~/")) {
            if (!home) {
                out.unknown = std::string(SSH_CONFIG_UNREAD);
                return;
            }
            path = *home / word.substr(2);
        } else if (path.is_relative()) {
            path = include_base / path;
        }
        const std::string name = path.filename().string();
        // Only the last part of a path is matched against a directory. A pattern further up is not
        // followed and is reported as unread.
        if (path.parent_path().string().find_first_of("*?[") != std::string::npos) {
            out.unknown = std::string(SSH_CONFIG_UNREAD);
            return;
        }
        if (name.find_first_of("*?[") == std::string::npos)
            return file(path, depth + 1);
        // A pattern in the last part: the files it matches, in the order ssh reads them.
        std::vector<fs::path> matched;
        std::error_code ec;
        for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
            if (text::glob_match(name, it->path().filename().string()))
                matched.push_back(it->path());
        std::sort(matched.begin(), matched.end());
        for (const fs::path& one : matched)
            file(one, depth + 1);
    }
};

} // namespace

// A given `file` replaces both default files, so the system's configuration is not read with it.
SshConfigCommands ssh_config_commands(const std::optional<fs::path>& file, const std::optional<fs::path>& home)
{
    const fs::path user_dir = home ? *home / ".ssh" : fs::path("/etc/ssh");
    if (file) {
        Reader reader{home, user_dir, {}};
        reader.file(*file, 0);
        return std::move(reader.out);
    }
    Reader reader{home, user_dir, {}};
    if (home)
        reader.file(*home / ".ssh" / "config", 0);
    // Must change before the system file is read, whose relative includes belong to /etc/ssh. The
    // reader stays the same, so the user's commands are kept.
    reader.include_base = "/etc/ssh";
    reader.file("/etc/ssh/ssh_config", 0);
    return std::move(reader.out);
}

} // namespace quarnel::agent
