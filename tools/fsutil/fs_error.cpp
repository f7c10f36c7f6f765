/*
 * Builds the file tools' error value from a system error, adding a text only when neither special
 * kind fits.
 */
#include "tools/fsutil/fs_error.h"

#include "platform/file_read.h"

namespace quarnel::tools {

FsError fs_error_from_io(const Error& error)
{
    if (error.kind() == ErrorKind::NotFound)
        return FsError::of(FsErrorKind::NotFound);
    if (platform::error_is_directory(error))
        return FsError::of(FsErrorKind::IsDirectory);
    return FsError::io(platform::error_system_text(error));
}

} // namespace quarnel::tools
