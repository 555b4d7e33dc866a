#pragma once
// Every picture format the program knows, described once. The engine's encoder and extension
// maps, the detection of a file's content, the folder scan and the list's extensions, the
// dialogs' filters, the command line's format names and the settings window's output list all
// read this table, so a format is added here and nowhere else.

#include "platform/picture.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace pixavo::platform {

struct EncodeOptions {
    JpegOptions jpeg;
    // 1..100 for WebP, AVIF and JPEG XL; 0 takes the format's own default.
    int quality = 0;
    // The blocks to write, for an encoder that writes them itself (encoderWritesMetadata).
    const PictureMetadata* metadata = nullptr;
};

using DecodeFunction = CodecStatus (*)(const std::uint8_t* data, std::size_t size, const DecodeOptions& options,
                                       Picture& out);
using EncodeFunction = CodecStatus (*)(cairo_surface_t* canvas, std::FILE* file, const EncodeOptions& options);

struct FormatInfo {
    RawFormat raw;
    std::string_view name;          // "JPEG": the format's own name
    std::string_view dialogLabel;   // the open-file dialog's description of its files
    std::string_view extensions;    // lower case, ";"-separated, the written one first
    std::string_view commandNames;  // the command line's names for it, ";"-separated
    // The number of the output choice writing this format: the settings window's list index and
    // the configuration file's value. 0 for a format that is read only (0 itself is "the
    // source's format", which no entry of this table carries).
    int outputIndex;
    bool (*matches)(const std::uint8_t* data, std::size_t size);  // its signature, from the first bytes
    DecodeFunction decode;
    EncodeFunction encode;  // null for a format that is read only
    // The encoder writes EncodeOptions::metadata itself; otherwise the blocks are added to the
    // encoded file afterwards (embedMetadata).
    bool encoderWritesMetadata;
    // A conversion to the format leaves the canvas's background transparent, so a transparent
    // source stays transparent; every other output is drawn onto the background colour.
    bool keepsTransparency;
    // What a file of the format can hold.
    bool holdsAlpha;
    bool holdsIcc;
    bool holdsExif;
};

// How many first bytes of a file every signature test needs at most.
inline constexpr std::size_t kSignatureBytes = 64;

// The formats in the order lists show them: today's five first, as they always were listed.
std::span<const FormatInfo> allFormats();

// The entry of a raw format; null for RawFormat::Unknown.
const FormatInfo* formatInfo(RawFormat raw);

// The entry written by output choice `index`; null for 0 ("the source's format") and unknown values.
const FormatInfo* formatForOutputIndex(int index);

// The entry one of whose command-line names is `name` (ASCII letter case ignored); null otherwise.
const FormatInfo* formatForCommandName(std::string_view name);

// The output choices in index order from 1, without gaps: the settings window's list after its
// "the source's format" entry.
std::span<const FormatInfo* const> outputFormats();

// Whether `extension` (without its dot, lower case) names a picture of one of the formats.
bool pictureExtension(std::string_view extension);

// Every picture extension, ";"-separated, in the table's order ("jpg;jpeg;bmp;…").
std::string allPictureExtensions();

// The open-file dialog's filter text: pairs of description and pattern list, all separated by
// "|": every picture, then each format, then every file.
std::string openDialogFilterText();

}  // namespace pixavo::platform
