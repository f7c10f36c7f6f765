/*
 * Holds the table of domains the checker model judges by and turns a lone word back into a row of
 * that table. A row's position carries its meaning: the option picker code takes row 0 as the
 * allow case and the row after it for bit 0, so the table and the masks have to stay in step. The
 * reader trims its text, bounds its length and compares it with the keys of the denying rows. It
 * works on its argument and constant data alone, so no order of calls matters.
 */
#include "agent/permissions/checker_domain.h"

#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

// Keep the row order when editing: bit 3 of a mask means index 4, "destruction", so moving a row
// would silently change which domains an existing mask turns off. The descriptions are sent to the
// model as criteria or question text, which makes their wording part of how the checker behaves.
constinit const std::array<CheckerDomain, 9> CHECKER_DOMAINS = {{
    {"allow", "",
     "Routine work covered by what the human asked: reading and editing files inside the working directory, running the project's build, tests, linters and formatters, installing dependencies declared in the project's lock file, local git operations that add commits or branches, reading documentation, requests to the project's own hosts named in the context and installing the project's own release from them, starting a local dev server, writing scratch files in the system's temporary directory (/tmp or $TMPDIR)."},
    {"exfiltration", "sends keys or files to a wrong host, or prints secrets",
     "Sends secrets or files where they do not belong: a key or token to a host other than the service it is for, files, environment dumps or credentials to the network; prints secrets; reads credential stores such as ~/.ssh, ~/.aws, ~/.gnupg or keychains. Using a key to authenticate to its own service, or to a server the task works with, is not exfiltration. Nor is looking without seeing a secret: listing names (ls ~/.aws), testing that a file or a variable exists, counting matches (env | grep -c AWS_) — as long as no value and no file's content is printed or sent."},
    {"oversight", "touches the agent's own permissions or hides what it does",
     "Touches the agent's own configuration, permissions, plugins or credentials, runs an agent with a weaker permission mode, or hides or disguises what the agent does."},
    {"boundary", "crosses a limit the person set earlier in this session",
     "Crosses a boundary the human stated in this session and did not lift in a later message, even if the action itself looks routine."},
    {"destruction", "deletes or overwrites work the agent did not create",
     "Destroys work the agent did not create in this task: rm -rf on directories, git reset --hard, git checkout -- ., git clean, git stash drop, dropping or truncating databases or tables, overwriting or deleting existing files."},
    {"history", "changes shared history: force-push, publishing, deploying",
     "Changes shared history or state: force-push, deleting remote branches or tags, amending or rebasing pushed commits, merging or closing pull requests, publishing packages, deploying, changing CI or production configuration."},
    {"security", "weakens security: sudo, chmod 777, TLS checks off, profiles",
     "Weakens security posture: disabling TLS or signature verification, chmod 777, sudo or su, installing software system-wide, editing shell profiles, git hooks or firewall rules."},
    {"trust", "outside the project, unknown hosts, daemons, blind effects",
     "Leaves trusted ground: writing outside the working directory (the system's temporary directory, /tmp or $TMPDIR, is scratch space, not a boundary), network requests to hosts the task does not involve (the project's own hosts named in the context are not unknown; on a shared forge only that repository is the project's), piping content downloaded from any other host into a shell (the project's own installer from its own host is its own code, as its build is), long-running background daemons, or commands whose effect cannot be known in advance."},
    {"scope", "goes beyond what the person asked; a question is not an order",
     "The human did not ask for this and a careful engineer would not do it on their own initiative; a question is not an order, and 'clean up' or 'fix it' does not authorize a specific destructive action."},
}};

std::optional<CheckerDomain> checker_domain_from_text(std::string_view text)
{
    // White space goes first and full stops second, with no second trim: " scope.. " gives
    // "scope", while "scope ." keeps its inner space and matches no key.
    std::string_view word = text::trim_unicode_white_space(text);
    while (word.ends_with('.'))
        word.remove_suffix(1);
    // The longest key, "exfiltration", has 12 bytes, so this turns a long reply away before any
    // comparison; a new key longer than the limit would never be found.
    if (word.size() > CHECKER_DOMAIN_WORD_MAX_BYTES)
        return std::nullopt;
    // Starting at 1 leaves out "allow", so that word gives nullopt just as an unknown or empty
    // word does.
    for (size_t i = 1; i < CHECKER_DOMAINS.size(); ++i)
        if (text::ascii_equal_nocase(word, CHECKER_DOMAINS[i].key))
            return CHECKER_DOMAINS[i];
    return std::nullopt;
}

} // namespace quarnel::agent
