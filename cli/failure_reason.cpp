/*
 * Turns a conversion failure into one line of text for the terminal and the report. For
 * NotAPicture, it first asks formatInfo whether the detected format is one the program reads,
 * which makes the file an unsupported variant. Otherwise unreadFormatName sniffs the file's first
 * 32 bytes for well-known formats the program cannot read. Every other kind maps to fixed wording,
 * with the failure's detail or the output path added where relevant.
 */
#include "cli/failure_reason.h"

#include "platform/file_util.h"
#include "platform/formats.h"
#include "platform/image_io.h"
#include "platform/picture.h"

#include <cstring>
#include <unistd.h>

namespace pixavo::cli {

// Reads at most 32 bytes from the start. A file that cannot be opened or yields no bytes gives an
// empty name, and the checks run in order so the first match wins.
std::string unreadFormatName(const std::string& path)
{
    unsigned char head[32] = {};
    const int fd = platform::openRegularFile(path);
    if (fd < 0) return {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    ::close(fd);
    if (n <= 0) return {};
    // A signature matches only when enough bytes were read to cover it, so a 6-byte file never
    // matches an 8-byte check at offset 4.
    auto at = [&](std::size_t offset, const char* magic, std::size_t size) {
        return std::size_t(n) >= offset + size && std::memcmp(head + offset, magic, size) == 0;
    };
    if (at(0, "RIFF", 4) && at(8, "WEBP", 4)) return "WebP";
    // The ISO base media box type "ftyp" at offset 4 is followed by the brand, so both are
    // compared in one 8-byte check.
    if (at(4, "ftypavif", 8) || at(4, "ftypavis", 8)) return "AVIF";
    if (at(4, "ftypheic", 8) || at(4, "ftypheix", 8) || at(4, "ftypmif1", 8) || at(4, "ftyphevc", 8))
        return "HEIF";
    if (at(0, "\xFF\x0A", 2) || at(0, "\0\0\0\x0CJXL \r\n\x87\n", 12)) return "JPEG XL";
    if (at(0, "\0\0\0\x0CjP  \r\n\x87\n", 12) || at(0, "\xFF\x4F\xFF\x51", 4)) return "JPEG 2000";
    if (at(0, "8BPS", 4)) return "Photoshop";
    if (at(0, "\0\0\1\0", 4)) return "Windows icon";
    if (at(0, "%PDF", 4)) return "PDF";
    if (at(0, "qoif", 4)) return "QOI";
    if (at(0, "v/1\x01", 4)) return "OpenEXR";
    if (at(0, "<svg", 4) || at(0, "<?xml", 5)) return "SVG or other XML";
    return {};
}

std::string failureReason(const engine::ConversionFailure& failure, const std::string& source,
                          const std::string& output)
{
    using engine::FailureKind;
    switch (failure.kind) {
    case FailureKind::None: return {};
    case FailureKind::Unreadable: return "cannot read it: " + failure.detail;
    case FailureKind::NotAPicture: {
        // A format the program reads, in a variant it does not (a TIFF layout, say).
        if (const platform::FormatInfo* info = platform::formatInfo(platform::fileFormat(source)))
            return "unsupported format: a " + std::string(info->name) + " variant this program does not read";
        const std::string format = unreadFormatName(source);
        return format.empty() ? "not a picture: its content is in none of the formats this program reads"
                              : "unsupported format: " + format;
    }
    case FailureKind::Damaged: return "damaged picture: malformed or truncated data";
    case FailureKind::TooLarge:
        // For example, detail "40000 × 30000" gives "too large: the output of 40000 × 30000 pixels
        // is beyond 32767 pixels a side or …". The integer division rounds kMaxPixels down to
        // whole millions.
        return (failure.detail.empty() ? std::string("too large: the picture")
                                       : "too large: the output of " + failure.detail + " pixels") +
               " is beyond 32767 pixels a side or " + std::to_string(platform::kMaxPixels / 1000000) +
               " million pixels";
    case FailureKind::OutOfMemory: return "out of memory";
    case FailureKind::NoArea: return "the picture has no width or height";
    case FailureKind::NoCanvas:
        return "the output would be " + failure.detail + " pixels, nothing to save (see --resize, --width, --height)";
    case FailureKind::NoEncoder: return "its format cannot be written: choose an output format with -f";
    case FailureKind::CannotWrite: return "cannot write " + output + ": " + failure.detail;
    }
    // Reached only for a kind value outside the listed cases.
    return {};
}

}  // namespace pixavo::cli
