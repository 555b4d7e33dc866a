#include "platform/resample.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixavo::platform {

namespace {

constexpr int kLobes = 3;
// Reductions widen the kernel by 2 % beyond the new size's sample spacing: on a zone plate that
// leaves 10 to 15 % less moiré than plain Lanczos-3 for a fraction of a level of fine detail.
constexpr double kBlur = 1.02;
constexpr int kFractionBits = 14;  // weights in 1/16384: sums of 255 · weights stay far inside int32
constexpr int kOne = 1 << kFractionBits;

double sinc(double x)
{
    if (x == 0) return 1;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0; }

// The weights of one direction: output sample i is the sum over k < taps of
// weights[i · taps + k] · source[first[i] + k], kept within source[lobeFirst[i] .. lobeLast[i]].
struct Filter {
    int taps = 0;
    std::vector<int> first;
    std::vector<int> lobeFirst;
    std::vector<int> lobeLast;
    std::vector<std::int16_t> weights;
};

Filter makeFilter(int inSize, int outSize)
{
    const double scale = double(outSize) / inSize;
    // Shrinking stretches the kernel over 1 / scale source samples, so it cuts off at the new
    // size's Nyquist frequency; enlarging uses it as it is.
    const double stretch = scale < 1 ? kBlur / scale : 1;
    const double support = kLobes * stretch;
    Filter f;
    f.taps = std::min(inSize, int(std::ceil(2 * support)) + 1);
    f.first.resize(std::size_t(outSize));
    f.lobeFirst.resize(std::size_t(outSize));
    f.lobeLast.resize(std::size_t(outSize));
    f.weights.assign(std::size_t(outSize) * std::size_t(f.taps), 0);
    std::vector<double> w(std::size_t(f.taps));
    for (int i = 0; i < outSize; ++i) {
        // Pixel centres onto pixel centres.
        const double centre = (i + 0.5) / scale - 0.5;
        const int left = int(std::ceil(centre - support));
        const int right = int(std::floor(centre + support));
        // Samples beyond the picture repeat its edge: their weights go to the edge sample.
        const int first = std::clamp(left, 0, std::max(0, inSize - f.taps));
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (int j = left; j <= right; ++j) {
            const double v = lanczos((j - centre) / stretch);
            const int k = std::clamp(j, 0, inSize - 1) - first;
            if (k < 0 || k >= f.taps) continue;  // cannot happen: the window holds every clamped tap
            w[std::size_t(k)] += v;
            sum += v;
        }
        // Integer weights summing to exactly one, the rounding remainder on the largest.
        std::int16_t* out = &f.weights[std::size_t(i) * std::size_t(f.taps)];
        int total = 0, largest = 0;
        for (int k = 0; k < f.taps; ++k) {
            out[k] = std::int16_t(std::lround(w[std::size_t(k)] / sum * kOne));
            total += out[k];
            if (out[k] > out[largest]) largest = k;
        }
        out[largest] = std::int16_t(out[largest] + kOne - total);
        f.first[std::size_t(i)] = first;
        // The central lobe: source samples within one output sample (or one source sample when
        // enlarging) of the centre, at least the nearest one.
        const int nearest = std::clamp(int(std::lround(centre)), 0, inSize - 1);
        f.lobeFirst[std::size_t(i)] = std::min(nearest, std::clamp(int(std::ceil(centre - stretch)), 0, inSize - 1));
        f.lobeLast[std::size_t(i)] = std::max(nearest, std::clamp(int(std::floor(centre + stretch)), 0, inSize - 1));
    }
    return f;
}

// Between the passes samples keep 7 bits below the 8-bit level, so the second pass does not add
// the first one's rounding to the picture.
constexpr int kExtraBits = 7;

// One output row of the vertical pass, all bytes of a row alike: rows[k] are the source rows
// under the filter, weights[k] theirs. Each sample stays within the samples of the rows
// lobeFirst..lobeLast. Bytes from `begin` on.
void filterRowsFrom(std::size_t begin, const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                    int lobeFirst, int lobeLast, std::size_t bytes, std::uint16_t* out)
{
    for (std::size_t b = begin; b < bytes; ++b) {
        int acc = 1 << (kFractionBits - kExtraBits - 1);
        for (int k = 0; k < taps; ++k) acc += weights[k] * rows[k][b];
        int lo = rows[lobeFirst][b], hi = lo;
        for (int k = lobeFirst + 1; k <= lobeLast; ++k) {
            lo = std::min<int>(lo, rows[k][b]);
            hi = std::max<int>(hi, rows[k][b]);
        }
        out[b] = std::uint16_t(std::clamp(acc >> (kFractionBits - kExtraBits), lo << kExtraBits, hi << kExtraBits));
    }
}

// One output pixel of the horizontal pass from 4-sample pixels: the first `channels` samples
// filtered, the others set to 0xFF (the unused byte of an opaque pixel).
template <int channels>
void filterPixel(const std::uint16_t* in, const Filter& f, int x, std::uint8_t* o)
{
    constexpr int shift = kFractionBits + kExtraBits;
    const std::int16_t* w = &f.weights[std::size_t(x) * std::size_t(f.taps)];
    const std::uint16_t* p = in + std::size_t(f.first[std::size_t(x)]) * 4;
    const std::uint16_t* lobe = in + std::size_t(f.lobeFirst[std::size_t(x)]) * 4;
    const int lobeCount = f.lobeLast[std::size_t(x)] - f.lobeFirst[std::size_t(x)] + 1;
    for (int c = 0; c < channels; ++c) {
        int acc = 1 << (shift - 1);
        for (int k = 0; k < f.taps; ++k) acc += w[k] * p[k * 4 + c];
        int lo = lobe[c], hi = lobe[c];
        for (int k = 1; k < lobeCount; ++k) {
            lo = std::min<int>(lo, lobe[k * 4 + c]);
            hi = std::max<int>(hi, lobe[k * 4 + c]);
        }
        // The lobe's samples carry 7 extra bits; its bounds are taken at the 8-bit level.
        o[c] = std::uint8_t(std::clamp(acc >> shift, (lo + (1 << (kExtraBits - 1))) >> kExtraBits,
                                       (hi + (1 << (kExtraBits - 1))) >> kExtraBits));
    }
    for (int c = channels; c < 4; ++c) o[c] = 0xFF;
}

#if defined(__SSE2__)

// The same arithmetic as the plain loops, sixteen row bytes or one pixel at a time: two taps per
// multiply-add of 16-bit samples by a pair of weights.
inline __m128i weightPair(const std::int16_t* w, int k, int taps)
{
    const int second = k + 1 < taps ? w[k + 1] : 0;
    return _mm_set1_epi32(int(std::uint16_t(w[k])) | second << 16);
}

void filterRows(const std::uint8_t* const* rows, const std::int16_t* weights, int taps, int lobeFirst, int lobeLast,
                std::size_t bytes, std::uint16_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kFractionBits - kExtraBits - 1));
    std::size_t b = 0;
    for (; b + 16 <= bytes; b += 16) {
        __m128i acc[4] = {round, round, round, round};
        for (int k = 0; k < taps; k += 2) {
            const __m128i pair = weightPair(weights, k, taps);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + b));
            const __m128i c =
                k + 1 < taps ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + b)) : zero;
            const __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
            const __m128i clo = _mm_unpacklo_epi8(c, zero), chi = _mm_unpackhi_epi8(c, zero);
            acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(alo, clo), pair));
            acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(alo, clo), pair));
            acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(ahi, chi), pair));
            acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(ahi, chi), pair));
        }
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[lobeFirst] + b)), hi = lo;
        for (int k = lobeFirst + 1; k <= lobeLast; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + b));
            lo = _mm_min_epu8(lo, v);
            hi = _mm_max_epu8(hi, v);
        }
        constexpr int shift = kFractionBits - kExtraBits;
        // Saturating to 16 bits changes nothing: the bounds lie well inside.
        __m128i first = _mm_packs_epi32(_mm_srai_epi32(acc[0], shift), _mm_srai_epi32(acc[1], shift));
        __m128i second = _mm_packs_epi32(_mm_srai_epi32(acc[2], shift), _mm_srai_epi32(acc[3], shift));
        first = _mm_max_epi16(_mm_min_epi16(first, _mm_slli_epi16(_mm_unpacklo_epi8(hi, zero), kExtraBits)),
                              _mm_slli_epi16(_mm_unpacklo_epi8(lo, zero), kExtraBits));
        second = _mm_max_epi16(_mm_min_epi16(second, _mm_slli_epi16(_mm_unpackhi_epi8(hi, zero), kExtraBits)),
                               _mm_slli_epi16(_mm_unpackhi_epi8(lo, zero), kExtraBits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b + 8), second);
    }
    filterRowsFrom(b, rows, weights, taps, lobeFirst, lobeLast, bytes, out);
}

template <int channels>
void filterColumns(const std::uint16_t* in, const Filter& f, int outWidth, std::uint8_t* out)
{
    constexpr int shift = kFractionBits + kExtraBits;
    const __m128i round = _mm_set1_epi32(1 << (shift - 1));
    const __m128i half = _mm_set1_epi16(1 << (kExtraBits - 1));
    for (int x = 0; x < outWidth; ++x) {
        const std::int16_t* w = &f.weights[std::size_t(x) * std::size_t(f.taps)];
        const std::uint16_t* p = in + std::size_t(f.first[std::size_t(x)]) * 4;
        __m128i acc = round;
        for (int k = 0; k < f.taps; k += 2) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * 4));
            const __m128i c = k + 1 < f.taps ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * 4 + 4))
                                             : _mm_setzero_si128();
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, c), weightPair(w, k, f.taps)));
        }
        const std::uint16_t* lobe = in + std::size_t(f.lobeFirst[std::size_t(x)]) * 4;
        const int lobeCount = f.lobeLast[std::size_t(x)] - f.lobeFirst[std::size_t(x)] + 1;
        __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lobe)), hi = lo;
        for (int k = 1; k < lobeCount; ++k) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lobe + k * 4));
            lo = _mm_min_epi16(lo, v);
            hi = _mm_max_epi16(hi, v);
        }
        lo = _mm_srli_epi16(_mm_add_epi16(lo, half), kExtraBits);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, half), kExtraBits);
        __m128i v = _mm_packs_epi32(_mm_srai_epi32(acc, shift), acc);
        v = _mm_max_epi16(_mm_min_epi16(v, hi), lo);
        std::uint32_t word = std::uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
        if (channels == 3) word |= 0xFF000000u;
        std::memcpy(out + std::size_t(x) * 4, &word, 4);
    }
}

#else

void filterRows(const std::uint8_t* const* rows, const std::int16_t* weights, int taps, int lobeFirst, int lobeLast,
                std::size_t bytes, std::uint16_t* out)
{
    filterRowsFrom(0, rows, weights, taps, lobeFirst, lobeLast, bytes, out);
}

template <int channels>
void filterColumns(const std::uint16_t* in, const Filter& f, int outWidth, std::uint8_t* out)
{
    for (int x = 0; x < outWidth; ++x) filterPixel<channels>(in, f, x, out + std::size_t(x) * 4);
}

#endif

}  // namespace

SurfacePtr resample(cairo_surface_t* source, int width, int height)
{
    if (!source || width <= 0 || height <= 0) return nullptr;
    cairo_surface_flush(source);
    const int inWidth = cairo_image_surface_get_width(source);
    const int inHeight = cairo_image_surface_get_height(source);
    const bool alpha = cairo_image_surface_get_format(source) == CAIRO_FORMAT_ARGB32;
    if (inWidth <= 0 || inHeight <= 0) return nullptr;
    SurfacePtr out = createSurface(width, height, alpha, false);
    if (!out) return nullptr;

    const Filter across = makeFilter(inWidth, width);
    const Filter down = makeFilter(inHeight, height);
    // The vertical pass first, one output row at a time into a row of the source's width, then
    // across it: no picture-sized buffer between the passes.
    const std::size_t rowBytes = std::size_t(inWidth) * 4;
    std::vector<std::uint16_t> line(rowBytes);
    std::vector<const std::uint8_t*> rows(std::size_t(down.taps));
    // Layout of ARGB32 in memory: alpha is the last byte of each pixel on little-endian machines.
    const bool alphaLast = std::endian::native == std::endian::little;
    for (int y = 0; y < height; ++y) {
        const int first = down.first[std::size_t(y)];
        for (int k = 0; k < down.taps; ++k)
            rows[std::size_t(k)] = reinterpret_cast<const std::uint8_t*>(surfaceRow(source, first + k));
        auto* dst = reinterpret_cast<std::uint8_t*>(surfaceRow(out.get(), y));
        if (inHeight == height) {
            if (inWidth == width) {
                std::copy(rows[0], rows[0] + rowBytes, dst);
            } else {
                for (std::size_t b = 0; b < rowBytes; ++b) line[b] = std::uint16_t(rows[0][b] << kExtraBits);
            }
        } else {
            filterRows(rows.data(), &down.weights[std::size_t(y) * std::size_t(down.taps)], down.taps,
                       down.lobeFirst[std::size_t(y)] - first, down.lobeLast[std::size_t(y)] - first, rowBytes,
                       line.data());
            if (inWidth == width)
                for (std::size_t b = 0; b < rowBytes; ++b)
                    dst[b] = std::uint8_t((line[b] + (1 << (kExtraBits - 1))) >> kExtraBits);
        }
        if (inWidth == width) {
            if (!alpha) {
                auto* px = reinterpret_cast<std::uint32_t*>(dst);
                for (int x = 0; x < width; ++x) px[x] |= 0xFF000000u;
            }
        } else if (alpha || !alphaLast) {
            filterColumns<4>(line.data(), across, width, dst);
        } else {
            filterColumns<3>(line.data(), across, width, dst);
        }
        if (alpha) {
            // Filtered independently, a colour may pass its alpha, which premultiplied pixels must not.
            auto* px = reinterpret_cast<std::uint32_t*>(dst);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = px[x], a = v >> 24;
                if (a == 255) continue;
                px[x] = a << 24 | std::min((v >> 16) & 0xFF, a) << 16 | std::min((v >> 8) & 0xFF, a) << 8 |
                        std::min(v & 0xFF, a);
            }
        }
    }
    cairo_surface_mark_dirty(out.get());
    return out;
}

}  // namespace pixavo::platform
