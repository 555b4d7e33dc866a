/*
 * Holds the one table of picture formats and answers every lookup from it: detection by signature,
 * output choices by number, command-line names, extensions and the open dialog's filter. The
 * signature tests and write wrappers are plain functions whose addresses the table stores; the
 * wrappers fit codecs that take fewer arguments to EncodeFunction. The output list is built from
 * the table at compile time and checked there, so the table's order and its outputIndex values are
 * what must be kept right when a format is added. The returned pointers and spans refer to static
 * arrays.
 */
#include "platform/formats.h"

#include "platform/codecs.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace pixavo::platform {

namespace {

// False for data shorter than the signature, so a test never reads past size.
bool startsWith(const std::uint8_t* data, std::size_t size, std::string_view magic)
{
    return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

bool isJpeg(const std::uint8_t* d, std::size_t n) { return startsWith(d, n, "\xFF\xD8\xFF"); }
bool isPng(const std::uint8_t* d, std::size_t n) { return startsWith(d, n, "\x89PNG\r\n\x1A\n"); }
bool isGif(const std::uint8_t* d, std::size_t n) { return startsWith(d, n, "GIF87a") || startsWith(d, n, "GIF89a"); }
bool isTiff(const std::uint8_t* d, std::size_t n)
{
    // The lengths are given explicitly because these signatures hold NUL bytes, which would
    // otherwise end the literal early.
    return startsWith(d, n, std::string_view("II*\0", 4)) || startsWith(d, n, std::string_view("MM\0*", 4));
}
bool isBmp(const std::uint8_t* d, std::size_t n) { return startsWith(d, n, "BM"); }
bool isWebp(const std::uint8_t* d, std::size_t n)
{
    // The RIFF size at bytes 4 to 7 is not checked; only the form type at byte 8 must read "WEBP".
    return n >= 12 && startsWith(d, n, "RIFF") && std::memcmp(d + 8, "WEBP", 4) == 0;
}
bool isJxl(const std::uint8_t* d, std::size_t n)
{
    // A bare codestream, or the container's signature box.
    return startsWith(d, n, "\xFF\x0A") ||
           startsWith(d, n, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12));
}

// Which family of ISO media file the leading "ftyp" box names, from its major and compatible
// brands: AV1 pictures carry "avif" (or "avis" for sequences); HEVC and generic HEIF files one of
// the HEIF brands.
enum class IsoBrand { None, Heif, Avif };

IsoBrand isoBrand(const std::uint8_t* d, std::size_t n)
{
    // Needs the box size, the type, the major brand and the minor version; a box size of 1 (a
    // 64-bit size) or anything under 16 is rejected below.
    if (n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return IsoBrand::None;
    const std::size_t boxSize = (std::size_t(d[0]) << 24) | (std::size_t(d[1]) << 16) | (std::size_t(d[2]) << 8) | d[3];
    if (boxSize < 16) return IsoBrand::None;
    // Brands are read only up to the box's end or the data's end, whichever comes first, so a
    // short read or a short box limits the scan.
    const std::size_t end = std::min(boxSize, n);
    static constexpr std::array<std::string_view, 10> kHeifBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                                      "hevx", "mif1", "msf1", "mif2", "heif"};
    bool heif = false;
    // The major brand at 8, the minor version at 12, compatible brands from 16.
    for (std::size_t at = 8; at + 4 <= end; at += 4) {
        if (at == 12) continue;
        const std::string_view brand(reinterpret_cast<const char*>(d + at), 4);
        // AVIF wins as soon as one of its brands appears, even after a HEIF brand: major "mif1"
        // with compatible "avif" gives Avif.
        if (brand == "avif" || brand == "avis") return IsoBrand::Avif;
        heif = heif || std::find(kHeifBrands.begin(), kHeifBrands.end(), brand) != kHeifBrands.end();
    }
    return heif ? IsoBrand::Heif : IsoBrand::None;
}

bool isHeif(const std::uint8_t* d, std::size_t n) { return isoBrand(d, n) == IsoBrand::Heif; }
bool isAvif(const std::uint8_t* d, std::size_t n) { return isoBrand(d, n) == IsoBrand::Avif; }

// These wrappers drop the options their codecs do not take; only JPEG passes its options on.
CodecStatus writeBmp(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions&) { return encodeBmp(canvas, file); }
CodecStatus writeJpeg(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options)
{
    return encodeJpeg(canvas, file, options.jpeg);
}
CodecStatus writeGif(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions&) { return encodeGif(canvas, file); }
CodecStatus writePng(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions&) { return encodePng(canvas, file); }
CodecStatus writeTiff(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions&) { return encodeTiff(canvas, file); }

// clang-format off
constexpr std::array<FormatInfo, 9> kFormats = {{
    // raw            name       dialog label    extensions   command names  out signature decoder     encoder    own md transp. alpha  icc    exif
    {RawFormat::Jpeg, "JPEG",    "JPEG图片",     "jpg;jpeg",  "jpg;jpeg",    1, isJpeg, decodeJpeg, writeJpeg,  false,  false, false, true,  true},
    {RawFormat::Bmp,  "BMP",     "BMP位图",      "bmp",       "bmp",         3, isBmp,  decodeBmp,  writeBmp,   false,  false, true,  false, false},
    {RawFormat::Png,  "PNG",     "PNG图片",      "png",       "png",         4, isPng,  decodePng,  writePng,   false,  true,  true,  true,  true},
    {RawFormat::Gif,  "GIF",     "GIF图片",      "gif",       "gif",         2, isGif,  decodeGif,  writeGif,   false,  false, true,  false, false},
    {RawFormat::Tiff, "TIFF",    "TIFF图片",     "tif;tiff",  "tif;tiff",    5, isTiff, decodeTiff, writeTiff,  false,  false, true,  true,  true},
    {RawFormat::Webp, "WebP",    "WebP图片",     "webp",      "webp",        6, isWebp, decodeWebp, encodeWebp, true,   true,  true,  true,  true},
    {RawFormat::Heif, "HEIF",    "HEIF图片",     "heic;heif", "",            0, isHeif, decodeHeif, nullptr,    false,  false, true,  true,  true},
    {RawFormat::Avif, "AVIF",    "AVIF图片",     "avif",      "avif",        7, isAvif, decodeAvif, encodeAvif, true,   true,  true,  true,  true},
    {RawFormat::Jxl,  "JPEG XL", "JPEG XL图片",  "jxl",       "jxl",         8, isJxl,  decodeJxl,  encodeJxl,  true,   true,  true,  true,  true},
}};
// clang-format on

constexpr std::array<const FormatInfo*, 8> kOutputs = [] {
    // Each writable entry goes to slot outputIndex - 1, and HEIF, with 0, is left out. An index
    // above 8 fails compilation as an out-of-range write, and two entries sharing an index leave a
    // slot null, which the assert below rejects.
    std::array<const FormatInfo*, 8> outputs{};
    for (const FormatInfo& format : kFormats)
        if (format.outputIndex > 0) outputs[std::size_t(format.outputIndex - 1)] = &format;
    return outputs;
}();
static_assert(std::all_of(kOutputs.begin(), kOutputs.end(), [](const FormatInfo* f) { return f != nullptr; }),
              "output choices are numbered from 1 without gaps");

// Calls `visit` with each piece of a ";"-separated list; stops and returns true when it does.
template <typename Visit>
bool anyPiece(std::string_view list, Visit visit)
{
    // Example: "jpg;jpeg" visits "jpg" then "jpeg"; a trailing ";" adds no empty piece, but ";;"
    // in the middle visits an empty one, and an empty list visits nothing.
    while (!list.empty()) {
        const std::size_t semicolon = list.find(';');
        if (visit(list.substr(0, semicolon))) return true;
        if (semicolon == std::string_view::npos) break;
        list.remove_prefix(semicolon + 1);
    }
    return false;
}

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // Only A to Z are folded; every other byte, including those of multi-byte characters, must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

std::string patterns(std::string_view extensions)
{
    std::string text;
    // Turns "jpg;jpeg" into "*.jpg;*.jpeg"; the visitor returns false so every piece is visited.
    anyPiece(extensions, [&](std::string_view extension) {
        if (!text.empty()) text += ';';
        text += "*.";
        text += extension;
        return false;
    });
    return text;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run.
std::span<const FormatInfo> allFormats() { return kFormats; }

const FormatInfo* formatInfo(RawFormat raw)
{
    // Linear scan; RawFormat::Unknown has no entry and falls through to null.
    for (const FormatInfo& format : kFormats)
        if (format.raw == raw) return &format;
    return nullptr;
}

const FormatInfo* formatForOutputIndex(int index)
{
    // The range is checked before the cast, so a negative index never becomes a huge array index.
    return index >= 1 && std::size_t(index) <= kOutputs.size() ? kOutputs[std::size_t(index - 1)] : nullptr;
}

const FormatInfo* formatForCommandName(std::string_view name)
{
    // The first entry in table order with a matching name wins; HEIF's empty name list is never
    // visited, so no name, not even an empty one, selects it.
    for (const FormatInfo& format : kFormats)
        if (anyPiece(format.commandNames, [&](std::string_view piece) { return equalIgnoringAsciiCase(piece, name); }))
            return &format;
    return nullptr;
}

std::span<const FormatInfo* const> outputFormats() { return kOutputs; }

bool pictureExtension(std::string_view extension)
{
    // Compares exactly, so "JPG" is not found; the table holds lower-case extensions.
    return std::any_of(kFormats.begin(), kFormats.end(), [&](const FormatInfo& format) {
        return anyPiece(format.extensions, [&](std::string_view piece) { return piece == extension; });
    });
}

std::string allPictureExtensions()
{
    std::string text;
    // Joins the raw lists with ";", giving the extensions in table order, each format's written
    // one first.
    for (const FormatInfo& format : kFormats) {
        if (!text.empty()) text += ';';
        text += format.extensions;
    }
    return text;
}

std::string openDialogFilterText()
{
    std::string all;
    for (const FormatInfo& format : kFormats) {
        if (!all.empty()) all += ';';
        all += patterns(format.extensions);
    }
    // The all-pictures pair lists every format's patterns in one entry, such as
    // "*.jpg;*.jpeg;*.bmp;…"; then comes one label and pattern pair per format in table order, and
    // the all-files pair "*.*" ends the text.
    std::string text = "全部图片|" + all;
    for (const FormatInfo& format : kFormats) {
        text += '|';
        text += format.dialogLabel;
        text += '|';
        text += patterns(format.extensions);
    }
    return text + "|所有文件|*.*";
}

RawFormat detectFormat(const std::uint8_t* data, std::size_t size)
{
    // The first entry in table order whose signature test accepts the data wins, so the table's
    // order is also the detection order; data too short for every test gives Unknown.
    for (const FormatInfo& format : kFormats)
        if (format.matches(data, size)) return format.raw;
    return RawFormat::Unknown;
}

}  // namespace pixavo::platform
