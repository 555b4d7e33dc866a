#pragma once
// Converting one picture file into one output file.

#include "engine/conversion_settings.h"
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

// Hands the random generator from one conversion to the next when several pictures convert at
// once, so each picture draws its random watermark places from the state the previous picture
// of the run left, exactly as one thread converting them in turn would.
class RandomTurn {
public:
    virtual ~RandomTurn() = default;
    // Waits for the previous picture's turn to end; returns the generator state to continue from.
    virtual std::uint32_t acquire() = 0;
    // Ends this picture's turn with the state it leaves for the next.
    virtual void release(std::uint32_t state) = 0;
};

// Converts `inputPath` with `settings` into `outputPath`, whose extension is a placeholder
// replaced by the chosen format's (".pic" → ".jpg" for Jpg; Original takes the source's detected
// format, so a ".jpeg" file gives ".jpg"). On return `outputPath` holds the final name once the
// source decoded; it is unchanged when the source could not be decoded.
// True exactly when the output file was written. An existing file of that name, the source
// itself included, is replaced atomically: a failed save leaves it intact.
// With a `turn`, the watermark's random places continue the run's sequence through it (the turn is
// acquired and released exactly once per call, whatever happens); without one, the calling
// thread's own generator is used. Every picture that decodes takes its random places, even one
// whose save then fails (a canvas with no area), so later pictures get the places they would get
// without it.
// `output` says how the file is written: JPEG quality, metadata kept or stripped, sRGB pixels.
bool convertImage(const std::string& inputPath, std::string& outputPath, const ConversionSettings& settings,
                  RandomTurn* turn = nullptr, const OutputOptions& output = {});

// The decoding step of convertImage on its own: the picture as the conversion with `settings`
// reads it (shrunk on load where the drawing allows), with its metadata.
bool decodeSource(const std::string& inputPath, const ConversionSettings& settings, platform::Picture& source);

// convertImage with the source already decoded by decodeSource from `inputPath` with the same
// settings; `source` is consumed.
bool convertDecodedImage(const std::string& inputPath, platform::Picture&& source, std::string& outputPath,
                         const ConversionSettings& settings, RandomTurn* turn = nullptr,
                         const OutputOptions& output = {});

}  // namespace pixavo::engine
