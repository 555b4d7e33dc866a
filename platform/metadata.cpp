#include "platform/metadata.h"

#include "platform/codecs.h"
#include "platform/colour_profile.h"
#include "platform/formats.h"
#include "platform/image_io.h"

// exiv2 0.27 still names std::auto_ptr in its headers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <mutex>
#include <set>

#include <unistd.h>

// Its Image::AutoPtr is the std::auto_ptr the library hands out.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace pixavo::platform {

namespace {

void lockXmp(void* mutex, bool lock)
{
    if (lock) static_cast<std::mutex*>(mutex)->lock();
    else static_cast<std::mutex*>(mutex)->unlock();
}

// Silences the library's warnings (a broken block is dropped, not reported) and makes its XMP
// toolkit safe for the run's threads. Done once, before the first use.
void initialiseLibrary()
{
    static std::once_flag once;
    static std::mutex xmpMutex;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::XmpParser::initialize(lockXmp, &xmpMutex);
    });
}

// IFD0 tags that describe how the source file stores its pixels, or carry blocks kept on their
// own (XMP, IPTC, Photoshop resources, ICC): written into another file they would describe
// something else, and in a TIFF they would overwrite the output's own layout.
const std::set<std::uint16_t>& layoutTags()
{
    static const std::set<std::uint16_t> tags = {
        0x00FE, 0x00FF, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109, 0x010A, 0x0111,
        0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011C, 0x0122, 0x0123, 0x0124, 0x0125, 0x013D, 0x0140,
        0x0142, 0x0143, 0x0144, 0x0145, 0x014A, 0x014C, 0x0152, 0x0153, 0x0154, 0x0155, 0x015B, 0x0200,
        0x0201, 0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x0211, 0x0212, 0x0214, 0x02BC,
        0x83BB, 0x8649, 0x8773, 0x935C,
    };
    return tags;
}

// Whether an EXIF entry belongs in an output: the picture's own IFD0 (less its layout), the EXIF,
// GPS and interoperability IFDs and maker notes; never a thumbnail, preview or second image.
bool belongsInOutput(const Exiv2::Exifdatum& datum)
{
    const std::string group = datum.groupName();
    if (group == "Image") return layoutTags().count(datum.tag()) == 0;
    return group == "Photo" || group == "GPSInfo" || group == "Iop" || Exiv2::ExifTags::isMakerGroup(group);
}

void keepOutputEntries(Exiv2::ExifData& exif)
{
    for (auto it = exif.begin(); it != exif.end();) {
        if (belongsInOutput(*it)) ++it;
        else it = exif.erase(it);
    }
}

std::vector<std::uint8_t> encodeExif(const Exiv2::ExifData& exif, Exiv2::ByteOrder order)
{
    if (exif.empty()) return {};
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order == Exiv2::invalidByteOrder ? Exiv2::littleEndian : order, exif);
    return {blob.begin(), blob.end()};
}

// The blocks exiv2 read from `image`, each kept only when it parses.
PictureMetadata blocksOf(Exiv2::Image& image)
{
    PictureMetadata metadata;
    try {
        Exiv2::ExifData exif = image.exifData();
        keepOutputEntries(exif);
        metadata.exif = encodeExif(exif, image.byteOrder());
    } catch (const std::exception&) {
        metadata.exif.clear();
    }
    try {
        Exiv2::XmpData xmp;
        if (!image.xmpPacket().empty() && Exiv2::XmpParser::decode(xmp, image.xmpPacket()) == 0)
            metadata.xmp = image.xmpPacket();
    } catch (const std::exception&) {
        metadata.xmp.clear();
    }
    try {
        if (!image.iptcData().empty()) {
            const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(image.iptcData());
            if (iptc.size_ > 0) metadata.iptc.assign(iptc.pData_, iptc.pData_ + iptc.size_);
        }
    } catch (const std::exception&) {
        metadata.iptc.clear();
    }
    try {
        if (image.iccProfileDefined()) {
            const Exiv2::DataBuf* icc = image.iccProfile();
            std::vector<std::uint8_t> bytes(icc->pData_, icc->pData_ + icc->size_);
            if (isRgbProfile(bytes)) metadata.icc = std::move(bytes);
        }
    } catch (const std::exception&) {
        metadata.icc.clear();
    }
    return metadata;
}

bool readableType(int type)
{
    return type == Exiv2::ImageType::jpeg || type == Exiv2::ImageType::png || type == Exiv2::ImageType::tiff;
}

PictureMetadata readFrom(Exiv2::Image::AutoPtr image)
{
    if (!image.get() || !readableType(image->imageType())) return {};
    image->readMetadata();
    return blocksOf(*image);
}

void setIfPresent(Exiv2::XmpData& xmp, const char* key, const std::string& value, bool& changed)
{
    const auto it = xmp.findKey(Exiv2::XmpKey(key));
    if (it == xmp.end() || it->toString() == value) return;
    it->setValue(value);
    changed = true;
}

// The encoded file's content, read back from its start.
bool readBack(std::FILE* file, std::vector<std::uint8_t>& bytes)
{
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file);
    if (size <= 0 || std::fseek(file, 0, SEEK_SET) != 0) return false;
    bytes.resize(std::size_t(size));
    return std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool replaceContent(std::FILE* file, const Exiv2::byte* data, long size)
{
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    if (std::fwrite(data, 1, std::size_t(size), file) != std::size_t(size) || std::fflush(file) != 0) return false;
    return ::ftruncate(::fileno(file), off_t(size)) == 0;
}

// The encoded file with the given blocks written in, held in the library's memory, or null when
// the library refuses them.
Exiv2::Image::AutoPtr withBlocks(const std::vector<std::uint8_t>& encoded, RawFormat format,
                                 const PictureMetadata& metadata)
{
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(encoded.data(), long(encoded.size()));
        if (!image.get() || !readableType(image->imageType())) return Exiv2::Image::AutoPtr();
        image->readMetadata();
        if (!metadata.exif.empty()) {
            Exiv2::ExifData exif;
            Exiv2::ExifParser::decode(exif, metadata.exif.data(), std::uint32_t(metadata.exif.size()));
            if (format == RawFormat::Tiff) {
                // The encoder's own tags describe the strips; the source's entries join them.
                for (const Exiv2::Exifdatum& datum : exif) image->exifData()[datum.key()] = datum.value();
            } else {
                image->setExifData(exif);
            }
        }
        if (!metadata.xmp.empty()) {
            image->setXmpPacket(metadata.xmp);
            image->writeXmpFromPacket(true);
        }
        if (!metadata.iptc.empty()) {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, metadata.iptc.data(), std::uint32_t(metadata.iptc.size())) != 0)
                return Exiv2::Image::AutoPtr();
            image->setIptcData(iptc);
        }
        if (!metadata.icc.empty()) {
            Exiv2::DataBuf icc(metadata.icc.data(), long(metadata.icc.size()));
            image->setIccProfile(icc, true);
        }
        image->writeMetadata();
        return image;
    } catch (const std::exception&) {
        return Exiv2::Image::AutoPtr();
    }
}

// Replaces the file's content with what the library holds.
bool writeOut(std::FILE* file, Exiv2::Image& image)
{
    try {
        Exiv2::BasicIo& io = image.io();
        if (io.open() != 0) return false;
        const long size = io.size();
        const bool ok = size > 0 && replaceContent(file, io.mmap(), size);
        io.munmap();
        io.close();
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

PictureMetadata readMetadata(const std::uint8_t* data, std::size_t size)
{
    const RawFormat format = detectFormat(data, size);
    if (format != RawFormat::Jpeg && format != RawFormat::Png && format != RawFormat::Tiff) return {};
    initialiseLibrary();
    try {
        return readFrom(Exiv2::ImageFactory::open(data, long(size)));
    } catch (const std::exception&) {
        return {};
    }
}

PictureMetadata readMetadataFile(const std::string& path)
{
    const RawFormat format = fileFormat(path);
    if (format != RawFormat::Jpeg && format != RawFormat::Png && format != RawFormat::Tiff) return {};
    initialiseLibrary();
    try {
        return readFrom(Exiv2::ImageFactory::open(path, false));
    } catch (const std::exception&) {
        return {};
    }
}

bool formatHoldsMetadata(RawFormat format)
{
    const FormatInfo* info = formatInfo(format);
    return info && info->encode && (info->holdsIcc || info->holdsExif);
}

PictureMetadata metadataForOutput(const PictureMetadata& source, int width, int height)
{
    initialiseLibrary();
    PictureMetadata out;
    if (!source.exif.empty()) {
        try {
            Exiv2::ExifData exif;
            const Exiv2::ByteOrder order =
                Exiv2::ExifParser::decode(exif, source.exif.data(), std::uint32_t(source.exif.size()));
            keepOutputEntries(exif);
            if (!exif.empty()) {
                // The pixels are written upright and at the output's size.
                const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
                if (orientation != exif.end()) orientation->setValue("1");
                exif["Exif.Photo.PixelXDimension"] = std::uint32_t(width);
                exif["Exif.Photo.PixelYDimension"] = std::uint32_t(height);
            }
            out.exif = encodeExif(exif, order);
        } catch (const std::exception&) {
            out.exif.clear();
        }
    }
    if (!source.xmp.empty()) {
        try {
            Exiv2::XmpData xmp;
            if (Exiv2::XmpParser::decode(xmp, source.xmp) == 0) {
                bool changed = false;
                setIfPresent(xmp, "Xmp.tiff.Orientation", "1", changed);
                setIfPresent(xmp, "Xmp.tiff.ImageWidth", std::to_string(width), changed);
                setIfPresent(xmp, "Xmp.tiff.ImageLength", std::to_string(height), changed);
                setIfPresent(xmp, "Xmp.exif.PixelXDimension", std::to_string(width), changed);
                setIfPresent(xmp, "Xmp.exif.PixelYDimension", std::to_string(height), changed);
                out.xmp = source.xmp;
                if (changed && Exiv2::XmpParser::encode(out.xmp, xmp, Exiv2::XmpParser::useCompactFormat) != 0)
                    out.xmp.clear();
            }
        } catch (const std::exception&) {
            out.xmp.clear();
        }
    }
    if (!source.iptc.empty()) {
        try {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, source.iptc.data(), std::uint32_t(source.iptc.size())) == 0 &&
                !iptc.empty())
                out.iptc = source.iptc;
        } catch (const std::exception&) {
            out.iptc.clear();
        }
    }
    if (isRgbProfile(source.icc)) out.icc = source.icc;
    return out;
}

bool embedMetadata(std::FILE* file, RawFormat format, const PictureMetadata& metadata)
{
    if (metadata.empty()) return true;
    if (!formatHoldsMetadata(format) || !file) return false;
    initialiseLibrary();
    std::vector<std::uint8_t> encoded;
    if (!readBack(file, encoded)) return false;
    if (std::fseek(file, 0, SEEK_END) != 0) return false;
    Exiv2::Image::AutoPtr result = withBlocks(encoded, format, metadata);
    if (!result.get()) {
        // One block the format cannot take (an EXIF block beyond a JPEG segment, say) must not
        // cost the others: each is tried on its own and those that fit are kept.
        PictureMetadata fitting;
        auto tryBlock = [&](auto member) {
            PictureMetadata trial = fitting;
            trial.*member = metadata.*member;
            if (!(trial.*member).empty() && withBlocks(encoded, format, trial).get()) fitting = trial;
        };
        tryBlock(&PictureMetadata::icc);
        tryBlock(&PictureMetadata::exif);
        tryBlock(&PictureMetadata::xmp);
        tryBlock(&PictureMetadata::iptc);
        if (fitting.empty()) return true;  // left as encoded
        result = withBlocks(encoded, format, fitting);
        if (!result.get()) return true;
    }
    return writeOut(file, *result);
}

}  // namespace pixavo::platform
