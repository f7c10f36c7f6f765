// agent/deep/deep_artifacts.cpp: listing the research artifacts.
#include "agent/deep/deep_artifacts.h"

#include "state/fs/text_file.h"
#include "state/sort.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

// Only the head of an artifact says what it is.
constexpr size_t ARTIFACT_HEAD_LINES = 24;
// Only so much of the head is read: 24 lines of a note fit, and a huge file costs no more.
constexpr size_t ARTIFACT_HEAD_BYTES = 16 * 1024;
// A directory of research notes, not of thousands: the listing stops here.
constexpr size_t ARTIFACTS_MAX = 4096;

std::string_view artifact_status_unquoted(std::string_view value)
{
    for (char quote : {'"', '\''}) {
        while (!value.empty() && value.front() == quote)
            value.remove_prefix(1);
        while (!value.empty() && value.back() == quote)
            value.remove_suffix(1);
    }
    return value;
}

void artifact_head_read(const std::filesystem::path& file, DeepArtifact& artifact)
{
    // A regular file only: a FIFO or a device among the notes must not hang the listing.
    const std::optional<std::string> text = state::regular_file_head(file, ARTIFACT_HEAD_BYTES);
    if (!text)
        return;
    std::string_view all = *text;
    // A character cut off by the head's end is no fault of the file: the last one is dropped.
    if (all.size() == ARTIFACT_HEAD_BYTES)
        all = all.substr(0, text::utf8_floor_boundary(all, all.size() - 1));
    if (!text::utf8_is_valid(all))
        return;
    bool front_matter = false;
    size_t start = 0;
    for (size_t number = 1; number <= ARTIFACT_HEAD_LINES && start < all.size(); ++number) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = text::trim_unicode_white_space(line);
        if (number == 1 && line == "---") {
            front_matter = true;
            continue;
        }
        if (front_matter) {
            if (line == "---")
                front_matter = false;
            else if (line.starts_with("status:"))
                if (const std::string_view value = artifact_status_unquoted(text::trim_unicode_white_space(line.substr(7)));
                    !value.empty())
                    artifact.status = std::string(value);
            continue;
        }
        if (line.starts_with("# ")) {
            artifact.title = std::string(text::trim_unicode_white_space(line.substr(2)));
            return;
        }
    }
}

} // namespace

std::vector<DeepArtifact> deep_artifacts_list(const std::filesystem::path& project)
{
    std::vector<DeepArtifact> found;
    std::vector<std::filesystem::file_time_type> times;
    std::error_code error;
    std::filesystem::directory_iterator entries(project / ".quarnel" / "deep", error);
    if (error)
        return found;
    for (const std::filesystem::directory_entry& entry : entries) {
        if (found.size() >= ARTIFACTS_MAX)
            break;
        const std::string name = entry.path().filename().string();
        const size_t dot = name.rfind('.');
        if (name == ".." || !text::utf8_is_valid(name) || dot == std::string::npos || dot == 0 ||
            name.substr(dot + 1) != "md")
            continue;
        DeepArtifact artifact;
        artifact.slug = name.substr(0, dot);
        artifact.path = ".quarnel/deep/" + name;
        std::error_code time_error;
        const std::filesystem::file_time_type written = entry.last_write_time(time_error);
        artifact_head_read(entry.path(), artifact);
        found.push_back(std::move(artifact));
        times.push_back(time_error ? std::filesystem::file_time_type::min() : written);
    }
    const std::vector<size_t> order = state::sort_index_permutation_by(found.size(), [&](size_t a, size_t b) {
        if (times[a] != times[b])
            return times[a] > times[b] ? std::strong_ordering::less : std::strong_ordering::greater;
        return found[a].slug <=> found[b].slug;
    });
    std::vector<DeepArtifact> sorted;
    sorted.reserve(found.size());
    for (size_t at : order)
        sorted.push_back(std::move(found[at]));
    return sorted;
}

} // namespace quarnel::agent
