#pragma once
// Converting one picture file into one output file.

#include "engine/conversion_settings.h"
#include "engine/watermark.h"
#include "engine/output_options.h"
#include "platform/picture.h"

#include <cstdint>
#include <string>

namespace pixavo::engine {

// The extension (with its dot) that an output format writes; empty for Original and unknown values.
const char* formatExtension(OutputFormat format);

// The output name rule: the text after the last "." of the file name is replaced by
// `extension`; a name without a "." gets ".pic" first, so it gains the extension.
std::string replaceExtension(const std::string& path, const std::string& extension);

// Why a conversion failed, for messages: the kind, and for Unreadable and CannotWrite the
// system's reason, for NoCanvas the canvas size ("0×50").
enum class FailureKind {
    None,
    Unreadable,   // the source cannot be opened or read
    NotAPicture,  // no format this program reads
    Damaged,      // malformed or truncated data
    TooLarge,     // the picture or its canvas is beyond what one picture may take
    OutOfMemory,
    NoArea,       // the source has no width or height
    NoCanvas,     // the output would have no width or height
    NoEncoder,    // Original on a source format the program does not write
    CannotWrite,  // the output file could not be written
};

struct ConversionFailure {
    FailureKind kind = FailureKind::None;
    std::string detail;
};

// Converts `inputPath` with `settings` into `outputPath`, whose extension is a placeholder
// replaced by the chosen format's (".pic" → ".jpg" for Jpg; Original takes the source's detected
// format, so a ".jpeg" file gives ".jpg"). On return `outputPath` holds the final name once the
// source decoded; it is unchanged when the source could not be decoded.
// True exactly when the output file was written. An existing file of that name, the source
// itself included, is replaced atomically: a failed save leaves it intact.
// The watermark's random places are taken from `random`, which moves on by the draws of this
// picture (watermarkDraws for its canvas) when the picture gets that far, and stays where it was
// when the source cannot be decoded or has no area; a picture that decodes takes its places even
// when its save then fails (a canvas with no area), so later pictures keep theirs. `failure`, when
// given, says why it failed. `output` says how the file is written: JPEG quality, metadata kept or
// stripped, sRGB pixels.
bool convertImage(const std::string& inputPath, std::string& outputPath, const ConversionSettings& settings,
                  RunRandom& random, ConversionFailure* failure = nullptr, const OutputOptions& output = {});

// One picture on its own: the random places are those of the first picture of a run.
bool convertImage(const std::string& inputPath, std::string& outputPath, const ConversionSettings& settings,
                  const OutputOptions& output = {});

// The decoding step of convertImage on its own: the picture as the conversion with `settings`
// reads it (shrunk on load where the drawing allows), with its metadata.
bool decodeSource(const std::string& inputPath, const ConversionSettings& settings, platform::Picture& source);

// convertImage with the source already decoded by decodeSource from `inputPath` with the same
// settings; `source` is consumed.
bool convertDecodedImage(const std::string& inputPath, platform::Picture&& source, std::string& outputPath,
                         const ConversionSettings& settings, RunRandom& random,
                         ConversionFailure* failure = nullptr, const OutputOptions& output = {});

// The final output path convertImage gives `outputPath` for a source whose content is in
// `sourceFormat` (as platform::fileFormat detects it): the chosen format's extension, or for
// Original the source format's, or without an encoder the source name's own extension.
std::string outputPathFor(const std::string& inputPath, const std::string& outputPath,
                          const ConversionSettings& settings, platform::RawFormat sourceFormat);

}  // namespace pixavo::engine
