#include "platform/file_owner.h"

#include <charconv>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quarnel::platform {

void give_owner_of(const Fd& file, const std::filesystem::path& from)
{
    struct stat st;
    if (::stat(from.c_str(), &st) != 0)
        return;
    struct stat now;
    if (::fstat(file.get(), &now) != 0 || (now.st_uid == st.st_uid && now.st_gid == st.st_gid))
        return;
    if (::fchown(file.get(), st.st_uid, st.st_gid) != 0)
        (void)::fchown(file.get(), uid_t(-1), st.st_gid);
    // A change of owner clears set-id bits; put the mode back as it was.
    (void)::fchmod(file.get(), st.st_mode & 07777);
}

unsigned creation_mask()
{
    // umask(2) would have to set the mask to read it, racing every other thread's creations.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            size_t at = line.find_first_not_of(" \t", 6);
            unsigned mask = 0;
            if (at == std::string::npos)
                break;
            auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), mask, 8);
            (void)end;
            if (ec == std::errc())
                return mask & 0777;
            break;
        }
    }
    return 0022;
}

} // namespace quarnel::platform
