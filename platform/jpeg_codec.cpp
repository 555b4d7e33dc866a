// JPEG over libjpeg-turbo's libjpeg API. Pixels go straight between the library and the cairo
// surface rows: libjpeg-turbo can produce and consume cairo's 32-bit word directly.
#include "platform/cmyk.h"
#include "platform/codecs.h"
#include "platform/file_util.h"
#include "platform/metadata.h"
#include "platform/orientation.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <new>
#include <tuple>
#include <utility>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>

namespace pixavo::platform {
namespace {

// The byte order of cairo's native-endian 0xXXRRGGBB word.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr J_COLOR_SPACE kCairoWordSpace = JCS_EXT_XRGB;
#else
constexpr J_COLOR_SPACE kCairoWordSpace = JCS_EXT_BGRX;
#endif

// Ceiling for libjpeg's own buffers. Only multi-scan files need large ones (a coefficient buffer
// of 2 bytes per sample of the full picture); beyond this the library fails instead of
// allocating. Enough for a 4:4:4 progressive picture of 170 megapixels.
constexpr long kMaxLibraryMemory = 1L << 30;

// Each scan of a multi-scan file is a pass over the whole coefficient buffer, so a small
// hostile file repeating scans could keep the decoder busy for hours. Real files have a dozen.
constexpr int kMaxScans = 500;

constexpr int kRowBatch = 16;

// Rows a streaming reader decodes at a time: 256 KiB for a photo 4000 pixels wide.
constexpr JDIMENSION kBandRows = 16;

// Rows decoded at a time before a transposed picture's strip is spread into columns: every target
// row then receives a run of this many pixels at once.
constexpr JDIMENSION kStripRows = 64;

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp of the function driving the library, which turns the message code into a status.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    CodecStatus forced = CodecStatus::Ok;  // set by our own checks that abort through the library
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void silentMessage(j_common_ptr) {}

jpeg_error_mgr* initErrors(ErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = silentMessage;
    return &err.pub;
}

CodecStatus statusFor(const ErrorManager& err, CodecStatus otherwise)
{
    if (err.forced != CodecStatus::Ok) return err.forced;
    switch (err.pub.msg_code) {
    case JERR_OUT_OF_MEMORY:
        return CodecStatus::OutOfMemory;
    case JERR_NO_BACKING_STORE:  // the library needs more than kMaxLibraryMemory
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
        return CodecStatus::TooLarge;
    case JERR_FILE_READ:
    case JERR_FILE_WRITE:
        return CodecStatus::IoError;
    case JERR_NO_SOI:
    case JERR_BAD_PRECISION:
    case JERR_SOF_UNSUPPORTED:
    case JERR_ARITH_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_NOTIMPL:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_CCIR601_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
        return CodecStatus::Unsupported;
    default:
        return otherwise;
    }
}

void limitScans(j_common_ptr cinfo)
{
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->forced = CodecStatus::Corrupt;
        cinfo->err->error_exit(cinfo);
    }
}

// The checks below scan the file's bytes, either all in memory or through a window onto an open
// file, so that both give the same judgement. Each view has `size`, `operator[]` and
// `findFF(from)`: the position of the first 0xFF byte at or after `from`, else `size`.
struct MemoryBytes {
    const std::uint8_t* data;
    std::size_t size;

    std::uint8_t operator[](std::size_t i) const { return data[i]; }
    std::size_t findFF(std::size_t from) const
    {
        const void* ff = std::memchr(data + from, 0xFF, size - from);
        return ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - data) : size;
    }
};

// Reads the whole of `length` bytes at `offset`; false when the file ends sooner or fails.
bool readAt(int fd, std::uint8_t* out, std::size_t length, std::size_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += std::size_t(n);
        length -= std::size_t(n);
    }
    return true;
}

// The first `size` bytes of an open file, read a chunk at a time as a check moves on. A file cut
// shorter meanwhile reads as zeros past its new end and sets `failed`: every scan still ends, and
// the caller gives up.
class FileBytes {
public:
    FileBytes(int fd, std::size_t size) : size(size), fd_(fd) {}

    const std::size_t size;

    std::uint8_t operator[](std::size_t i) const
    {
        if (i - start_ >= length_) load(i);
        return chunk_[i - start_];
    }
    std::size_t findFF(std::size_t from) const
    {
        for (std::size_t i = from; i < size; i = start_ + length_) {
            if (i - start_ >= length_) load(i);
            const std::uint8_t* p = chunk_.data() + (i - start_);
            if (const void* ff = std::memchr(p, 0xFF, length_ - (i - start_)))
                return i + std::size_t(static_cast<const std::uint8_t*>(ff) - p);
        }
        return size;
    }
    bool failed() const { return failed_; }

private:
    static constexpr std::size_t kChunk = std::size_t{1} << 18;

    void load(std::size_t i) const
    {
        chunk_.resize(kChunk);
        start_ = i;
        length_ = std::min(kChunk, size - i);
        if (!readAt(fd_, chunk_.data(), length_, start_)) {
            failed_ = true;
            std::fill_n(chunk_.begin(), length_, std::uint8_t{0});
        }
    }

    int fd_;
    mutable std::vector<std::uint8_t> chunk_;
    mutable std::size_t start_ = 0;
    mutable std::size_t length_ = 0;
    mutable bool failed_ = false;
};

// Whether entropy-coded data follows the first scan header at `pos`, i.e. the file is more than
// headers.
template <typename Bytes>
bool scanDataFollows(const Bytes& data, std::size_t pos)
{
    std::size_t i = pos;
    while (i < data.size && data[i] == 0xFF) ++i;
    if (i == data.size) return false;
    // A run of 0xFF bytes before anything else ends in a marker unless it is a stuffed 0xFF00 or a
    // restart marker.
    const std::uint8_t next = data[i];
    return i == pos || next == 0x00 || (next >= 0xD0 && next <= 0xD7);
}

// A file cut short inside the entropy-coded data decodes to what arrived: libjpeg fills the rest.
// Cut inside a marker segment, libjpeg would read its missing bytes as a malformed segment (and
// fail between the scans of a multi-scan file, or take garbage for a scan header), so the data
// is ended before that segment instead. Files ending in EOI are left alone without a look.
template <typename Bytes>
std::size_t wholeSegmentsLength(const Bytes& data)
{
    const std::size_t size = data.size;
    if (size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9) return size;
    std::size_t i = 2;
    while (i < size) {
        if (data[i] != 0xFF) return size;  // not at a marker: leave the judgement to libjpeg
        while (i + 1 < size && data[i + 1] == 0xFF) ++i;
        if (i + 1 >= size) return i;
        const std::uint8_t marker = data[i + 1];
        if (marker == 0xD9) return size;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 4 > size) return i;
        const std::size_t end = i + 2 + (std::size_t(data[i + 2]) << 8 | data[i + 3]);
        if (end > size) return i;
        i = end;
        if (marker != 0xDA) continue;
        // Entropy-coded data runs to the next marker other than a stuffed 0xFF00 or a restart.
        for (;;) {
            i = data.findFF(i);
            if (i == size) return size;
            if (i + 1 >= size) return i;
            const std::uint8_t next = data[i + 1];
            if (next != 0x00 && (next < 0xD0 || next > 0xD7)) break;
            i += 2;
        }
    }
    return size;
}

// The coefficient buffer libjpeg allocates for a multi-scan file: a block of 64 two-byte
// coefficients for every block of every component, rounded up to whole MCUs.
std::int64_t coefficientBufferBytes(jpeg_decompress_struct& cinfo)
{
    if (!jpeg_has_multiple_scans(&cinfo)) return 0;
    std::int64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        auto roundUp = [](std::int64_t n, std::int64_t to) { return (n + to - 1) / to * to; };
        blocks += roundUp(c.width_in_blocks, c.h_samp_factor) * roundUp(c.height_in_blocks, c.v_samp_factor);
    }
    return blocks * std::int64_t(sizeof(JBLOCK));
}

// Length of the entropy-coded data at `from`: up to its first marker other than a stuffed 0xFF00
// or a restart marker.
template <typename Bytes>
std::size_t entropyCodedLength(const Bytes& data, std::size_t from)
{
    const std::size_t n = data.size;
    for (std::size_t i = from;;) {
        i = data.findFF(i);
        if (i == n) return n - from;
        if (i + 1 >= n) return i - from;
        const std::uint8_t next = data[i + 1];
        if (next != 0x00 && (next < 0xD0 || next > 0xD7)) return i - from;
        i += 2;
    }
}

// Whether the data reaches an EOI marker, past the marker segments (whose payloads, such as an
// EXIF thumbnail, may hold one of their own) and through the entropy-coded data of every scan.
template <typename Bytes>
bool reachesEndOfImage(const Bytes& data)
{
    const std::size_t size = data.size;
    std::size_t i = 2;
    while (i + 1 < size) {
        if (data[i] != 0xFF) {
            i += entropyCodedLength(data, i);
            continue;
        }
        const std::uint8_t marker = data[i + 1];
        if (marker == 0xD9) return true;
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (i + 4 > size) return false;
        i += 2 + (std::size_t(data[i + 2]) << 8 | data[i + 3]);
    }
    return false;
}

// Whether the data from the first scan's entropy-coded data on (from `scan` to the end of the
// file) is certainly too short for the whole picture.
//  - With Huffman coding, the first scan's data holds at least a bit for every block of the
//    components it codes: a sequential scan spends a code on each block's DC difference and one on
//    its first AC coefficient or its end, a progressive DC scan one code per block, and no code
//    is shorter than a bit. A complete file holds its whole first scan.
//  - A file cut short (no EOI) is also refused when all its data is less than a bit per block of
//    the whole picture: little of any real picture arrived. This alone judges arithmetic coding,
//    which can code a flat area in far less than a bit per block.
template <typename Bytes>
bool scanDataTooShort(jpeg_decompress_struct& cinfo, const Bytes& data, std::size_t scan)
{
    auto blocksOf = [](const jpeg_component_info& c) { return std::int64_t(c.width_in_blocks) * c.height_in_blocks; };
    const std::size_t toEnd = data.size - scan;
    if (!cinfo.arith_code) {
        std::int64_t bitsPerBlock = 0;
        if (!cinfo.progressive_mode) bitsPerBlock = cinfo.Se == DCTSIZE2 - 1 ? 2 : 1;
        else if (cinfo.Ss == 0 && cinfo.Ah == 0) bitsPerBlock = 1;
        std::int64_t blocks = 0;
        for (int i = 0; i < cinfo.comps_in_scan; ++i) blocks += blocksOf(*cinfo.cur_comp_info[i]);
        if (std::int64_t(entropyCodedLength(data, scan)) * 8 < blocks * bitsPerBlock) return true;
    }
    if (reachesEndOfImage(data)) return false;
    std::int64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) blocks += blocksOf(cinfo.comp_info[i]);
    return std::int64_t(toEnd) * 8 < blocks;
}

int orientationOf(const jpeg_decompress_struct& cinfo)
{
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return exifOrientation(m->data + 6, m->data_length - 6);
    }
    return 1;
}

// Photoshop writes CMYK JPEGs inverted (0 = full ink) and marks them with an Adobe APP14 segment;
// YCCK always carries one. Converts the row's C, M, Y, K bytes into cairo words in place, through
// `inks` (a row of scratch bytes) and the file's profile when it has one.
void cmykToWords(unsigned char* row, JDIMENSION width, bool inverted, const CmykToRgb& convert,
                 std::vector<std::uint8_t>& inks)
{
    const std::size_t n = std::size_t(width) * 4;
    inks.resize(n);
    if (inverted) {
        for (std::size_t i = 0; i < n; ++i) inks[i] = std::uint8_t(row[i] ^ 0xFF);
    } else {
        std::memcpy(inks.data(), row, n);
    }
    convert.convert(inks.data(), reinterpret_cast<std::uint32_t*>(row), width);
}

// The CMYK conversion of a file: through its embedded ICC profile (APP2 segments) when lcms2 can
// use it, else the ink formula.
std::unique_ptr<CmykToRgb> cmykConversion(jpeg_decompress_struct& cinfo)
{
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (!jpeg_read_icc_profile(&cinfo, &profile, &length)) profile = nullptr;
    auto conversion = std::make_unique<CmykToRgb>(profile, profile ? length : 0);
    std::free(profile);
    return conversion;
}

// The largest DCT reduction whose output still covers the requested minimum. The minimum is
// upright; orientations 5..8 store the picture transposed.
void chooseScale(jpeg_decompress_struct& cinfo, const DecodeOptions& options, int orientation)
{
    const bool transposed = orientation >= 5 && orientation <= 8;
    auto [uprightMinWidth, uprightMinHeight] = std::pair(options.minWidth, options.minHeight);
    if (options.minimumSize) {
        std::tie(uprightMinWidth, uprightMinHeight) =
            transposed ? options.minimumSize(int(cinfo.image_height), int(cinfo.image_width))
                       : options.minimumSize(int(cinfo.image_width), int(cinfo.image_height));
    }
    const long minWidth = transposed ? uprightMinHeight : uprightMinWidth;
    const long minHeight = transposed ? uprightMinWidth : uprightMinHeight;
    if (minWidth <= 0 && minHeight <= 0) return;
    for (unsigned denom : {8u, 4u, 2u}) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = denom;
        jpeg_calc_output_dimensions(&cinfo);
        if (long(cinfo.output_width) >= minWidth && long(cinfo.output_height) >= minHeight) return;
    }
    cinfo.scale_denom = 1;
}

// Stored rows [first, first + count) of a width × height picture sit in the strip. Stored (x, y)
// belongs in upright column y (5, 8) or height-1-y (6, 7) of upright row x (5, 6) or width-1-x
// (7, 8).
void spreadStrip(cairo_surface_t* surface, const std::uint32_t* strip, JDIMENSION width, JDIMENSION height,
                 JDIMENSION first, JDIMENSION count, int orientation)
{
    const bool reverseColumns = orientation == 6 || orientation == 7;
    const bool reverseRows = orientation == 7 || orientation == 8;
    for (JDIMENSION x = 0; x < width; ++x) {
        std::uint32_t* row = surfaceRow(surface, int(reverseRows ? width - 1 - x : x));
        const std::uint32_t* column = strip + x;
        if (reverseColumns) {
            std::uint32_t* target = row + (height - 1 - first);
            for (JDIMENSION i = 0; i < count; ++i) target[-std::ptrdiff_t(i)] = column[std::size_t(i) * width];
        } else {
            std::uint32_t* target = row + first;
            for (JDIMENSION i = 0; i < count; ++i) target[i] = column[std::size_t(i) * width];
        }
    }
}

// libjpeg's source reading an open file through a small window refilled by pread, so that a large
// file never sits whole in memory beside its picture. It serves the first `size` bytes exactly as
// jpeg_mem_src serves a buffer of them, the end included (a fake EOI, as often as asked), so a
// file decodes to the same picture either way. A file found shorter than `size` (cut by another
// program meanwhile) is a read error.
struct FileSource {
    static constexpr std::size_t kWindow = std::size_t{1} << 16;

    jpeg_source_mgr pub{};
    int fd = -1;
    std::size_t size = 0;
    std::size_t next = 0;      // file offset of the byte after the window's
    bool pastEnd = false;      // the window holds the fake EOI
    std::unique_ptr<JOCTET[]> window;

    // The file offset of the next byte libjpeg reads.
    std::size_t position() const { return pastEnd ? size : next - pub.bytes_in_buffer; }
};

void initFileSource(j_decompress_ptr) {}
void termFileSource(j_decompress_ptr) {}

boolean fillFromFile(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    if (src->next >= src->size) {
        static const JOCTET endOfImage[] = {0xFF, JPEG_EOI};
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->pastEnd = true;
        src->pub.next_input_byte = endOfImage;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t n = std::min(FileSource::kWindow, src->size - src->next);
    if (!readAt(src->fd, src->window.get(), n, src->next)) ERREXIT(cinfo, JERR_FILE_READ);
    src->next += n;
    src->pub.next_input_byte = src->window.get();
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void skipInFile(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    if (count <= 0) return;
    if (std::size_t(count) > src->pub.bytes_in_buffer && !src->pastEnd) {
        // Skipping past the window within the file (a large APP segment): no need to read it.
        const std::size_t target = src->next + (std::size_t(count) - src->pub.bytes_in_buffer);
        src->next = std::min(target, src->size);
        src->pub.bytes_in_buffer = 0;
        count = long(target - src->next);
        if (count == 0) return;
    }
    while (std::size_t(count) > src->pub.bytes_in_buffer) {
        count -= long(src->pub.bytes_in_buffer);
        fillFromFile(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}

class Encoder {
public:
    Encoder() { cinfo_.err = initErrors(err_); }
    ~Encoder() { jpeg_destroy_compress(&cinfo_); }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    CodecStatus encode(cairo_surface_t* canvas, std::FILE* file, const JpegOptions& options)
    {
        if (setjmp(err_.jump)) return statusFor(err_, CodecStatus::Unsupported);
        jpeg_create_compress(&cinfo_);
        jpeg_stdio_dest(&cinfo_, file);
        cinfo_.image_width = JDIMENSION(cairo_image_surface_get_width(canvas));
        cinfo_.image_height = JDIMENSION(cairo_image_surface_get_height(canvas));
        // ARGB32 canvases are opaque when saved as JPEG, so both formats read as B, G, R, X.
        cinfo_.input_components = 4;
        cinfo_.in_color_space = kCairoWordSpace;
        jpeg_set_defaults(&cinfo_);  // YCbCr 4:2:0, baseline, integer DCT
        jpeg_set_quality(&cinfo_, std::clamp(options.quality, 1, 100), TRUE);
        // The brightness component's sampling factors set the chroma's resolution against it.
        cinfo_.comp_info[0].h_samp_factor = options.subsampling == ChromaSubsampling::S444 ? 1 : 2;
        cinfo_.comp_info[0].v_samp_factor = options.subsampling == ChromaSubsampling::S420 ? 2 : 1;
        jpeg_start_compress(&cinfo_, TRUE);

        unsigned char* const pixels = cairo_image_surface_get_data(canvas);
        const std::size_t stride = std::size_t(cairo_image_surface_get_stride(canvas));
        JSAMPROW rows[kRowBatch];
        while (cinfo_.next_scanline < cinfo_.image_height) {
            const JDIMENSION first = cinfo_.next_scanline;
            const JDIMENSION count = std::min<JDIMENSION>(kRowBatch, cinfo_.image_height - first);
            for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (first + i) * stride;
            jpeg_write_scanlines(&cinfo_, rows, count);
        }
        jpeg_finish_compress(&cinfo_);  // flushes the file and reports write errors
        return CodecStatus::Ok;
    }

private:
    jpeg_compress_struct cinfo_{};
    ErrorManager err_{};
};

}  // namespace

// Everything that must survive a longjmp lives here, never in locals of a function that change
// after its setjmp. Once a call fails, the library's state is not trusted again: every later
// call returns the same failure.
struct JpegRowReader::State {
    State() { cinfo.err = initErrors(err); }
    ~State() { jpeg_destroy_decompress(&cinfo); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    CodecStatus fail(CodecStatus status)
    {
        failed = status;
        return status;
    }

    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    jpeg_progress_mgr progress{};
    FileSource file;  // when reading from an open file
    CodecStatus failed = CodecStatus::Ok;
    bool opened = false;
    bool started = false;
    int orientation = 1;
    std::unique_ptr<CmykToRgb> cmyk;  // for CMYK and YCCK files, from start() on
    std::vector<std::uint8_t> inks;
    // The band nextRow() hands out: bandRows rows of output_width words, bandNext of them given.
    std::unique_ptr<std::uint32_t[]> band;
    JDIMENSION bandRows = 0;
    JDIMENSION bandNext = 0;
};

JpegRowReader::JpegRowReader() : state_(std::make_unique<State>()) {}

JpegRowReader::~JpegRowReader() = default;

namespace {

// The header read and every check of open(), over the bytes `data` views; `setSource` gives libjpeg
// the same bytes and `position` says where it stands in them.
template <typename Bytes, typename SetSource, typename Position>
CodecStatus openFrom(jpeg_decompress_struct& cinfo, ErrorManager& err, jpeg_progress_mgr& progress,
                     const Bytes& data, SetSource&& setSource, Position&& position, int& orientation)
{
    if (setjmp(err.jump)) return statusFor(err, CodecStatus::Corrupt);
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxLibraryMemory;
    progress.progress_monitor = limitScans;
    cinfo.progress = &progress;
    setSource();
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);  // an ICC profile, for CMYK data
    jpeg_read_header(&cinfo, TRUE);
    if (!sizeAllowed(cinfo.image_width, cinfo.image_height)) return CodecStatus::TooLarge;
    const std::size_t scan = position();
    if (!scanDataFollows(data, scan)) return CodecStatus::Corrupt;
    // Said here rather than by the library once it starts: the length check below must not
    // turn a frame too large to buffer into a mere short file.
    if (coefficientBufferBytes(cinfo) > kMaxLibraryMemory) return CodecStatus::TooLarge;
    if (!partialPictureAllowed(cinfo.image_width, cinfo.image_height) && scanDataTooShort(cinfo, data, scan))
        return CodecStatus::Corrupt;
    orientation = orientationOf(cinfo);
    return CodecStatus::Ok;
}

}  // namespace

CodecStatus JpegRowReader::open(const std::uint8_t* data, std::size_t size, const DecodeOptions& options)
{
    State& s = *state_;
    if (s.failed != CodecStatus::Ok) return s.failed;
    if (s.opened) return CodecStatus::Unsupported;  // one picture per reader
    if (!data || size == 0) return s.fail(CodecStatus::Corrupt);
    const MemoryBytes bytes{data, wholeSegmentsLength(MemoryBytes{data, size})};
    jpeg_decompress_struct& cinfo = s.cinfo;
    const CodecStatus status = openFrom(
        cinfo, s.err, s.progress, bytes, [&] { jpeg_mem_src(&cinfo, bytes.data, static_cast<unsigned long>(bytes.size)); },
        [&] {
            const JOCTET* next = cinfo.src->next_input_byte;
            return next >= bytes.data && next <= bytes.data + bytes.size ? std::size_t(next - bytes.data) : bytes.size;
        },
        s.orientation);
    if (status != CodecStatus::Ok) return s.fail(status);
    return finishOpen(options);
}

CodecStatus JpegRowReader::openFile(int fd, const DecodeOptions& options)
{
    State& s = *state_;
    if (s.failed != CodecStatus::Ok) return s.failed;
    if (s.opened) return CodecStatus::Unsupported;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return s.fail(CodecStatus::IoError);
    if (st.st_size <= 0) return s.fail(CodecStatus::Corrupt);
    std::size_t size = std::size_t(st.st_size);
    {
        // Its own scope: the checks' chunk is freed before the picture is allocated.
        const FileBytes whole(fd, size);
        size = wholeSegmentsLength(whole);
        if (whole.failed()) return s.fail(CodecStatus::IoError);
    }
    FileSource& file = s.file;
    file.window.reset(new (std::nothrow) JOCTET[FileSource::kWindow]);
    if (!file.window) return s.fail(CodecStatus::OutOfMemory);
    file.fd = fd;
    file.size = size;
    file.pub.init_source = initFileSource;
    file.pub.fill_input_buffer = fillFromFile;
    file.pub.skip_input_data = skipInFile;
    file.pub.resync_to_restart = jpeg_resync_to_restart;
    file.pub.term_source = termFileSource;
    jpeg_decompress_struct& cinfo = s.cinfo;
    // Scans for the checks go through their own chunk, not libjpeg's window, which must stay
    // where the library left it.
    auto bytes = std::make_unique<FileBytes>(fd, size);
    const CodecStatus status = openFrom(
        cinfo, s.err, s.progress, *bytes, [&] { cinfo.src = &file.pub; }, [&] { return file.position(); }, s.orientation);
    const bool unreadable = bytes->failed();
    bytes.reset();
    if (unreadable) return s.fail(CodecStatus::IoError);
    if (status != CodecStatus::Ok) return s.fail(status);
    return finishOpen(options);
}

CodecStatus JpegRowReader::finishOpen(const DecodeOptions& options)
{
    State& s = *state_;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (setjmp(s.err.jump)) return s.fail(statusFor(s.err, CodecStatus::Corrupt));

    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        cinfo.out_color_space = kCairoWordSpace;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        return s.fail(CodecStatus::Unsupported);
    }
    chooseScale(cinfo, options, s.orientation);
    jpeg_calc_output_dimensions(&cinfo);  // the sizes callers decide on before starting
    s.opened = true;
    return CodecStatus::Ok;
}

CodecStatus JpegRowReader::start()
{
    State& s = *state_;
    if (s.failed != CodecStatus::Ok) return s.failed;
    if (!s.opened || s.started) return CodecStatus::Unsupported;
    if (setjmp(s.err.jump)) return s.fail(statusFor(s.err, CodecStatus::Corrupt));
    jpeg_start_decompress(&s.cinfo);
    if (s.cinfo.output_components != 4) return s.fail(CodecStatus::Unsupported);
    if (s.cinfo.out_color_space == JCS_CMYK) s.cmyk = cmykConversion(s.cinfo);
    s.started = true;
    return CodecStatus::Ok;
}

CodecStatus JpegRowReader::readRows(std::uint32_t* const* rows, int count)
{
    State& s = *state_;
    if (s.failed != CodecStatus::Ok) return s.failed;
    jpeg_decompress_struct& cinfo = s.cinfo;
    if (!s.started || count < 0 || JDIMENSION(count) > cinfo.output_height - cinfo.output_scanline)
        return CodecStatus::Unsupported;
    const bool cmyk = cinfo.out_color_space == JCS_CMYK;
    const bool inverted = cinfo.saw_Adobe_marker;
    JSAMPROW samples[kStripRows];
    if (setjmp(s.err.jump)) return s.fail(statusFor(s.err, CodecStatus::Corrupt));
    for (int first = 0; first < count; first += int(kStripRows)) {
        const JDIMENSION batch = std::min<JDIMENSION>(kStripRows, JDIMENSION(count - first));
        for (JDIMENSION i = 0; i < batch; ++i) samples[i] = reinterpret_cast<JSAMPROW>(rows[first + int(i)]);
        for (JDIMENSION done = 0; done < batch;) {
            const JDIMENSION read = jpeg_read_scanlines(&cinfo, samples + done, batch - done);
            if (read == 0) return s.fail(CodecStatus::Corrupt);
            done += read;
        }
        if (cmyk) {
            for (JDIMENSION i = 0; i < batch; ++i) cmykToWords(samples[i], cinfo.output_width, inverted, *s.cmyk, s.inks);
        }
    }
    return CodecStatus::Ok;
}

int JpegRowReader::width() const { return int(state_->cinfo.output_width); }
int JpegRowReader::height() const { return int(state_->cinfo.output_height); }
int JpegRowReader::fullWidth() const { return int(state_->cinfo.image_width); }
int JpegRowReader::fullHeight() const { return int(state_->cinfo.image_height); }
int JpegRowReader::orientation() const { return state_->orientation; }

const std::uint32_t* JpegRowReader::nextRow(CodecStatus& status)
{
    State& s = *state_;
    const JDIMENSION width = s.cinfo.output_width;
    if (!s.started) {
        status = start();
        if (status != CodecStatus::Ok) return nullptr;
        s.band.reset(new (std::nothrow) std::uint32_t[std::size_t(width) * kBandRows]);
        if (!s.band) {
            status = s.fail(CodecStatus::OutOfMemory);
            return nullptr;
        }
    }
    if (s.bandNext == s.bandRows) {
        const JDIMENSION left = s.cinfo.output_height - s.cinfo.output_scanline;
        if (s.failed == CodecStatus::Ok && left == 0) {
            status = CodecStatus::Unsupported;  // asked past the last row
            return nullptr;
        }
        const JDIMENSION count = std::min(kBandRows, left);
        std::uint32_t* rows[kBandRows];
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = s.band.get() + std::size_t(i) * width;
        status = readRows(rows, int(count));
        if (status != CodecStatus::Ok) return nullptr;
        s.bandRows = count;
        s.bandNext = 0;
    }
    status = CodecStatus::Ok;
    return s.band.get() + std::size_t(s.bandNext++) * width;
}

namespace {

// The whole picture of an opened reader, turned upright.
CodecStatus decodeOpened(JpegRowReader& reader, Picture& out)
{
    CodecStatus status = reader.start();
    if (status != CodecStatus::Ok) return status;

    // Rows go straight to their upright place: flipped orientations pick the target row and
    // mirror it in place, transposed ones pass through a strip of rows spread into columns.
    const int orientation = reader.orientation();
    const JDIMENSION width = JDIMENSION(reader.width()), height = JDIMENSION(reader.height());
    const bool transposed = orientation >= 5 && orientation <= 8;
    const bool mirrored = orientation == 2 || orientation == 3;
    const bool upsideDown = orientation == 3 || orientation == 4;
    SurfacePtr surface = transposed ? createSurface(int(height), int(width), false, false)
                                    : createSurface(int(width), int(height), false, false);
    if (!surface) return CodecStatus::OutOfMemory;
    std::unique_ptr<std::uint32_t[]> strip;
    if (transposed) {
        strip.reset(new (std::nothrow) std::uint32_t[std::size_t(width) * kStripRows]);
        if (!strip) return CodecStatus::OutOfMemory;
    }
    std::uint32_t* rows[kStripRows];
    for (JDIMENSION first = 0; first < height; first += kStripRows) {
        const JDIMENSION count = std::min<JDIMENSION>(kStripRows, height - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            const JDIMENSION y = first + i;
            rows[i] = transposed ? strip.get() + std::size_t(i) * width
                                 : surfaceRow(surface.get(), int(upsideDown ? height - 1 - y : y));
        }
        status = reader.readRows(rows, int(count));
        if (status != CodecStatus::Ok) return status;
        if (mirrored) {
            for (JDIMENSION i = 0; i < count; ++i) std::reverse(rows[i], rows[i] + width);
        }
        if (transposed) spreadStrip(surface.get(), strip.get(), width, height, first, count, orientation);
    }
    // No jpeg_finish_decompress: whatever follows the last row (trailing junk included) cannot
    // change the picture.
    cairo_surface_mark_dirty(surface.get());
    out.surface = std::move(surface);
    out.width = int(transposed ? height : width);
    out.height = int(transposed ? width : height);
    out.fullWidth = transposed ? reader.fullHeight() : reader.fullWidth();
    out.fullHeight = transposed ? reader.fullWidth() : reader.fullHeight();
    out.hasAlpha = false;
    out.format = RawFormat::Jpeg;
    return CodecStatus::Ok;
}

}  // namespace

CodecStatus decodeJpeg(const std::uint8_t* data, std::size_t size, const DecodeOptions& options, Picture& out)
{
    JpegRowReader reader;
    const CodecStatus status = reader.open(data, size, options);
    return status == CodecStatus::Ok ? decodeOpened(reader, out) : status;
}

CodecStatus decodeJpegFile(int fd, const DecodeOptions& options, Picture& out)
{
    JpegRowReader reader;
    const CodecStatus status = reader.openFile(fd, options);
    return status == CodecStatus::Ok ? decodeOpened(reader, out) : status;
}

CodecStatus encodeJpeg(cairo_surface_t* canvas, std::FILE* file, const JpegOptions& options)
{
    if (!canvas || !file || cairo_surface_status(canvas) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(canvas) != CAIRO_SURFACE_TYPE_IMAGE)
        return CodecStatus::Unsupported;
    const cairo_format_t format = cairo_image_surface_get_format(canvas);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) return CodecStatus::Unsupported;
    if (cairo_image_surface_get_width(canvas) <= 0 || cairo_image_surface_get_height(canvas) <= 0)
        return CodecStatus::Unsupported;
    cairo_surface_flush(canvas);
    Encoder encoder;
    return encoder.encode(canvas, file, options);
}

PendingJpeg::PendingJpeg() = default;

PendingJpeg::~PendingJpeg()
{
    if (fd_ >= 0) ::close(fd_);
}

CodecStatus PendingJpeg::open(const std::string& path, const DecodeOptions& options, Picture& out)
{
    out = Picture{};
    if (fd_ >= 0) return CodecStatus::Unsupported;
    fd_ = openRegularFile(path);
    if (fd_ < 0) return CodecStatus::IoError;
    CodecStatus status = reader_.openFile(fd_, options);
    if (status != CodecStatus::Ok) return status;
    if (reader_.orientation() != 1) return CodecStatus::Unsupported;
    status = reader_.start();
    if (status != CodecStatus::Ok) return status;
    // Not cleared: every row is written before anything reads it, and a row never written is
    // never touched, so it takes no memory.
    SurfacePtr surface = createSurface(reader_.width(), reader_.height(), false, false);
    if (!surface) return CodecStatus::OutOfMemory;
    surface_ = surface.get();
    height_ = reader_.height();
    out.surface = std::move(surface);
    out.width = reader_.width();
    out.height = reader_.height();
    out.fullWidth = reader_.fullWidth();
    out.fullHeight = reader_.fullHeight();
    out.format = RawFormat::Jpeg;
    if (options.readMetadata) out.metadata = readMetadataFile(path);
    return CodecStatus::Ok;
}

CodecStatus PendingJpeg::decodeTo(int end, int keepFrom)
{
    if (!surface_) return CodecStatus::Unsupported;
    end = std::min(end, height_);
    const int width = reader_.width();
    std::uint32_t* rows[kStripRows];
    while (next_ < end) {
        const int count = std::min(int(kStripRows), end - next_);
        for (int i = 0; i < count; ++i) {
            const int y = next_ + i;
            if (y >= keepFrom) {
                rows[i] = surfaceRow(surface_, y);
                continue;
            }
            if (!scratch_) {
                scratch_.reset(new (std::nothrow) std::uint32_t[std::size_t(width) * kStripRows]);
                if (!scratch_) return CodecStatus::OutOfMemory;
            }
            rows[i] = scratch_.get() + std::size_t(i) * std::size_t(width);
        }
        const CodecStatus status = reader_.readRows(rows, count);
        if (status != CodecStatus::Ok) return status;
        next_ += count;
    }
    cairo_surface_mark_dirty(surface_);
    return CodecStatus::Ok;
}

}  // namespace pixavo::platform
