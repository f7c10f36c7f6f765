#include "cli/program.h"

#include "core/update/build_stamp.h"

#include <cstdio>
#include <string_view>

namespace quarnel::cli {

int program_main(int argc, char** argv)
{
    // Read the stamp through a volatile pointer so the optimiser keeps it in the image.
    const char* volatile image = core::own_stamp_image();
    (void)image;

    if (argc == 2) {
        const std::string_view arg = argv[1];
        if (arg == "-V" || arg == "--version") {
            const auto line = core::version_line(core::own_build_stamp());
            std::fwrite(line.data(), 1, line.size(), stdout);
            return 0;
        }
    }
    std::fputs("quarnel: only --version is available yet\n", stderr);
    return 2;
}

} // namespace quarnel::cli
