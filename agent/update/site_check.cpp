// agent/update/site_check.cpp: the signed release feed, its checksums and the install of the
// build it names.
#include "agent/update/site_check.h"

#include "agent/update/install_receipt.h"
#include "agent/update/release_key.h"
#include "agent/update/release_signature.h"
#include "agent/update/update_decision.h"
#include "agent/update/update_progress.h"
#include "agent/update/versions_store.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/wall_clock.h"
#include "state/fs/atomic_write.h"
#include "state/fs/file_lock.h"
#include "state/fs/text_file.h"
#include "state/lang/lang.h"
#include "text/hex.h"
#include "text/lines.h"
#include "text/number.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <map>

namespace quarnel::agent {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t THROTTLE_SECONDS = 600;
constexpr std::string_view HINT_RELEASE = "/update installs it, its signature checked";
constexpr std::string_view HINT_DEVELOPER = "/update installs it if your build is in its history";

std::string shown(std::string_view english, std::initializer_list<std::string_view> values = {})
{
    return state::translate_filled(english, values);
}

std::string sha256_hex(std::string_view bytes)
{
    const platform::Sha256 digest = platform::sha256(bytes);
    return text::hex_encode(std::span<const uint8_t>(digest.data(), digest.size()));
}

// The tab-separated key:value fields of a trusted comment; a later key replaces an earlier one.
std::map<std::string, std::string, std::less<>> comment_fields(std::string_view comment)
{
    std::map<std::string, std::string, std::less<>> fields;
    for (std::string_view field : text::split_at(comment, '\t')) {
        // Cut at the first colon, so a value may hold colons itself; a field without one is passed
        // over.
        const size_t colon = field.find(':');
        if (colon == std::string_view::npos)
            continue;
        fields[std::string(field.substr(0, colon))] = std::string(field.substr(colon + 1));
    }
    return fields;
}

// Compares whole fields, so "release:1.2" does not match "release:1.20". Unlike in comment_fields,
// a repeated key hides nothing.
bool comment_has_field(std::string_view comment, std::string_view exact)
{
    const std::vector<std::string_view> fields = text::split_at(comment, '\t');
    return std::ranges::find(fields, exact) != fields.end();
}

std::string first_line_trimmed(std::string_view text)
{
    std::string_view line = text.substr(0, text.find('\n'));
    return std::string(text::trim_unicode_white_space(line));
}

// <data>/update/site-checked: when, which site, the feed's first line.
void site_checked_write(const fs::path& data_dir, std::string_view site, uint64_t now, std::string_view feed)
{
    // Failures are dropped: the record only spares requests, and without it the next automatic
    // check asks the site again.
    const fs::path dir = update_dir(data_dir);
    if (!platform::create_directories(dir, 0700))
        return;
    (void)state::write_file_atomic(dir / "site-checked",
                                   std::to_string(now) + "\n" + std::string(site) + "\n" + first_line_trimmed(feed) + "\n");
}

// The cached feed line when the record is for this site and younger than the throttle.
std::optional<std::string> site_checked_fresh(const fs::path& data_dir, std::string_view site, uint64_t now)
{
    const Result<std::string> text = state::read_text_file((update_dir(data_dir) / "site-checked").string(), 65'536);
    if (!text)
        return std::nullopt;
    const std::vector<std::string_view> lines = text::split_lines_trim_cr(*text);
    // Two lines are enough for a record. A missing feed line gives an empty text further down,
    // which the caller tells apart from none: the site was asked lately, but there is nothing to
    // show.
    if (lines.size() < 2 || lines[1] != site)
        return std::nullopt;
    const std::optional<uint64_t> at = text::parse_u64(lines[0], text::LeadingPlus::allowed);
    // A record made at 1000 is fresh up to 1599 and old at 1600. A time ahead of the clock counts
    // as age 0.
    if (!at || (now > *at ? now - *at : 0) >= THROTTLE_SECONDS)
        return std::nullopt;
    return lines.size() > 2 ? std::string(text::trim_unicode_white_space(lines[2])) : std::string();
}

bool stored_build_is_developer(const fs::path& data_dir, std::string_view name)
{
    // A stored build without a readable stamp counts as not a developer's.
    const std::optional<BuildStamp> stamp = version_build_stamp(data_dir, name);
    return stamp && stamp_is_developer(*stamp);
}

// The text is the build's label, a tab and what to say about it, with a further "\tanyway" when
// the person may override a refusal.
struct SiteAnswer {
    std::string text;
    bool updated = false;
};

SiteAnswer label_only(const BuildStamp& stamp, bool updated) { return {stamp_short_label(stamp) + "\t", updated}; }

// The install of a release whose feed is proven; a reason for the person when it stops.
struct SiteRefusal {
    std::string reason;
    bool overridable = false;
};

} // namespace

// Each line is a hash, white space and a name. The first line that has both the right name and a
// well-formed hash answers.
std::optional<std::string> sums_lookup(std::string_view sums, std::string_view file)
{
    for (std::string_view line : text::split_lines_trim_cr(sums)) {
        size_t cut = 0;
        while (cut < line.size() && !text::is_ascii_white_space(line[cut]) && line[cut] != '\v')
            ++cut;
        // A line that starts with white space has no hash, and one without white space has no
        // name.
        if (cut == 0 || cut == line.size())
            continue;
        const std::string_view hash = line.substr(0, cut);
        const std::string_view name = text::trim_unicode_white_space_start(line.substr(cut + 1));
        // A "*" before the name is the mark sha256sum writes for binary mode; it is not part of
        // the name.
        if (name != file && !(name.size() == file.size() + 1 && name.front() == '*' && name.substr(1) == file))
            continue;
        // A malformed hash does not end the search, so a later line for the same file can still
        // answer.
        if (hash.size() != 64 || !std::ranges::all_of(hash, [](char c) { return text::hex_digit_value(c) >= 0; }))
            continue;
        // Lower case, because the callers compare the hash as text with the result of sha256_hex.
        std::string lower(hash);
        std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c + 32) : c; });
        return lower;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> release_asset_for_target(std::string_view sums,
                                                                            std::string_view target)
{
    const auto named = [&](std::string_view t) -> std::optional<std::pair<std::string, std::string>> {
        std::string file = "quarnel-" + std::string(t);
        if (t.find("windows") != std::string_view::npos)
            file += ".exe";
        if (std::optional<std::string> hash = sums_lookup(sums, file))
            return std::pair{file, *hash};
        return std::nullopt;
    };
    if (auto found = named(target))
        return found;
    // A gnu target falls back to the musl build when the release lists none of its own:
    // "x86_64-unknown-linux-gnu" looks for "quarnel-x86_64-unknown-linux-gnu", then for
    // "quarnel-x86_64-unknown-linux-musl". The target must end in exactly one of these suffixes.
    for (std::string_view gnu : {std::string_view("-unknown-linux-gnu"), std::string_view("-pc-linux-gnu")})
        if (target.ends_with(gnu))
            return named(std::string(target.substr(0, target.size() - gnu.size())) + "-unknown-linux-musl");
    return std::nullopt;
}

// Names the stored versions to remove: all but the command's current one, the first other one in
// the order of versions_list, and one developer build. With C current, the list C, B, A, D and D a
// developer build, B and D stay and only A is named.
std::vector<std::string> prune_plan(const InstallPaths& paths, const std::optional<std::string>& keep)
{
    const std::optional<std::string> current = current_version_of_command(paths);
    // Without a known current version nothing is named, since the one in use could not be spared.
    if (!current)
        return {};
    std::vector<std::string> names;
    for (const VersionEntry& entry : versions_list(paths.second))
        if (entry.name != *current)
            names.push_back(entry.name);
    std::optional<std::string> developer;
    // The version passed in wins when it is a developer build; otherwise the first developer build
    // in list order is spared.
    if (keep && stored_build_is_developer(paths.second, *keep))
        developer = keep;
    else
        for (const std::string& name : names)
            if (!developer && stored_build_is_developer(paths.second, name))
                developer = name;
    // This drops the first other version from the plan, so it stays stored. If it is also the
    // developer build, the erase below finds nothing more and only that one stays beside the
    // current version.
    if (!names.empty())
        names.erase(names.begin());
    if (developer)
        std::erase(names, *developer);
    return names;
}

// Writes the bytes as an executable in a fresh folder and returns its path. On an error the folder
// may be left half filled; the caller removes it.
std::expected<fs::path, std::string> stage_build(const fs::path& folder, std::string_view bytes)
{
    // Leftovers of an earlier run go first, so that the file below can be created as a new one.
    platform::remove_tree(folder);
    if (Result<void> made = platform::create_directories(folder, 0700); !made)
        return std::unexpected(folder.string() + ": " + made.error().message());
    const fs::path file = folder / STORED_BUILD_NAME;
    // Executable from the start: the installer's own check runs it (after every proof held).
    Result<platform::Fd> created = platform::create_new_file(file, 0755);
    if (!created)
        return std::unexpected(file.string() + ": " + created.error().message());
    if (Result<void> written = platform::write_all(created->get(), bytes); !written)
        return std::unexpected(file.string() + ": " + written.error().message());
    // The bytes are synced before the path is handed on. The descriptor is then closed, because
    // Linux refuses to run a file that is still open for writing.
    if (Result<void> synced = platform::sync_file(*created); !synced)
        return std::unexpected(file.string() + ": " + synced.error().message());
    *created = platform::Fd();
    (void)platform::sync_directory(folder);
    return file;
}

Result<UpdateOutcome> site_update_check(const std::string& site, const std::optional<InstallPaths>& install,
                                        const ReleaseCheckFlags& flags, const FeedFetch& feed_fetch,
                                        const ReleaseFetch& fetch, const std::optional<BuildStamp>& own)
{
    const int64_t now_ns = platform::wall_clock_ns();
    // A clock before 1970 counts as 0 instead of wrapping to a huge time.
    return site_update_check_with(site, install, flags, feed_fetch, fetch, own, release_public_key(),
                                  now_ns < 0 ? 0 : uint64_t(now_ns / 1'000'000'000));
}

// Runs the whole check with the key and the clock passed in. Until the feed is proven a failure is
// an error and nothing is recorded. Afterwards every end goes through `finish`, which records the
// site as checked, so a refused install also holds the next automatic check back for the throttle
// time.
Result<UpdateOutcome> site_update_check_with(const std::string& site, const std::optional<InstallPaths>& paths,
                                             const ReleaseCheckFlags& flags, const FeedFetch& feed_fetch,
                                             const ReleaseFetch& fetch,
                                             const std::optional<BuildStamp>& own, std::string_view public_key,
                                             uint64_t now)
{
    const bool install = flags[0] != 0;
    const bool anyway = flags[1] != 0;
    const bool explicit_check = flags[2] != 0;
    const auto error = [](std::string text) -> Result<UpdateOutcome> {
        return std::unexpected(Error::invalid(std::move(text)));
    };
    if (public_key.empty())
        return error(shown("this build carries no release key: it installs no update"));
    // However the check ends, the status line shows no update running afterwards.
    struct ProgressEnds {
        ~ProgressEnds() { update_progress_stage(UpdateStage::Idle); }
    } progress_ends;

    // The automatic check: one process at a time, and once per 600 seconds per site.
    std::optional<state::FileLock> lock;
    // The lock is declared outside this block so that it is held to the end of the function,
    // through download and install. Without an installation there is no folder for a lock or a
    // record, and the check runs unthrottled.
    if (!explicit_check && !anyway && paths) {
        const fs::path dir = update_dir(paths->second);
        if (!platform::create_directories(dir, 0700))
            return UpdateOutcome{};
        Result<platform::Fd> file = platform::open_read_write_create(dir / "site-check.lock");
        if (!file)
            return UpdateOutcome{};
        // With a wait of 0, a process that finds another one checking leaves at once with an empty
        // outcome.
        Result<state::FileLock> taken = state::file_lock_wait(std::move(*file), "site update", 0);
        if (!taken)
            return UpdateOutcome{};
        lock = std::move(*taken);
        if (const std::optional<std::string> cached = site_checked_fresh(paths->second, site, now)) {
            // Within the throttle time nothing is installed; a fresh record can only repeat a
            // hint.
            if (install || cached->empty())
                return UpdateOutcome{};
            // The cached line was written by `finish`, after the feed's signature held. It is
            // decided on again here because the command may have changed since.
            const std::optional<BuildStamp> feed = build_stamp_parse(*cached);
            if (!feed)
                return UpdateOutcome{};
            const UpdateDecision decision = update_decision(*feed, paths, false, own);
            if (const auto* in = std::get_if<DecisionInstall>(&decision))
                return UpdateOutcome{stamp_short_label(*feed) + "\t" +
                                     shown(in->replaces_developer ? HINT_DEVELOPER : HINT_RELEASE)};
            if (const auto* kept = std::get_if<DecisionKept>(&decision))
                return UpdateOutcome{stamp_short_label(*feed) + "\t" + std::string("not installed: ") + kept->message +
                                     (kept->overridable ? "\tanyway" : "")};
            return UpdateOutcome{};
        }
    }

    // The feed and its signature: nothing else is fetched before these hold.
    const std::string feed_url = site + "/latest";
    update_progress_stage(UpdateStage::Feed);
    const std::expected<std::string, std::string> feed_body = feed_fetch(feed_url);
    if (!feed_body)
        return error(feed_body.error());
    // The repaired text serves parsing and the record only. The signature is checked over the
    // bytes as fetched, since repairing may change them.
    const std::string feed_text = text::utf8_lossy(*feed_body);
    const std::optional<BuildStamp> feed = build_stamp_parse(text::trim_unicode_white_space(feed_text));
    if (!feed)
        return error(shown("{}: not a release's stamp", {feed_url}));
    const std::expected<std::string, std::string> feed_sig = feed_fetch(feed_url + ".minisig");
    if (!feed_sig)
        return error(feed_sig.error());
    const std::expected<std::string, std::string> trusted =
        minisign_verify_prehashed(*feed_body, text::utf8_lossy(*feed_sig), public_key);
    if (!trusted)
        return error("latest: " + trusted.error());
    const auto fields = comment_fields(*trusted);
    const auto field = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = fields.find(key);
        return it == fields.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The comment has to carry three fields: "timestamp:" with seconds, "file:latest", and
    // "latest:" with the release's folder name. The middle one keeps a signature made for another
    // file from passing for the feed's.
    const std::optional<std::string> stamp_text = field("timestamp");
    const std::optional<uint64_t> signed_at =
        stamp_text ? text::parse_u64(*stamp_text, text::LeadingPlus::allowed) : std::nullopt;
    if (!signed_at || field("file") != "latest" || !field("latest"))
        return error(shown("latest: its signature names no release"));
    // The name built from the feed's stamp must equal the signed one, so the stamp and the comment
    // speak of the same release.
    const std::string release = stamp_dir_name(*feed);
    if (*field("latest") != release)
        return error(shown("the signature of latest names {}, not {}", {*field("latest"), release}));
    // A signing time up to one day ahead is accepted for clocks that disagree: 86,400 seconds
    // pass, 86,401 do not. The first comparison keeps the subtraction from wrapping.
    if (*signed_at > now && *signed_at - now > 86'400)
        return error(shown("update feed signed in the future"));
    // The feed holds for 30 days (2,592,000 seconds), so it must be signed again within that time
    // even when the release stays the same. An age of 31 days and 5 hours is told as 31 days.
    if (*signed_at < now && now - *signed_at > 2'592'000)
        return error(shown("update feed is stale: latest was signed {} days ago",
                           {std::to_string((now - *signed_at) / 86'400)}));

    const std::string label = stamp_short_label(*feed);
    // The common end once the feed is proven. Without an installation there is nowhere to write
    // the record.
    const auto finish = [&](SiteAnswer answer) -> Result<UpdateOutcome> {
        if (paths)
            site_checked_write(paths->second, site, now, feed_text);
        return UpdateOutcome{std::move(answer.text), answer.updated};
    };

    const UpdateDecision decision = update_decision(*feed, paths, anyway, own);
    if (const auto* skip = std::get_if<DecisionSkip>(&decision))
        return finish({skip->text});
    // Both values shape the wording of later refusals: a plain release keeps its install hint with
    // the reason in brackets, the other cases give the reason alone.
    bool developer = false;
    bool kept_overridden = false;
    if (const auto* in = std::get_if<DecisionInstall>(&decision)) {
        developer = in->replaces_developer;
        // Without a wish to install, or without an installation to change, the check ends with the
        // hint.
        if ((!install && !anyway) || !paths)
            return finish({label + "\t" + shown(developer ? HINT_DEVELOPER : HINT_RELEASE)});
    } else {
        // Skip and install are ruled out above, so this get relies on DecisionKept being the only
        // alternative left.
        const DecisionKept& kept = std::get<DecisionKept>(decision);
        if (!anyway)
            return finish({label + "\t" + std::string("not installed: ") + kept.message + (kept.overridable ? "\tanyway" : "")});
        if (!paths)
            return finish({label + "\t" + shown(HINT_DEVELOPER)});
        developer = true;
        kept_overridden = true;
    }
    const auto refused = [&](const SiteRefusal& refusal) -> Result<UpdateOutcome> {
        if (!developer && !kept_overridden)
            return finish({label + "\t" + shown(HINT_RELEASE) + std::string(" (not installed: ") + refusal.reason + ")"});
        return finish({label + "\t" + std::string("not installed: ") + refusal.reason + (refusal.overridable ? "\tanyway" : "")});
    };

    // The installation.
    if (!own)
        return refused({shown("this build carries no stamp")});
    const std::expected<ManagedCommand, std::string> managed = managed_command_state(*paths);
    if (!managed)
        return refused({managed.error()});
    const fs::path entry = versions_dir(paths->second) / release / STORED_BUILD_NAME;
    // The command already leads to this release's stored build, so only the label is reported and
    // nothing is fetched.
    if (same_path(paths->first, entry))
        return finish(label_only(*feed, false));
    const std::optional<BuildStamp>& command = managed->stamp;
    // A command without a stamp may be replaced. A developer build gives way only to a higher
    // version, a release to any fresher stamp. `anyway` also allows an equal version, but not a
    // lower one: over a developer build 1.4.0, a feed of 1.4.0 needs `anyway`, and a feed of 1.3.0
    // is refused even then.
    const bool replace = !command ||
                         (managed->developer ? version_newer(feed->version, command->version)
                                             : build_stamp_older(*command, *feed)) ||
                         (anyway && !version_newer(command->version, feed->version));
    if (!replace)
        return refused({shown("the command's build {} is as fresh", {stamp_short_label(*command)})});
    std::error_code fs_error;
    // The release is stored although the command leads elsewhere, so it may have been left on
    // purpose.
    if (fs::is_directory(versions_dir(paths->second) / release, fs_error)) {
        const std::optional<uint64_t> stored_at = version_installed_at(paths->second, release);
        const std::optional<InstallReceipt> receipt = install_receipt_read(paths->second);
        // Only a receipt older than the stored build lets the install go on. Stored at 200 with a
        // receipt of 300, the command was set after the release and it stays so; with a receipt of
        // 100 the check continues. If either time is missing, it stops.
        if (!(stored_at && receipt && receipt->installed_at < *stored_at)) {
            if (!command || build_stamp_older(*command, *feed))
                return refused({shown("{} was installed here and gone back from: it stays so", {release})});
            return refused({shown("the command's build {} is as fresh", {stamp_short_label(*command)})});
        }
    }
    if (!command && managed->developer && managed->exists && !anyway)
        return refused({shown("your build carries no stamp: it is kept"), true});
    // A remembered refusal ends the check here, before any of the release's own files are fetched.
    if (!anyway)
        if (std::optional<DecisionKept> memo = history_memo_lookup(*feed, command))
            return refused({memo->message, memo->overridable});

    const std::string release_url = site + "/" + release;
    update_progress_stage(UpdateStage::Checksums);
    const std::expected<std::string, std::string> sums = fetch(release_url + "/SHA256SUMS", RELEASE_SUMS_LIMIT);
    if (!sums)
        return refused({sums.error()});
    const std::expected<std::string, std::string> sums_sig = fetch(release_url + "/SHA256SUMS.minisig", RELEASE_SUMS_LIMIT);
    if (!sums_sig)
        return refused({sums_sig.error()});
    const std::expected<std::string, std::string> sums_trusted =
        minisign_verify_prehashed(*sums, text::utf8_lossy(*sums_sig), public_key);
    if (!sums_trusted)
        return refused({shown("SHA256SUMS of {}: {}", {release, sums_trusted.error()})});
    // The signature alone proves only that the key signed some checksums; this field ties them to
    // the release the feed names.
    if (!comment_has_field(*sums_trusted, "release:" + release))
        return refused({shown("the signature of SHA256SUMS is not {}'s", {release})});
    const std::string sums_text = text::utf8_lossy(*sums);

    // A developer build is replaced only after the release's commit list was compared with it.
    // `anyway` leaves this step out.
    if (!anyway && managed->developer) {
        const std::optional<std::string> commits_hash = sums_lookup(sums_text, "COMMITS");
        const std::string kept_suffix = shown(": your build is kept");
        if (!commits_hash)
            return refused({shown("the release lists no {}", {"COMMITS"}) + kept_suffix});
        const std::expected<std::string, std::string> commits = fetch(release_url + "/COMMITS", RELEASE_COMMITS_LIMIT);
        if (!commits)
            return refused({commits.error() + kept_suffix});
        // COMMITS has no signature of its own: its hash in the signed SHA256SUMS vouches for it,
        // so it must match before the list is read.
        if (const std::string got = sha256_hex(*commits); got != *commits_hash)
            return refused({shown("the SHA-256 of {} is {}, SHA256SUMS says {}", {"COMMITS", got, *commits_hash}) +
                            kept_suffix});
        if (std::optional<DecisionKept> history = history_commits_check(text::utf8_lossy(*commits), *feed, command))
            return refused({history->message, history->overridable});
    }

    // The target comes from the running program's stamp, not from the command's, which may have
    // none.
    const std::optional<std::pair<std::string, std::string>> asset = release_asset_for_target(sums_text, own->target);
    if (!asset)
        return refused({shown("release {} has no build for {}", {release, own->target})});
    update_progress_stage(UpdateStage::Download);
    const std::expected<std::string, std::string> build = fetch(release_url + "/" + asset->first, RELEASE_BUILD_LIMIT);
    if (!build)
        return refused({build.error()});
    update_progress_stage(UpdateStage::Checking);
    if (const std::string got = sha256_hex(*build); got != asset->second)
        return refused({shown("the SHA-256 of {} is {}, SHA256SUMS says {}", {asset->first, got, asset->second})});

    // Every proof held: the build may be staged, run by the installer's own check and installed.
    update_progress_stage(UpdateStage::Installing);
    // The process id in the name keeps two processes from staging into the same folder.
    const fs::path staging = update_dir(paths->second) / (".download-" + std::to_string(platform::process_id()));
    const std::expected<fs::path, std::string> staged = stage_build(staging, *build);
    if (!staged) {
        platform::remove_tree(staging);
        return refused({staged.error()});
    }
    // Filled at stage 1 and read at stage 3, so that pruning knows which version the command had
    // before.
    auto before = std::make_shared<std::optional<std::string>>();
    // Compares the command's stamp with the one read before the downloads, which can take long
    // enough for another install to happen. An unreadable command counts as one without a stamp.
    const auto unchanged = [&]() -> std::optional<std::string> {
        const std::expected<std::optional<BuildStamp>, std::string> now_stamp = command_build_stamp(paths->first);
        const std::optional<BuildStamp> seen = now_stamp ? *now_stamp : std::nullopt;
        if (seen == command)
            return std::nullopt;
        return shown("the command was installed anew meanwhile: nothing was installed");
    };
    InstallHooks hooks;
    hooks.on_stage = [&](uint8_t stage) -> std::optional<std::string> {
        if (stage == 0)
            return unchanged();
        if (stage == 1) {
            // Asked again after stage 0, to narrow the time in which another install could slip in
            // unnoticed.
            if (std::optional<std::string> moved = unchanged())
                return moved;
            *before = current_version_of_command(*paths);
            return std::nullopt;
        }
        // Old versions go only at this stage, and the version noted at stage 1 is spared if it is
        // a developer build.
        if (stage == 3)
            for (const std::string& name : prune_plan(*paths, *before))
                platform::remove_tree(versions_dir(paths->second) / name);
        return std::nullopt;
    };
    // Only a replaced developer build gets a note; it ends in the command that installs that build
    // again.
    const NoteMaker notes = [](const BuildStamp& previous, const BuildStamp&) -> std::optional<std::string> {
        if (!stamp_is_developer(previous))
            return std::nullopt;
        return shown("over your build {}, kept: ", {stamp_short_label(previous)}) + "scripts/install-build.sh " +
               stamp_dir_name(previous);
    };
    const std::expected<std::string, std::string> installed =
        update_report(*paths, *staged, UINT64_MAX, InstallOrigin{feed->channel, "site"}, notes, hooks);
    // Removed before the result is looked at, so the staged copy goes after a failure as well.
    platform::remove_tree(staging);
    if (!installed)
        return refused({installed.error()});
    return finish(label_only(*feed, true));
}

} // namespace quarnel::agent
