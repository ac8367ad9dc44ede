#include "core_format/png.hpp"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace core_format::png {

using core_raster::runs::LayerRuns;
using core_raster::runs::Run;
using error::FormatError;

namespace {

constexpr std::string_view LAYER_IMAGE = "a layer image";
constexpr std::string_view PREVIEW = "a preview";
// PNG limits every dimension to 2^31 − 1.
constexpr std::uint32_t MAX_DIMENSION = 0x7FFF'FFFF;
// Compressed image data is cut into IDAT chunks of this size.
constexpr std::size_t IDAT_CHUNK = 1 << 18;

constexpr std::array<std::uint8_t, 8> SIGNATURE{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::unexpected<FormatError> encoding(std::string_view what, std::string reason) {
    return std::unexpected(FormatError(FormatError::Encoding{what, std::move(reason)}));
}

// ---------------------------------------------------------------- chunk writer

void put_u32_be(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Length, type, data and the CRC-32 of type and data.
void put_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data) {
    put_u32_be(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const std::uint32_t crc = libdeflate_crc32(0, out.data() + type_at, out.size() - type_at);
    put_u32_be(out, crc);
}

// ---------------------------------------------------------------- rows from runs

// Where the grey changes within a row: from column `x` up to the next point.
struct Point {
    std::uint32_t x = 0;
    std::uint8_t grey = 0;
};

// Hands out the layer row by row as change points. Missing pixels read 0, runs of
// length 0 are skipped and runs past the panel are never reached.
class RowWalker {
public:
    explicit RowWalker(const LayerRuns& layer) : runs_(layer.runs), width_(layer.width) {
        if (!runs_.empty()) left_ = runs_[0].length;
    }

    void next_row(std::vector<Point>& out) {
        out.clear();
        std::uint32_t x = 0;
        while (x < width_) {
            while (left_ == 0 && index_ < runs_.size()) {
                if (++index_ < runs_.size()) left_ = runs_[index_].length;
            }
            std::uint8_t grey = 0;
            std::uint32_t n = width_ - x;
            if (index_ < runs_.size()) {
                grey = runs_[index_].grey;
                n = std::min(n, left_);
                left_ -= n;
            }
            if (out.empty() || out.back().grey != grey) out.push_back(Point{x, grey});
            x += n;
        }
    }

private:
    const std::vector<Run>& runs_;
    std::uint32_t width_;
    std::size_t index_ = 0;
    std::uint32_t left_ = 0;
};

// ---------------------------------------------------------------- row filters

constexpr std::uint8_t paeth_predictor(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// The filtered byte of pixel x with left neighbour a, upper neighbour b and upper-left
// neighbour c under PNG filter `type` (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth).
constexpr std::uint8_t filtered(int type, std::uint8_t x, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    switch (type) {
        case 0: return x;
        case 1: return static_cast<std::uint8_t>(x - a);
        case 2: return static_cast<std::uint8_t>(x - b);
        case 3: return static_cast<std::uint8_t>(x - ((a + b) >> 1));
        default: return static_cast<std::uint8_t>(x - paeth_predictor(a, b, c));
    }
}

// The filtered byte read as a signed value, made positive.
constexpr std::uint32_t signed_abs(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// A pixel's grey x with its left (a), upper (b) and upper-left (c) neighbours.
struct Neighbours {
    std::uint8_t x, a, b, c;
};

// Calls f(x, n, first, inside) for every stretch of the row over which both the row
// and the row above keep one grey: `first` holds the stretch's first pixel, `inside`
// every other one. Within such a stretch every pixel but the first has left = the
// row's grey and above = upper-left = the upper row's grey, so a filter's output is
// constant there: the sums and the filtered row cost one step per stretch, not per
// pixel.
template <class F>
void for_each_stretch(const std::vector<Point>& row, const std::vector<Point>& above, std::uint32_t width, F&& f) {
    std::size_t i = 0;
    std::size_t j = 0;
    std::uint32_t x = 0;
    std::uint8_t left = 0;
    std::uint8_t upper_left = 0;
    while (x < width) {
        const std::uint8_t r = row[i].grey;
        const std::uint8_t p = above[j].grey;
        const std::uint32_t row_end = i + 1 < row.size() ? row[i + 1].x : width;
        const std::uint32_t above_end = j + 1 < above.size() ? above[j + 1].x : width;
        const std::uint32_t end = std::min(row_end, above_end);
        f(x, end - x, Neighbours{r, left, p, upper_left}, Neighbours{r, r, p, p});
        left = r;
        upper_left = p;
        x = end;
        if (row_end == end) ++i;
        if (above_end == end) ++j;
    }
}

// Picks the row's filter by the smallest sum of absolute filtered values and writes
// the filter byte and the filtered row into `out` (width + 1 bytes).
void filter_row(const std::vector<Point>& row, const std::vector<Point>& above, std::uint32_t width,
                std::uint8_t* out) {
    std::array<std::uint64_t, 5> sums{};
    for_each_stretch(row, above, width, [&](std::uint32_t, std::uint32_t n, Neighbours first, Neighbours inside) {
        for (int t = 0; t < 5; ++t) {
            sums[t] += signed_abs(filtered(t, first.x, first.a, first.b, first.c)) +
                       std::uint64_t{n - 1} * signed_abs(filtered(t, inside.x, inside.a, inside.b, inside.c));
        }
    });
    int type = 0;
    for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[type]) type = t;
    }
    out[0] = static_cast<std::uint8_t>(type);
    std::uint8_t* pixels = out + 1;
    for_each_stretch(row, above, width, [&](std::uint32_t x, std::uint32_t n, Neighbours first, Neighbours inside) {
        pixels[x] = filtered(type, first.x, first.a, first.b, first.c);
        if (n > 1) std::memset(pixels + x + 1, filtered(type, inside.x, inside.a, inside.b, inside.c), n - 1);
    });
}

// ---------------------------------------------------------------- deflate into IDAT chunks

// A zlib stream whose output is cut into IDAT chunks as it fills.
class IdatWriter {
public:
    explicit IdatWriter(std::vector<std::uint8_t>& png) : png_(png), buffer_(IDAT_CHUNK) {}
    IdatWriter(const IdatWriter&) = delete;
    IdatWriter& operator=(const IdatWriter&) = delete;
    ~IdatWriter() {
        if (started_) deflateEnd(&z_);
    }

    // The fastest mode: level 1 with run-length matching only, one pass.
    std::expected<void, std::string> start() {
        if (deflateInit2(&z_, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return std::unexpected(reason("start"));
        started_ = true;
        z_.next_out = buffer_.data();
        z_.avail_out = static_cast<uInt>(buffer_.size());
        return {};
    }

    std::expected<void, std::string> write(const std::uint8_t* data, std::size_t n, bool last) {
        z_.next_in = const_cast<Bytef*>(data);  // zlib's interface is not const-correct
        z_.avail_in = static_cast<uInt>(n);
        for (;;) {
            const int rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) return std::unexpected(reason("compress"));
            if (z_.avail_out == 0) emit();
            if (last ? rc == Z_STREAM_END : z_.avail_in == 0) break;
        }
        if (last) emit();
        return {};
    }

private:
    void emit() {
        const std::size_t n = buffer_.size() - z_.avail_out;
        if (n > 0) put_chunk(png_, "IDAT", std::span(buffer_).first(n));
        z_.next_out = buffer_.data();
        z_.avail_out = static_cast<uInt>(buffer_.size());
    }
    std::string reason(std::string_view step) const {
        std::string r = "the deflate stream could not ";
        r += step;
        if (z_.msg != nullptr) {
            r += ": ";
            r += z_.msg;
        }
        return r;
    }

    std::vector<std::uint8_t>& png_;
    std::vector<std::uint8_t> buffer_;
    z_stream z_{};
    bool started_ = false;
};

// ---------------------------------------------------------------- libspng helpers

struct SpngFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Spng = std::unique_ptr<spng_ctx, SpngFree>;

// Our wording of the reader's failures.
std::string reader_message(int code) {
    switch (code) {
        case SPNG_ESIGNATURE: return "it does not start with the PNG signature";
        case SPNG_IO_EOF:
        case SPNG_EOF:
        case SPNG_EIDAT_TOO_SHORT: return "it ends before the image does";
        case SPNG_ECHUNK_CRC: return "a chunk does not match its checksum";
        case SPNG_EWIDTH:
        case SPNG_EHEIGHT:
        case SPNG_EUSER_WIDTH:
        case SPNG_EUSER_HEIGHT:
        case SPNG_EBIT_DEPTH:
        case SPNG_ECOLOR_TYPE:
        case SPNG_ECOMPRESSION_METHOD:
        case SPNG_EFILTER_METHOD:
        case SPNG_EINTERLACE_METHOD:
        case SPNG_EIHDR_SIZE:
        case SPNG_ENOIHDR: return "its header is damaged";
        case SPNG_EIDAT_STREAM:
        case SPNG_EZLIB: return "its compressed pixel data is damaged";
        case SPNG_EFILTER: return "a row names a filter that does not exist";
        case SPNG_EMEM: return "there is not enough memory to decode it";
        default: break;
    }
    return std::string("the PNG reader stopped: ") + spng_strerror(code);
}

std::string_view colour_type_name(std::uint8_t type) {
    switch (type) {
        case SPNG_COLOR_TYPE_GRAYSCALE: return "Grayscale";
        case SPNG_COLOR_TYPE_TRUECOLOR: return "Rgb";
        case SPNG_COLOR_TYPE_INDEXED: return "Indexed";
        case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return "GrayscaleAlpha";
        case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return "Rgba";
        default: return "";
    }
}

std::string_view bit_depth_name(std::uint8_t depth) {
    switch (depth) {
        case 1: return "One";
        case 2: return "Two";
        case 4: return "Four";
        case 8: return "Eight";
        case 16: return "Sixteen";
        default: return "";
    }
}

template <class Name>
std::string named(Name name, std::uint8_t value) {
    const std::string_view n = name(value);
    return n.empty() ? std::to_string(value) : std::string(n);
}

// A decoder over the bytes with its header read and the size checked (steps 1 and 2).
std::expected<Spng, FormatError> open_header(std::span<const std::uint8_t> png, spng_ihdr& ihdr) {
    // The reader takes the signature and the header in one read, so a short file that
    // is not a PNG at all would only be reported as short: look at the signature first.
    const std::size_t seen = std::min(png.size(), SIGNATURE.size());
    if (!std::equal(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(seen), SIGNATURE.begin())) {
        return encoding(LAYER_IMAGE, reader_message(SPNG_ESIGNATURE));
    }
    // An empty buffer is refused by the reader as an argument error; it is a short file.
    if (png.empty()) return encoding(LAYER_IMAGE, reader_message(SPNG_IO_EOF));
    Spng ctx(spng_ctx_new(0));
    if (!ctx) return encoding(LAYER_IMAGE, reader_message(SPNG_EMEM));
    if (const int rc = spng_set_png_buffer(ctx.get(), png.data(), png.size()); rc != SPNG_OK) {
        return encoding(LAYER_IMAGE, reader_message(rc));
    }
    if (const int rc = spng_get_ihdr(ctx.get(), &ihdr); rc != SPNG_OK) {
        return encoding(LAYER_IMAGE, reader_message(rc));
    }
    if (std::uint64_t{ihdr.width} * ihdr.height > MAX_PIXELS) {
        return std::unexpected(FormatError::PanelTooLarge{ihdr.width, ihdr.height});
    }
    return ctx;
}

// Appends the row's pixels to the runs, lengthening the last run over equal pixels.
void append_pixels(std::vector<Run>& runs, const std::uint8_t* px, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t grey = px[i];
        std::size_t j = i + 1;
        while (j < n && px[j] == grey) ++j;
        const auto len = static_cast<std::uint32_t>(j - i);
        if (!runs.empty() && runs.back().grey == grey) {
            runs.back().length += len;
        } else {
            runs.push_back(Run{len, grey});
        }
        i = j;
    }
}

}  // namespace

std::expected<std::vector<std::uint8_t>, FormatError> encode_grey(const LayerRuns& layer) {
    const std::uint32_t width = layer.width;
    const std::uint32_t height = layer.height;
    if (width == 0 || height == 0) {
        return encoding(LAYER_IMAGE, "a " + std::to_string(width) + "x" + std::to_string(height) +
                                         " image has no pixels, and a PNG image needs at least one");
    }
    if (width > MAX_DIMENSION || height > MAX_DIMENSION) {
        return encoding(LAYER_IMAGE, "a PNG image is at most " + std::to_string(MAX_DIMENSION) +
                                         " pixels wide and high, not " + std::to_string(width) + "x" +
                                         std::to_string(height));
    }

    std::vector<std::uint8_t> png(SIGNATURE.begin(), SIGNATURE.end());
    std::array<std::uint8_t, 13> ihdr{};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;  // bit depth; colour type 0 (grey), compression, filter and interlace 0
    put_chunk(png, "IHDR", ihdr);

    IdatWriter idat(png);
    if (auto r = idat.start(); !r) return encoding(LAYER_IMAGE, r.error());
    std::vector<std::uint8_t> filtered_row(std::size_t{width} + 1);
    std::vector<Point> row;
    std::vector<Point> above{Point{0, 0}};  // the row above row 0 reads as 0
    RowWalker walker(layer);
    for (std::uint32_t y = 0; y < height; ++y) {
        walker.next_row(row);
        filter_row(row, above, width, filtered_row.data());
        if (auto r = idat.write(filtered_row.data(), filtered_row.size(), y + 1 == height); !r) {
            return encoding(LAYER_IMAGE, r.error());
        }
        std::swap(row, above);
    }
    put_chunk(png, "IEND", {});
    return png;
}

std::expected<std::vector<std::uint8_t>, FormatError> encode_colour(const core_thumbnail::image::Thumbnail& picture) {
    Spng ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return encoding(PREVIEW, spng_strerror(SPNG_EMEM));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
    spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
    spng_ihdr ihdr{};
    ihdr.width = picture.width;
    ihdr.height = picture.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    if (const int rc = spng_set_ihdr(ctx.get(), &ihdr); rc != SPNG_OK) return encoding(PREVIEW, spng_strerror(rc));
    // The picture's pixels are packed RGB triples already: a flat RGB buffer.
    const std::size_t size = picture.pixels.size() * sizeof(core_thumbnail::image::Rgb);
    if (const int rc = spng_encode_image(ctx.get(), picture.pixels.data(), size, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
        rc != SPNG_OK) {
        return encoding(PREVIEW, spng_strerror(rc));
    }
    std::size_t len = 0;
    int rc = SPNG_OK;
    void* buffer = spng_get_png_buffer(ctx.get(), &len, &rc);
    if (buffer == nullptr) return encoding(PREVIEW, spng_strerror(rc));
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::vector<std::uint8_t> out(bytes, bytes + len);
    std::free(buffer);  // handed over by the encoder, allocated with malloc
    return out;
}

std::expected<std::vector<Run>, FormatError> decode_grey(std::span<const std::uint8_t> png) {
    spng_ihdr ihdr{};
    auto ctx = open_header(png, ihdr);
    if (!ctx) return std::unexpected(ctx.error());
    if (ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE || ihdr.bit_depth != 8) {
        return encoding(LAYER_IMAGE, "it is " + named(colour_type_name, ihdr.color_type) + " at " +
                                         named(bit_depth_name, ihdr.bit_depth) + ", not eight-bit grey");
    }
    const std::size_t width = ihdr.width;
    std::size_t size = 0;  // one byte per pixel
    if (__builtin_mul_overflow(width, std::size_t{ihdr.height}, &size)) {
        return encoding(LAYER_IMAGE, "the image is larger than memory");
    }

    std::vector<Run> runs;
    if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
        // Row by row: only one row of pixels is ever held.
        if (const int rc = spng_decode_image(ctx->get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
            rc != SPNG_OK) {
            return encoding(LAYER_IMAGE, reader_message(rc));
        }
        std::vector<std::uint8_t> row(width);
        for (;;) {
            const int rc = spng_decode_row(ctx->get(), row.data(), row.size());
            if (rc != SPNG_OK && rc != SPNG_EOI) return encoding(LAYER_IMAGE, reader_message(rc));
            append_pixels(runs, row.data(), row.size());
            if (rc == SPNG_EOI) break;
        }
    } else {
        // Adam7: the passes land in place in the whole image.
        std::vector<std::uint8_t> pixels(size);
        if (const int rc = spng_decode_image(ctx->get(), pixels.data(), pixels.size(), SPNG_FMT_PNG, 0);
            rc != SPNG_OK) {
            return encoding(LAYER_IMAGE, reader_message(rc));
        }
        append_pixels(runs, pixels.data(), pixels.size());
    }
    return runs;
}

std::expected<Shape, FormatError> png_shape(std::span<const std::uint8_t> png) {
    spng_ihdr ihdr{};
    auto ctx = open_header(png, ihdr);
    if (!ctx) return std::unexpected(ctx.error());
    return Shape{ihdr.width, ihdr.height};
}

}  // namespace core_format::png
