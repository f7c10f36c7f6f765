#include "state/settings/change_cycle.h"

#include "state/fs/text_file.h"
#include "state/fs/atomic_write.h"
#include "state/settings/fresh_file.h"
#include "state/settings/load.h"
#include "state/settings/rewrite.h"
#include "text/utf8.h"
#include "platform/file.h"

namespace quarnel::state {

namespace {

constexpr unsigned CONFIG_DIR_MODE = 0700;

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
    const std::string old_text = QUARNEL_TRY(read_settings_text(path));
    const Settings before = settings_parse(old_text);
    SettingsChange change{settings_clone(before), SettingsWritten::No};
    edit(change.settings);
    if (settings_write_session_toml(before) == settings_write_session_toml(change.settings))
        return change;
    QUARNEL_TRY(write_file_atomic(path, settings_render_toml(old_text, change.settings)));
    change.written = SettingsWritten::Yes;
    return change;
}

} // namespace quarnel::state
