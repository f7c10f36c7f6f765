#include "state/settings/change_cycle.h"

#include "state/fs/text_file.h"
#include "state/fs/atomic_write.h"
#include "state/settings/fresh_file.h"
#include "state/settings/load.h"
#include "state/settings/rewrite.h"
#include "state/settings/check/syntax.h"
#include "text/utf8.h"
#include "platform/file.h"

namespace quarnel::state {

namespace {

constexpr unsigned CONFIG_DIR_MODE = 0700;
// Another program rewriting the file between our read and our rename sends us back to the
// read; after this many tries we give up rather than fight it.
constexpr int WRITE_ATTEMPTS = 5;

// The old text; a missing file reads as empty, any other failure is an error, so that a file
// which could not be read is never overwritten by a fresh one.
Result<std::string> read_settings_text(const std::filesystem::path& path)
{
    auto text = read_text_file(path.string(), SETTINGS_FILE_MAX_BYTES);
    if (!text) {
        if (text.error().kind() == ErrorKind::NotFound)
            return std::string();
        return std::unexpected(text.error());
    }
    if (!text::utf8_is_valid(*text))
        return std::unexpected(Error::invalid(path.string() + " is not valid UTF-8: it is left as it is"));
    return text;
}

} // namespace

Result<FileLock> settings_lock_acquire(const std::filesystem::path& config_dir)
{
    QUARNEL_TRY(platform::create_directories(config_dir, CONFIG_DIR_MODE));
    return data_lock_acquire(config_dir, "settings.toml", SETTINGS_LOCK_WAIT_SECONDS);
}

Result<SettingsChange> settings_change(const std::filesystem::path& config_dir,
                                       const std::function<void(Settings&)>& edit)
{
    FileLock lock = QUARNEL_TRY(settings_lock_acquire(config_dir));
    const std::filesystem::path path = config_dir / "settings.toml";
    for (int attempt = 0; attempt < WRITE_ATTEMPTS; ++attempt) {
        const std::string old_text = QUARNEL_TRY(read_settings_text(path));
        // A broken structure would be rewritten into something the person never wrote.
        if (auto broken = settings_scan_lines(old_text))
            return std::unexpected(Error::invalid(settings_format_warning(*broken, 0) +
                                                  " — fix the file and try again"));
        const Settings before = settings_parse(old_text);
        SettingsChange change{settings_clone(before), SettingsWritten::No};
        edit(change.settings);
        if (settings_write_session_toml(before) == settings_write_session_toml(change.settings)) {
            sweep_temp_files_of(path);
            return change;
        }
        // Writers of other programs take no lock of ours: the text must still be the one the
        // edit was made on when the new file goes in.
        const bool replaced = QUARNEL_TRY(write_file_atomic_checked(
            path, settings_render_toml(old_text, change.settings),
            [&]() -> Result<bool> { return QUARNEL_TRY(read_settings_text(path)) == old_text; }));
        if (replaced) {
            change.written = SettingsWritten::Yes;
            return change;
        }
    }
    return std::unexpected(Error(ErrorKind::Io, "settings.toml keeps changing under another program: try again"));
}

Result<SettingsChange> settings_change(const std::optional<std::filesystem::path>& config_dir,
                                       const std::function<void(Settings&)>& edit)
{
    if (!config_dir)
        return std::unexpected(Error(ErrorKind::NotFound, std::string(NO_CONFIG_DIR_TEXT)));
    return settings_change(*config_dir, edit);
}

} // namespace quarnel::state
