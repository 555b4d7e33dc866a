#include "engine/convert_image.h"

#include "engine/output_geometry.h"
#include "engine/watermark.h"
#include "platform/canvas.h"
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/formats.h"
#include "platform/image_io.h"
#include "platform/metadata.h"
#include "platform/colour_profile.h"
#include "platform/resample.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <exception>
#include <optional>
#include <vector>

namespace pixavo::engine {

namespace {

// The format written for a choice of the settings; Unknown for Original and unknown values.
platform::RawFormat encoderFor(OutputFormat format)
{
    const platform::FormatInfo* info = platform::formatForOutputIndex(int(format));
    return info ? info->raw : platform::RawFormat::Unknown;
}

// Original's choice for a source of the detected format: that format, when it is written.
OutputFormat formatOfSource(platform::RawFormat raw)
{
    const platform::FormatInfo* info = platform::formatInfo(raw);
    return info && info->encode ? OutputFormat(info->outputIndex) : OutputFormat::Original;
}

// Text after the last "." of the file name, or empty.
std::string fileExtension(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

}  // namespace

const char* formatExtension(OutputFormat format)
{
    // Each output format's extensions are static texts of the table; the first is written.
    static const std::vector<std::string> kExtensions = [] {
        std::vector<std::string> extensions(platform::outputFormats().size() + 1);
        for (const platform::FormatInfo* info : platform::outputFormats()) {
            const std::string_view list = info->extensions;
            extensions.at(std::size_t(info->outputIndex)) = "." + std::string(list.substr(0, list.find(';')));
        }
        return extensions;
    }();
    const platform::FormatInfo* info = platform::formatForOutputIndex(int(format));
    return info ? kExtensions[std::size_t(info->outputIndex)].c_str() : "";
}

std::string replaceExtension(const std::string& path, const std::string& extension)
{
    // Only a "." in the file name counts: one in a folder name is not an extension.
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
    return path.substr(0, dot) + extension;
}

namespace {

// The extension (with its dot) the output gets: the chosen format's; for Original the detected
// source format's; with no encoder for either, the source name's own extension (the save then
// fails), taken without its dot as the rule has it. The encoder is Unknown in that last case.
std::string outputExtension(const std::string& inputPath, OutputFormat chosen, platform::RawFormat sourceFormat,
                            platform::RawFormat& encoder)
{
    OutputFormat format = chosen;
    if (encoderFor(format) == platform::RawFormat::Unknown) format = formatOfSource(sourceFormat);
    encoder = encoderFor(format);
    return encoder != platform::RawFormat::Unknown ? std::string(formatExtension(format)) : fileExtension(inputPath);
}

std::string finalOutputPath(std::string outputPath, const std::string& extension)
{
    // A name without an extension gets ".pic" before the extension is replaced.
    if (fileExtension(outputPath).empty()) outputPath += ".pic";
    return replaceExtension(outputPath, extension);
}

void fail(ConversionFailure* failure, FailureKind kind, std::string detail = {})
{
    if (failure) *failure = {kind, std::move(detail)};
}

// The system's reason a file cannot be read.
std::string readError(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    return regular ? "read error" : "not a regular file";
}

FailureKind loadFailure(platform::CodecStatus status)
{
    switch (status) {
    case platform::CodecStatus::Unsupported: return FailureKind::NotAPicture;
    case platform::CodecStatus::Corrupt: return FailureKind::Damaged;
    case platform::CodecStatus::TooLarge: return FailureKind::TooLarge;
    case platform::CodecStatus::OutOfMemory: return FailureKind::OutOfMemory;
    default: return FailureKind::Unreadable;
    }
}

void failLoad(ConversionFailure* failure, platform::CodecStatus status, const std::string& path)
{
    const FailureKind kind = loadFailure(status);
    fail(failure, kind, kind == FailureKind::Unreadable ? readError(path) : std::string());
}

// Saves through `save`, noting the system's reason when it fails.
template <typename Save>
bool saveReporting(ConversionFailure* failure, Save&& save)
{
    errno = 0;
    if (save()) return true;
    const int error = errno;
    fail(failure, FailureKind::CannotWrite, error != 0 ? std::strerror(error) : "the encoder failed");
    return false;
}

platform::DecodeOptions decodeOptions(const ConversionSettings& settings)
{
    // When the picture is drawn at half its size or less in both directions, a decoder that can
    // shrink on load (JPEG's DCT scaling) only needs to deliver the drawn size; the geometry
    // below still works with the full size.
    platform::DecodeOptions options;
    options.minimumSize = [resize = settings.resize, angle = settings.rotationAngle](int fullWidth, int fullHeight) {
        const OutputGeometry g = computeOutputGeometry(fullWidth, fullHeight, resize, angle);
        const std::int64_t w = std::abs(std::int64_t(g.newWidth)), h = std::abs(std::int64_t(g.newHeight));
        if (2 * w > fullWidth || 2 * h > fullHeight) return std::pair(0, 0);
        return std::pair(int(w), int(h));
    };
    // Even a run that strips metadata needs the colour profile, to turn the pixels into sRGB.
    options.readMetadata = true;
    return options;
}

// Which of the source's blocks an output carries. A colour profile that is not carried is
// applied to the pixels instead, so the colours look the same without it.
struct CarriedBlocks {
    bool profile = false;
    bool others = false;  // EXIF, XMP, IPTC
};

CarriedBlocks carriedBlocks(platform::RawFormat encoder, const OutputOptions& output)
{
    const bool holds = platform::formatHoldsMetadata(encoder);
    return {output.keepMetadata && !output.srgbPixels && holds, output.keepMetadata && holds};
}

// Whether the watermark settings draw anything at all (and so take places from the generator).
bool marks(const WatermarkSettings& watermark)
{
    return watermark.mode >= WatermarkMode::FixedOriginalSize && watermark.mode <= WatermarkMode::RandomFill;
}

// The canvas of a turned picture, drawn a row at a time as an encoder asks for it, so that the
// canvas is never whole in memory. The source rows no row left to draw reads go back to the
// system as the rows move on: a turned picture is given up from one side as it is drawn. A
// source still being decoded (`pending`) gets each row just before the first canvas row that
// reads it, so a picture turned by a small angle is never whole in memory either.
class DrawnRows final : public platform::RowSource {
public:
    DrawnRows(const platform::TransformedDrawing& drawing, cairo_surface_t* source, int width, int height, bool alpha,
              std::uint32_t background, platform::PendingJpeg* pending)
        : drawing_(drawing), source_(source), pending_(pending), width_(width), height_(height), alpha_(alpha),
          background_(background), row_(std::size_t(width)), keptLast_(cairo_image_surface_get_height(source))
    {
    }
    // Ok unless decoding the source (rather than writing) failed.
    platform::CodecStatus decodeStatus() const { return decodeStatus_; }
    int width() const override { return width_; }
    int height() const override { return height_; }
    bool hasAlpha() const override { return alpha_; }
    const std::uint32_t* nextRow(platform::CodecStatus& status) override
    {
        // Every 64 rows: memory returns in whole pages anyway, and how often it is asked for
        // changes only when it returns, never the pixels.
        if (y_ % 64 == 0) {
            const auto [first, last] = drawing_.sourceRowsFrom(y_);
            const int from = std::clamp(first, keptFirst_, keptLast_), to = std::clamp(last, from, keptLast_);
            platform::releaseRows(source_, keptFirst_, from);
            platform::releaseRows(source_, to, keptLast_);
            keptFirst_ = from;
            keptLast_ = to;
            if (pending_) {
                const int needed = std::min(drawing_.sourceRowsBetween(y_, y_ + 64).second, keptLast_);
                decodeStatus_ = pending_->decodeTo(needed, keptFirst_);
                if (decodeStatus_ != platform::CodecStatus::Ok) {
                    status = decodeStatus_;
                    return nullptr;
                }
            }
        }
        std::fill(row_.begin(), row_.end(), background_);
        drawing_.drawRow(row_.data(), y_++, width_, !alpha_);
        return row_.data();
    }

private:
    const platform::TransformedDrawing& drawing_;
    cairo_surface_t* source_;
    platform::PendingJpeg* pending_;
    platform::CodecStatus decodeStatus_ = platform::CodecStatus::Ok;
    int width_, height_;
    bool alpha_;
    std::uint32_t background_;
    std::vector<std::uint32_t> row_;
    int y_ = 0;
    int keptFirst_ = 0, keptLast_;  // the source rows not given back yet
};

bool convert(const std::string& inputPath, platform::Picture& source, platform::PendingJpeg* pending,
             std::string& outputPath, const ConversionSettings& settings, RunRandom& random, ConversionFailure* failure,
             const OutputOptions& output)
{
    // A source still being decoded is decoded whole before anything but the row drawing reads it.
    auto decodeWhole = [&] {
        if (!pending) return true;
        const platform::CodecStatus status = pending->finish();
        pending = nullptr;
        if (status == platform::CodecStatus::Ok) return true;
        failLoad(failure, status, inputPath);
        return false;
    };
    // Original keeps the detected format; with no encoder for it (a format only read), the name
    // keeps the source's own extension and the save fails.
    platform::RawFormat encoder = platform::RawFormat::Unknown;
    const std::string extension = outputExtension(inputPath, settings.format, source.format, encoder);

    const std::int32_t w = source.fullWidth;
    const std::int32_t h = source.fullHeight;
    if (!(double(w) * double(h) > 1e-7)) {
        fail(failure, FailureKind::NoArea);
        return false;
    }

    const CarriedBlocks carried = carriedBlocks(encoder, output);
    if (!carried.profile && !source.metadata.icc.empty()) {
        if (!decodeWhole()) return false;
        platform::convertToSrgb(source.surface.get(), source.metadata.icc);
    }

    const OutputGeometry g = computeOutputGeometry(w, h, settings.resize, settings.rotationAngle);
    // A format that keeps transparency (PNG, WebP, AVIF, JPEG XL) chosen as such gets a transparent
    // canvas; Original, as every other choice, an opaque one.
    const platform::FormatInfo* chosen = platform::formatForOutputIndex(int(settings.format));
    const bool transparent = chosen && chosen->keepsTransparency;
    platform::Transform m = drawTransform(w, h, g, settings.rotationAngle);
    // A picture shrunk on load stands for the full-size source.
    if (source.width != w || source.height != h) m.prependScale(double(w) / source.width, double(h) / source.height);
    // A picture drawn at another size is scaled by the resampling filter first (cairo's own filters
    // reduce through a box and leave moiré); the drawing then only turns it and places it. Without
    // room for the scaled picture there is no canvas either, and the save fails.
    bool scaledAway = false;
    if (g.newWidth > 0 && g.newHeight > 0 && g.canvasWidth > 0 && g.canvasHeight > 0 &&
        (g.newWidth != source.width || g.newHeight != source.height)) {
        if (!decodeWhole()) return false;
        platform::SurfacePtr scaled = platform::resample(source.surface.get(), g.newWidth, g.newHeight);
        scaledAway = !scaled;
        source.surface = std::move(scaled);
        source.width = g.newWidth;
        source.height = g.newHeight;
        m = drawTransform(g.newWidth, g.newHeight, g, settings.rotationAngle);
    }
    // When the drawing would copy the source pixel for pixel onto a canvas of its own size and
    // pixel format, the source itself is the canvas: no second picture in memory, no copy.
    // A transparent source drawn so onto an opaque background is laid onto the colour in place.
    // An opaque source drawn as it is stays opaque on a transparent canvas, and the formats that
    // keep an alpha channel only when a pixel uses it (WebP, AVIF, JPEG XL) write the same file
    // from it: it can be its own canvas.
    const bool alphaByContent = encoder == platform::RawFormat::Webp || encoder == platform::RawFormat::Avif ||
                                encoder == platform::RawFormat::Jxl;
    const bool opaqueAsIs = !source.hasAlpha && alphaByContent && m.isIdentity() && source.width == g.canvasWidth &&
                            source.height == g.canvasHeight;
    const bool canvasAlpha = source.hasAlpha || (transparent && !opaqueAsIs);
    const bool drawnAsIs = !scaledAway && m.isIdentity() && source.width == g.canvasWidth &&
                           source.height == g.canvasHeight &&
                           cairo_image_surface_get_format(source.surface.get()) ==
                               (canvasAlpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24);
    // A PNG or TIFF without a watermark is encoded as its rows are drawn: no canvas at all. Its
    // pixels are those the canvas would hold.
    const bool canvasAllowed = platform::sizeAllowed(g.canvasWidth, g.canvasHeight);
    const bool rowEncoder = encoder == platform::RawFormat::Png || encoder == platform::RawFormat::Tiff;
    if (!drawnAsIs && !scaledAway && canvasAllowed && rowEncoder && !marks(settings.watermark)) {
        const platform::TransformedDrawing drawing(source.surface.get(), source.width, source.height, m);
        if (drawing.usable()) {
            platform::PictureMetadata blocks;
            if (carried.others) {
                blocks = platform::metadataForOutput(source.metadata, g.canvasWidth, g.canvasHeight);
                if (!carried.profile) blocks.icc.clear();
            }
            const std::string given = outputPath;
            outputPath = finalOutputPath(outputPath, extension);
            const std::uint32_t background = transparent ? 0 : toArgb(settings.backgroundColor, 255);
            DrawnRows rows(drawing, source.surface.get(), g.canvasWidth, g.canvasHeight, canvasAlpha, background,
                           pending);
            const platform::PictureMetadata* metadata = blocks.empty() ? nullptr : &blocks;
            const bool saved = saveReporting(failure, [&] {
                const platform::CodecStatus status = encoder == platform::RawFormat::Png
                                                         ? platform::savePng(rows, outputPath, metadata)
                                                         : platform::saveTiff(rows, outputPath, metadata);
                return status == platform::CodecStatus::Ok;
            });
            // A source that does not decode fails as when it is decoded first, its name as given.
            if (rows.decodeStatus() != platform::CodecStatus::Ok) {
                outputPath = given;
                failLoad(failure, rows.decodeStatus(), inputPath);
                return false;
            }
            return saved;
        }
    }
    if (!decodeWhole()) return false;
    platform::SurfacePtr canvas;
    if (drawnAsIs) {
        canvas = std::move(source.surface);
        if (source.hasAlpha && !transparent)
            platform::flattenOnto(canvas.get(), toArgb(settings.backgroundColor, 255) & 0xFFFFFFu);
    } else if (!scaledAway) {
        // Without a canvas (a zero or oversized side) the drawing is skipped and the save fails.
        canvas = platform::createSurface(g.canvasWidth, g.canvasHeight, canvasAlpha);
        if (canvas) {
            platform::fillRect(canvas.get(), 0, 0, g.canvasWidth, g.canvasHeight,
                               toArgb(settings.backgroundColor, transparent ? 0 : 255));
            platform::drawTransformed(canvas.get(), source.surface.get(), source.width, source.height, m);
        }
    }
    // Without a canvas the watermark's places are still drawn from the generator, as for any
    // picture that decoded: the pictures after this one keep their places.
    drawWatermark(canvas.get(), {g.canvasWidth, g.canvasHeight}, settings.watermark, random);

    platform::PictureMetadata blocks;
    if (carried.others && canvas) {
        blocks = platform::metadataForOutput(source.metadata, g.canvasWidth, g.canvasHeight);
        if (!carried.profile) blocks.icc.clear();
    }
    source = {};  // released before the output, which may be the source file itself, is written

    outputPath = finalOutputPath(outputPath, extension);
    if (!canvas) {
        const bool tooLarge = g.canvasWidth > 0 && g.canvasHeight > 0;
        fail(failure, tooLarge ? FailureKind::TooLarge : FailureKind::NoCanvas,
             std::to_string(g.canvasWidth) + "×" + std::to_string(g.canvasHeight));
        return false;
    }
    if (encoder == platform::RawFormat::Unknown) {
        fail(failure, FailureKind::NoEncoder);
        return false;
    }
    platform::SaveOptions save;
    save.jpeg = output.jpeg;
    save.quality = output.quality;
    if (!blocks.empty()) save.metadata = &blocks;
    return saveReporting(failure, [&] { return platform::savePicture(canvas.get(), encoder, outputPath, save); });
}

}  // namespace

bool decodeSource(const std::string& inputPath, const ConversionSettings& settings, platform::Picture& source)
{
    try {
        source = {};
        return platform::loadPicture(inputPath, decodeOptions(settings), source) == platform::CodecStatus::Ok;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Free heap memory a run may keep between pictures.
constexpr std::size_t kFreeHeapKept = std::size_t{16} << 20;

bool convertDecoded(const std::string& inputPath, platform::Picture&& source, platform::PendingJpeg* pending,
                    std::string& outputPath, const ConversionSettings& settings, RunRandom& random,
                    ConversionFailure* failure, const OutputOptions& output)
{
    bool converted = false;
    try {
        platform::Picture picture = std::move(source);
        converted = convert(inputPath, picture, pending, outputPath, settings, random, failure, output);
    } catch (const std::exception&) {
        // Out of memory for a text or buffer: this picture fails, the run goes on.
        fail(failure, FailureKind::OutOfMemory);
    }
    // The C library keeps the heap memory a picture freed for the next one, where a large file
    // read or buffer of the next may not fit its holes: the next picture would peak that much
    // higher. So a lot of it is handed back. Not a little: trimming gives back every free page,
    // which the next picture then faults in again, and for a batch of small pictures that cost a
    // quarter of the run (200 pictures of 6 MP: 300,000 page faults against 4,000).
    if (::mallinfo2().fordblks > kFreeHeapKept) ::malloc_trim(0);
    return converted;
}

}  // namespace

bool convertDecodedImage(const std::string& inputPath, platform::Picture&& source, std::string& outputPath,
                         const ConversionSettings& settings, RunRandom& random, ConversionFailure* failure,
                         const OutputOptions& output)
{
    return convertDecoded(inputPath, std::move(source), nullptr, outputPath, settings, random, failure, output);
}

std::string outputPathFor(const std::string& inputPath, const std::string& outputPath,
                          const ConversionSettings& settings, platform::RawFormat sourceFormat)
{
    platform::RawFormat encoder = platform::RawFormat::Unknown;
    return finalOutputPath(outputPath, outputExtension(inputPath, settings.format, sourceFormat, encoder));
}

namespace {

// Whether a conversion with these settings may copy a JPEG into a TIFF, WebP or AVIF exactly as
// decoded, as far as the settings alone tell: one of those out and no watermark.
bool mayStream(const ConversionSettings& settings)
{
    const platform::RawFormat encoder = encoderFor(settings.format);
    return (encoder == platform::RawFormat::Tiff || encoder == platform::RawFormat::Webp ||
            encoder == platform::RawFormat::Avif) &&
           !marks(settings.watermark);
}

// Whether a conversion with these settings may draw a JPEG into a PNG row by row as it decodes
// it, as far as the settings alone tell: PNG out and no watermark.
bool mayDecodeAsDrawn(const ConversionSettings& settings)
{
    return encoderFor(settings.format) == platform::RawFormat::Png && !marks(settings.watermark);
}

// The decoder's rows, remembering whether decoding (rather than writing) failed.
class DecodedRows final : public platform::RowSource {
public:
    explicit DecodedRows(platform::JpegRowReader& reader) : reader_(reader) {}
    int width() const override { return reader_.width(); }
    int height() const override { return reader_.height(); }
    bool hasAlpha() const override { return reader_.hasAlpha(); }
    const std::uint32_t* nextRow(platform::CodecStatus& status) override
    {
        const std::uint32_t* row = reader_.nextRow(status);
        if (!row) failed_ = true;
        return row;
    }
    bool failed() const { return failed_; }

private:
    platform::JpegRowReader& reader_;
    bool failed_ = false;
};

// A JPEG that the conversion copies pixel for pixel into a TIFF, WebP or AVIF (upright as stored,
// not shrunk, no rotation or resize) goes from the decoder to the encoder a band of rows at a time,
// so the picture is never whole in memory; the file is the one the whole-picture path writes.
// Empty when that does not apply; otherwise whether the output was written.
std::optional<bool> convertStreamed(const std::vector<std::uint8_t>& bytes, std::string& outputPath,
                                    const ConversionSettings& settings, ConversionFailure* failure,
                                    const OutputOptions& output)
{
    if (platform::detectFormat(bytes.data(), bytes.size()) != platform::RawFormat::Jpeg) return std::nullopt;
    platform::JpegRowReader reader;
    if (reader.open(bytes.data(), bytes.size(), decodeOptions(settings)) != platform::CodecStatus::Ok)
        return std::nullopt;
    const int w = reader.width(), h = reader.height();
    if (reader.orientation() != 1 || w != reader.fullWidth() || h != reader.fullHeight()) return std::nullopt;
    const OutputGeometry g = computeOutputGeometry(w, h, settings.resize, settings.rotationAngle);
    if (!drawTransform(w, h, g, settings.rotationAngle).isIdentity() || g.canvasWidth != w || g.canvasHeight != h)
        return std::nullopt;
    // Pixels that need their profile applied are converted as a whole picture.
    const platform::RawFormat encoder = encoderFor(settings.format);
    const CarriedBlocks carried = carriedBlocks(encoder, output);
    const platform::PictureMetadata metadata = platform::readMetadata(bytes.data(), bytes.size());
    if (!carried.profile && !metadata.icc.empty()) return std::nullopt;
    platform::PictureMetadata blocks;
    if (carried.others) blocks = platform::metadataForOutput(metadata, w, h);

    const std::string given = outputPath;
    outputPath = finalOutputPath(outputPath, formatExtension(settings.format));
    DecodedRows rows(reader);
    errno = 0;
    const platform::PictureMetadata* written = blocks.empty() ? nullptr : &blocks;
    platform::CodecStatus status;
    if (encoder != platform::RawFormat::Tiff) {
        platform::SaveOptions save;
        save.quality = output.quality;
        save.metadata = written;
        status = platform::saveOpaqueRows(rows, encoder, outputPath, save);
    } else {
        status = platform::saveTiff(rows, outputPath, written);
    }
    const int error = errno;
    // A source that does not decode leaves the name as given, as when it is decoded first.
    if (rows.failed()) {
        outputPath = given;
        failLoad(failure, status, given);
    } else if (status != platform::CodecStatus::Ok) {
        fail(failure, FailureKind::CannotWrite, error != 0 ? std::strerror(error) : "the encoder failed");
    }
    return status == platform::CodecStatus::Ok;
}

}  // namespace

bool convertImage(const std::string& inputPath, std::string& outputPath, const ConversionSettings& settings,
                  RunRandom& random, ConversionFailure* failure, const OutputOptions& output)
{
    if (failure) *failure = {};
    platform::Picture source;
    platform::PendingJpeg pending;
    bool decoding = false;  // `pending` decodes the source's rows as they are drawn
    platform::CodecStatus status = platform::CodecStatus::IoError;
    // Only a JPEG can stream, and a JPEG is decoded from the whole file anyway: read once, it
    // serves the fallback too. Every other source is loaded as decodeSource loads it. Nothing is
    // drawn on a streamed picture, so the generator stays where it was.
    try {
        if (mayStream(settings) && platform::fileFormat(inputPath) == platform::RawFormat::Jpeg) {
            if (const auto bytes = platform::readWholeFile(inputPath)) {
                if (const std::optional<bool> written = convertStreamed(*bytes, outputPath, settings, failure, output))
                    return *written;
                status = platform::decodePicture(bytes->data(), bytes->size(), decodeOptions(settings), source);
            }
        } else if (mayDecodeAsDrawn(settings) && platform::fileFormat(inputPath) == platform::RawFormat::Jpeg) {
            status = pending.open(inputPath, decodeOptions(settings), source);
            decoding = status == platform::CodecStatus::Ok;
            if (status == platform::CodecStatus::Unsupported)  // turned by its orientation
                status = platform::loadPicture(inputPath, decodeOptions(settings), source);
        } else {
            status = platform::loadPicture(inputPath, decodeOptions(settings), source);
        }
    } catch (const std::exception&) {
        source = {};
        status = platform::CodecStatus::OutOfMemory;
    }
    if (status != platform::CodecStatus::Ok) {
        failLoad(failure, status, inputPath);
        return false;
    }
    return convertDecoded(inputPath, std::move(source), decoding ? &pending : nullptr, outputPath, settings, random,
                          failure, output);
}

bool convertImage(const std::string& inputPath, std::string& outputPath, const ConversionSettings& settings,
                  const OutputOptions& output)
{
    RunRandom random;
    return convertImage(inputPath, outputPath, settings, random, nullptr, output);
}

}  // namespace pixavo::engine
