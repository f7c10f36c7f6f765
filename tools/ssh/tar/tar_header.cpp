#include "tools/ssh/tar/tar_header.h"

#include <algorithm>
#include <cstring>
#include <cstdio>

namespace quarnel::tools::ssh {

namespace {

void tar_put_text(TarBlock& block, size_t offset, size_t width, std::string_view text)
{
    if (!text.empty())
        std::memcpy(block.data() + offset, text.data(), std::min(width, text.size()));
}

// `digits` octal digits with leading zeros and a NUL; sizes beyond them in base 256.
void tar_put_number(TarBlock& block, size_t offset, size_t width, uint64_t value)
{
    const size_t digits = width - 1;
    const uint64_t limit = digits >= 22 ? UINT64_MAX : (uint64_t{1} << (3 * digits)) - 1;
    if (value > limit) {
        block[offset] = static_cast<char>(0x80);
        for (size_t i = 0; i < 8; ++i)
            block[offset + width - 1 - i] = static_cast<char>((value >> (8 * i)) & 0xff);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(digits), static_cast<unsigned long long>(value));
    tar_put_text(block, offset, width, text);
}

uint64_t tar_checksum_of(const TarBlock& header)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < TAR_BLOCK; ++i)
        sum += (i >= 148 && i < 156) ? uint64_t{' '} : static_cast<unsigned char>(header[i]);
    return sum;
}

} // namespace

TarBlock tar_header_build(std::string_view name, std::string_view link, uint64_t size, uint64_t mtime,
                          unsigned mode, char typeflag)
{
    TarBlock block{};
    tar_put_text(block, 0, 100, name);
    char octal[16];
    std::snprintf(octal, sizeof octal, "%07o", mode & 07777777);
    tar_put_text(block, 100, 8, octal);
    tar_put_text(block, 108, 8, "0000000");
    tar_put_text(block, 116, 8, "0000000");
    tar_put_number(block, 124, 12, size);
    tar_put_number(block, 136, 12, mtime);
    block[156] = typeflag;
    tar_put_text(block, 157, 100, link);
    tar_put_text(block, 257, 8, std::string_view("ustar  \0", 8));
    std::snprintf(octal, sizeof octal, "%06llo", static_cast<unsigned long long>(tar_checksum_of(block)));
    tar_put_text(block, 148, 8, octal);
    block[154] = '\0';
    block[155] = ' ';
    return block;
}

uint64_t tar_number_read(std::string_view field)
{
    if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
        uint64_t value = 0;
        const std::string_view last = field.substr(field.size() >= 8 ? field.size() - 8 : 0);
        for (const char c : last)
            value = (value << 8) | static_cast<unsigned char>(c);
        return value;
    }
    size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    uint64_t value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    return value;
}

bool tar_checksum_ok(const TarBlock& header)
{
    return tar_number_read(std::string_view(header.data() + 148, 8)) == tar_checksum_of(header);
}

std::string tar_copy_summary(const TarStats& stats)
{
    std::string text = "directory: " + std::to_string(stats.files) + " files (" + std::to_string(stats.bytes) +
                       " bytes), " + std::to_string(stats.directories) + " directories, " +
                       std::to_string(stats.links) + " links";
    if (stats.special != 0)
        text += "; " + std::to_string(stats.special) + " special files (sockets, pipes, devices) were not copied";
    return text;
}

} // namespace quarnel::tools::ssh
