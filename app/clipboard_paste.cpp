// app/clipboard_paste.cpp: clipboard image paste and text copy.
#include "app/clipboard_paste.h"

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/clipboard_run.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/thread_start.h"
#include "session/oneshot/prompt/attach_files.h"
#include "state/lang/lang.h"
#include "text/utf8.h"

namespace quarnel::app {
namespace {

namespace fs = std::filesystem;

// Exits with code 3 when the clipboard holds no image. Otherwise the PNG goes to the raw output
// stream as bytes, since PowerShell's ordinary output would turn it into text and spoil it.
constexpr std::string_view POWERSHELL_SCRIPT =
    "Add-Type -AssemblyName System.Windows.Forms,System.Drawing;$i=[System.Windows.Forms.Clipboard]::GetImage();"
    "if(-not $i){exit 3};$m=New-Object System.IO.MemoryStream;$i.Save($m,[System.Drawing.Imaging.ImageFormat]::Png);"
    "$o=[Console]::OpenStandardOutput();$o.Write($m.ToArray(),0,$m.Length);$o.Flush()";

// Atomic because pastes may run on different threads. Together with the process id it keeps the
// file names of one process apart.
std::atomic<uint64_t> paste_counter{0};

// Maps a sniffed type to the file name's extension. An empty result means the bytes are no image
// the paste accepts, and the caller goes on to the next program.
std::optional<std::string_view> image_extension(ai::AttachmentKind kind) {
    switch (kind) {
    case ai::AttachmentKind::Png: return "png";
    case ai::AttachmentKind::Jpeg: return "jpeg";
    case ai::AttachmentKind::Gif: return "gif";
    case ai::AttachmentKind::Webp: return "webp";
    case ai::AttachmentKind::Heic: return "heic";
    case ai::AttachmentKind::Heif: return "heif";
    default: return std::nullopt;
    }
}

// A variable that is present but empty counts as unset.
bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string shown(std::string_view english) {
    return std::string(state::translate_message(state::lang_translates_now(), english));
}

std::string not_saved(std::string_view reason) {
    return shown("the image was not saved: ") + std::string(reason);
}

} // namespace

// With both displays set the order is wl-paste, xclip, powershell.exe; with neither,
// powershell.exe stands alone, so the list is never empty.
std::vector<ClipboardCandidate> clipboard_candidates(const std::optional<std::string>& wayland_display,
                                                     const std::optional<std::string>& display) {
    std::vector<ClipboardCandidate> list;
    if (set(wayland_display))
        list.push_back({"wl-paste", {"--no-newline", "--type", "image/png"}});
    if (set(display))
        list.push_back({"xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}});
    // Tried wherever the program runs: the WSL variables do not survive every way in (ssh, sudo,
    // a cleared environment), and where the program is not on PATH it counts as a missing tool.
    list.push_back(
        {"powershell.exe", {"-NoProfile", "-NonInteractive", "-STA", "-Command", std::string(POWERSHELL_SCRIPT)}});
    return list;
}

std::string clipboard_image_dir(const std::optional<std::string>& runtime_dir) {
    if (runtime_dir && !runtime_dir->empty()) {
        std::error_code ec;
        // symlink_status does not follow a link, so a link to a directory fails the test below and
        // the temporary directory is used instead.
        fs::file_status status = fs::symlink_status(*runtime_dir, ec);
        if (!ec && fs::is_directory(status))
            return *runtime_dir;
    }
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : temp.native();
}

// Walks the candidates until one yields a recognised image. From there the outcome is final: an
// oversized image or a failed save returns its message without trying the remaining programs.
PasteResult clipboard_paste_image() {
    auto candidates = clipboard_candidates(platform::env_var("WAYLAND_DISPLAY"), platform::env_var("DISPLAY"));
    bool tool_ran = false;
    for (const ClipboardCandidate& candidate : candidates) {
        std::optional<std::string> bytes =
            platform::clipboard_run_capture(candidate.program, candidate.args, CLIPBOARD_IMAGE_LIMIT);
        if (!bytes)
            continue;
        // Set before the type is checked, so output that is no image ends in "there is no image on
        // the clipboard", not in the message about missing tools.
        tool_ran = true;
        // The type is read from the bytes themselves, whatever format the program was asked for,
        // so the extension matches the content.
        auto extension = image_extension(session::attach_sniff_type(*bytes).kind);
        if (!extension)
            continue;
        // fetch_add returns the old value: in process 4321 the first PNG becomes
        // quarnel-4321-clip-0.png, the next quarnel-4321-clip-1.png. A paste refused below still
        // uses up its number.
        uint64_t number = paste_counter.fetch_add(1);
        // A cut image is no image: refused rather than saved short.
        if (bytes->size() > CLIPBOARD_IMAGE_LIMIT)
            return {std::nullopt, not_saved(shown("larger than 5 MiB"))};
        fs::path path = fs::path(clipboard_image_dir(platform::env_var("XDG_RUNTIME_DIR"))) /
                        ("quarnel-" + std::to_string(platform::process_id()) + "-clip-" + std::to_string(number) + "." +
                         std::string(*extension));
        // A new private file: an existing name (or a link planted there) is never written through.
        auto file = platform::create_new_file(path, 0600);
        if (!file)
            return {std::nullopt, not_saved(std::error_code(file.error().os_code(), std::generic_category()).message())};
        // A failed write may leave part of the image behind, so the file is removed before the
        // reason is returned.
        if (auto written = platform::write_all(file->get(), *bytes); !written) {
            std::string reason = std::error_code(written.error().os_code(), std::generic_category()).message();
            (void)platform::remove_file(path);
            return {std::nullopt, not_saved(reason)};
        }
        return {text::utf8_lossy(path.native()), {}};
    }
    if (tool_ran)
        return {std::nullopt, shown("there is no image on the clipboard")};
    return {std::nullopt,
            shown("no clipboard tool: wl-paste (wl-clipboard), xclip, powershell.exe on Windows/WSL, or osascript on a Mac")};
}

void clipboard_copy_thread(CopyRequest request) {
    platform::clipboard_copy_run(request.program, request.args, request.text);
}

// True means only that the thread started; how the copy itself went is not reported back.
bool clipboard_copy_start(CopyRequest request) {
    // The lambda owns the request, because the detached thread can outlive this call. It is
    // mutable so that the request can be moved on, not copied.
    return platform::thread_start_detached("clipboard", platform::THREAD_STACK_USUAL,
                                           [request = std::move(request)]() mutable {
                                               clipboard_copy_thread(std::move(request));
                                           })
        .has_value();
}

} // namespace quarnel::app
