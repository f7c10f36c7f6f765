// app/clipboard_paste.h: an image pasted from the clipboard through the outside clipboard programs,
// saved as a private file whose path the UI attaches; and text copied the other way on the
// "clipboard" thread. Any thread (the paste runs as an errand, the copy on its own thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::app {

inline constexpr size_t CLIPBOARD_IMAGE_LIMIT = 5 * 1024 * 1024;

struct ClipboardCandidate {
    std::string program;
    std::vector<std::string> args;
};

// The programs to try, in order, for the given WAYLAND_DISPLAY and DISPLAY: wl-paste, xclip,
// then powershell.exe (the Windows clipboard, reachable from WSL) in every case.
std::vector<ClipboardCandidate> clipboard_candidates(const std::optional<std::string>& wayland_display,
                                                     const std::optional<std::string>& display);

// Where the images go: XDG_RUNTIME_DIR when it names a directory (not a link), else the
// temporary directory.
std::string clipboard_image_dir(const std::optional<std::string>& runtime_dir);

// The path of the saved image, or the message to show.
struct PasteResult {
    std::optional<std::string> path;
    std::string message;
};
PasteResult clipboard_paste_image();

struct CopyRequest {
    std::string text;
    std::string program;
    std::vector<std::string> args;
};
// The body of the "clipboard" thread.
void clipboard_copy_thread(CopyRequest request);
// Starts that thread (detached, the usual stack); false when the system refused it.
bool clipboard_copy_start(CopyRequest request);

} // namespace quarnel::app
