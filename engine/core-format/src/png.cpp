#include "core_format/png.hpp"

#include <libdeflate.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Calls f(n, first, inside) for every stretch of n pixels of the row over which both the row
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
        f(end - x, Neighbours{r, left, p, upper_left}, Neighbours{r, r, p, p});
        left = r;
        upper_left = p;
        x = end;
        if (row_end == end) ++i;
        if (above_end == end) ++j;
    }
}

// The row's filter: the smallest sum of absolute filtered values, the lowest filter
// number on a tie.
int choose_filter(const std::vector<Point>& row, const std::vector<Point>& above, std::uint32_t width) {
    std::array<std::uint64_t, 5> sums{};
    for_each_stretch(row, above, width, [&](std::uint32_t n, Neighbours first, Neighbours inside) {
        for (int t = 0; t < 5; ++t) {
            sums[t] += signed_abs(filtered(t, first.x, first.a, first.b, first.c)) +
                       std::uint64_t{n - 1} * signed_abs(filtered(t, inside.x, inside.a, inside.b, inside.c));
        }
    });
    int type = 0;
    for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[type]) type = t;
    }
    return type;
}

// ---------------------------------------------------------------- deflate from runs

// The filtered rows are a short list of runs of equal bytes, so the zlib stream is
// written from the runs: each run is its first byte as a literal followed by matches
// at distance 1 that repeat it, coded in dynamic Huffman blocks built from the
// symbols' counts. No pixel is ever expanded and no byte is searched for matches.

constexpr std::uint32_t ADLER_MOD = 65521;
constexpr unsigned MAX_CODE_BITS = 15;      // literal/length and distance codes
constexpr unsigned MAX_LENGTH_BITS = 7;     // the code that codes the code lengths
constexpr std::size_t LITLEN_SYMBOLS = 286;  // 0..255 bytes, 256 end of block, 257..285 lengths
constexpr std::uint16_t END_OF_BLOCK = 256;
constexpr std::uint32_t MIN_MATCH = 3;
constexpr std::uint32_t MAX_MATCH = 258;
// A block ends after this many symbols: a new block follows the local mix of bytes,
// and the symbols waiting for their block stay few.
constexpr std::size_t BLOCK_SYMBOLS = 1 << 15;

// The length symbol (257..285) with its extra bits for every match length 3..258.
struct LengthCode {
    std::uint16_t symbol = 0;
    std::uint8_t extra_bits = 0;
    std::uint16_t extra = 0;
};

constexpr std::array<LengthCode, MAX_MATCH + 1> LENGTH_CODES = [] {
    constexpr std::array<std::uint16_t, 29> base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr std::array<std::uint8_t, 29> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<LengthCode, MAX_MATCH + 1> table{};
    for (std::size_t code = 0; code < base.size(); ++code) {
        const std::uint32_t end = code + 1 < base.size() ? base[code + 1] : MAX_MATCH + 1;
        for (std::uint32_t length = base[code]; length < end; ++length) {
            table[length] = LengthCode{static_cast<std::uint16_t>(257 + code), extra[code],
                                       static_cast<std::uint16_t>(length - base[code])};
        }
    }
    return table;
}();

// The order in which the code-length code's own lengths are stored.
constexpr std::array<std::uint8_t, 19> LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

// Huffman code lengths for the counts, none longer than `limit`. Every code has at
// least two symbols and fills its code space: a symbol used alone is paired with an
// unused one, which every inflater accepts.
void code_lengths(std::span<const std::uint32_t> counts, unsigned limit, std::span<std::uint8_t> lengths) {
    std::ranges::fill(lengths, std::uint8_t{0});
    // Used symbols, least frequent first.
    std::vector<std::uint16_t> order;
    for (std::size_t s = 0; s < counts.size(); ++s) {
        if (counts[s] > 0) order.push_back(static_cast<std::uint16_t>(s));
    }
    if (order.size() < 2) {
        const std::uint16_t used = order.empty() ? 0 : order[0];
        lengths[used] = 1;
        lengths[used == 0 ? 1 : 0] = 1;
        return;
    }
    std::ranges::stable_sort(order, [&](std::uint16_t a, std::uint16_t b) { return counts[a] < counts[b]; });

    // The tree: leaves 0..m-1 in `order`, inner nodes after them in the order they are
    // made, each from the two lightest nodes left (leaves and inner nodes each come in
    // rising weight, so two queues find them).
    const std::size_t m = order.size();
    std::vector<std::uint64_t> weight(2 * m - 1);
    std::vector<std::size_t> parent(2 * m - 1, 0);
    for (std::size_t i = 0; i < m; ++i) weight[i] = counts[order[i]];
    std::size_t leaf = 0;
    std::size_t inner = m;
    for (std::size_t made = m; made < 2 * m - 1; ++made) {
        std::array<std::size_t, 2> pick{};
        for (std::size_t& p : pick) {
            if (leaf < m && (inner >= made || weight[leaf] <= weight[inner])) {
                p = leaf++;
            } else {
                p = inner++;
            }
        }
        weight[made] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = made;
        parent[pick[1]] = made;
    }
    // Depths from the root down: a parent always comes after its children.
    std::vector<unsigned> depth(2 * m - 1, 0);
    for (std::size_t i = 2 * m - 1; i-- > 0;) {
        if (i + 1 < 2 * m - 1) depth[i] = depth[parent[i]] + 1;
    }
    // How many leaves at each depth, the deep ones pulled up to the limit; that
    // overfills the code space by some units at the limit's depth, and each step takes
    // one leaf off the limit's depth and splits the deepest shallower leaf into two one
    // level down, freeing one unit while keeping the number of leaves.
    std::vector<std::uint32_t> at_depth(limit + 1, 0);
    for (std::size_t i = 0; i < m; ++i) ++at_depth[std::min(depth[i], limit)];
    std::uint64_t space = 0;
    for (unsigned d = 1; d <= limit; ++d) space += std::uint64_t{at_depth[d]} << (limit - d);
    while (space > (std::uint64_t{1} << limit)) {
        --at_depth[limit];
        unsigned d = limit - 1;
        while (at_depth[d] == 0) --d;
        --at_depth[d];
        at_depth[d + 1] += 2;
        --space;
    }
    // The least frequent symbols get the longest codes.
    std::size_t next = 0;
    for (unsigned d = limit; d >= 1; --d) {
        for (std::uint32_t k = 0; k < at_depth[d]; ++k) lengths[order[next++]] = static_cast<std::uint8_t>(d);
    }
}

// Canonical codes for the lengths, bit-reversed to go out least significant bit first.
void canonical_codes(std::span<const std::uint8_t> lengths, std::span<std::uint16_t> codes) {
    std::array<std::uint16_t, MAX_CODE_BITS + 2> count{};
    for (const std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    std::array<std::uint16_t, MAX_CODE_BITS + 2> next{};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= MAX_CODE_BITS; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = static_cast<std::uint16_t>(code);
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned l = lengths[s];
        if (l == 0) continue;
        std::uint32_t c = next[l]++;
        std::uint32_t reversed = 0;
        for (unsigned b = 0; b < l; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
        codes[s] = static_cast<std::uint16_t>(reversed);
    }
}

// Bits packed least significant first, as deflate stores them.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // At most 32 bits at a time.
    void put(std::uint32_t bits, unsigned count) {
        pending_ |= std::uint64_t{bits} << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(pending_ >> (8 * i)));
            pending_ >>= 32;
            filled_ -= 32;
        }
    }

    // Pads with zero bits to the next byte.
    void align() {
        while (filled_ > 0) {
            out_.push_back(static_cast<std::uint8_t>(pending_));
            pending_ >>= 8;
            filled_ = filled_ > 8 ? filled_ - 8 : 0;
        }
        pending_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t pending_ = 0;
    unsigned filled_ = 0;
};

// Adler-32 over runs of equal bytes, a run at a time: n bytes v after sums s1, s2
// make s1 + n·v and s2 + n·s1 + v·n(n+1)/2.
class Adler32 {
public:
    void add(std::uint8_t v, std::uint64_t n) {
        std::uint64_t a = n;
        std::uint64_t b = n + 1;
        (a % 2 == 0 ? a : b) /= 2;
        const std::uint64_t triangle = (a % ADLER_MOD) * (b % ADLER_MOD) % ADLER_MOD;
        const std::uint64_t n_mod = n % ADLER_MOD;
        s2_ = (s2_ + n_mod * s1_ + v * triangle) % ADLER_MOD;
        s1_ = (s1_ + n_mod * v) % ADLER_MOD;
    }
    std::uint32_t value() const { return static_cast<std::uint32_t>(s2_ << 16 | s1_); }

private:
    std::uint64_t s1_ = 1;
    std::uint64_t s2_ = 0;
};

// A zlib stream written from runs of bytes, its output cut into IDAT chunks.
class RunDeflater {
public:
    explicit RunDeflater(std::vector<std::uint8_t>& png) : png_(png), bits_(stream_) {
        // CMF: deflate with a 32K window; FLG: the fastest level, check bits.
        stream_ = {0x78, 0x01};
        symbols_.reserve(BLOCK_SYMBOLS + MAX_MATCH);
    }

    // n more bytes of value v; equal neighbours join, across rows too.
    void add(std::uint8_t v, std::uint64_t n) {
        if (n == 0) return;
        if (run_length_ > 0 && run_value_ == v) {
            run_length_ += n;
            return;
        }
        end_run();
        run_value_ = v;
        run_length_ = n;
    }

    // Ends the stream and its last IDAT chunk.
    void finish() {
        end_run();
        write_block(true);
        bits_.align();
        const std::uint32_t adler = adler_.value();
        for (int s = 24; s >= 0; s -= 8) stream_.push_back(static_cast<std::uint8_t>(adler >> s));
        emit_chunks(true);
    }

private:
    // The run as symbols: its byte once, then matches one byte back repeating it.
    void end_run() {
        if (run_length_ == 0) return;
        adler_.add(run_value_, run_length_);
        literal(run_value_);
        std::uint64_t left = run_length_ - 1;
        while (left >= MIN_MATCH) {
            // Never leave one or two bytes behind a full-length match.
            std::uint64_t n = std::min<std::uint64_t>(left, MAX_MATCH);
            if (left > MAX_MATCH && left - MAX_MATCH < MIN_MATCH) n = left - MIN_MATCH;
            match(static_cast<std::uint32_t>(n));
            left -= n;
        }
        for (; left > 0; --left) literal(run_value_);
        run_length_ = 0;
    }

    void literal(std::uint8_t v) {
        symbols_.push_back(v);
        ++litlen_counts_[v];
        if (symbols_.size() >= BLOCK_SYMBOLS) write_block(false);
    }

    // Symbols above 255 stand for match lengths: 256 + length.
    void match(std::uint32_t length) {
        symbols_.push_back(static_cast<std::uint16_t>(256 + length));
        ++litlen_counts_[LENGTH_CODES[length].symbol];
        if (symbols_.size() >= BLOCK_SYMBOLS) write_block(false);
    }

    // One block with dynamic Huffman codes for the symbols gathered since the last.
    void write_block(bool last) {
        ++litlen_counts_[END_OF_BLOCK];
        std::array<std::uint8_t, LITLEN_SYMBOLS> litlen_lengths{};
        code_lengths(litlen_counts_, MAX_CODE_BITS, litlen_lengths);
        // Every match is one byte back (distance code 0); distance codes 0 and 1 of one
        // bit each make a whole code, which any inflater takes.
        constexpr std::array<std::uint8_t, 2> distance_lengths{1, 1};
        constexpr std::uint32_t distance_code = 0;
        std::size_t hlit = LITLEN_SYMBOLS;
        while (hlit > 257 && litlen_lengths[hlit - 1] == 0) --hlit;

        // The code lengths, run-length coded: 16 repeats the last length 3..6 times, 17
        // and 18 write 3..10 and 11..138 zeros.
        struct Item {
            std::uint8_t symbol;
            std::uint8_t extra;
        };
        std::vector<Item> items;
        std::array<std::uint32_t, 19> length_counts{};
        const auto run_code = [&](std::span<const std::uint8_t> lengths) {
            std::size_t i = 0;
            while (i < lengths.size()) {
                const std::uint8_t l = lengths[i];
                std::size_t j = i + 1;
                while (j < lengths.size() && lengths[j] == l) ++j;
                std::size_t n = j - i;
                const auto add = [&](std::uint8_t symbol, std::uint8_t extra) {
                    items.push_back(Item{symbol, extra});
                    ++length_counts[symbol];
                };
                if (l == 0) {
                    while (n >= 11) {
                        const std::size_t k = std::min<std::size_t>(n, 138);
                        add(18, static_cast<std::uint8_t>(k - 11));
                        n -= k;
                    }
                    if (n >= 3) {
                        add(17, static_cast<std::uint8_t>(n - 3));
                        n = 0;
                    }
                } else {
                    add(l, 0);
                    --n;
                    while (n >= 3) {
                        const std::size_t k = std::min<std::size_t>(n, 6);
                        add(16, static_cast<std::uint8_t>(k - 3));
                        n -= k;
                    }
                }
                for (; n > 0; --n) add(l, 0);
                i = j;
            }
        };
        run_code(std::span(litlen_lengths).first(hlit));
        run_code(distance_lengths);
        std::array<std::uint8_t, 19> length_lengths{};
        code_lengths(length_counts, MAX_LENGTH_BITS, length_lengths);
        std::size_t hclen = 19;
        while (hclen > 4 && length_lengths[LENGTH_ORDER[hclen - 1]] == 0) --hclen;

        std::array<std::uint16_t, LITLEN_SYMBOLS> litlen_codes{};
        canonical_codes(litlen_lengths, litlen_codes);
        std::array<std::uint16_t, 19> length_codes{};
        canonical_codes(length_lengths, length_codes);

        bits_.put(last ? 1 : 0, 1);
        bits_.put(2, 2);  // dynamic Huffman codes
        bits_.put(static_cast<std::uint32_t>(hlit - 257), 5);
        bits_.put(static_cast<std::uint32_t>(distance_lengths.size() - 1), 5);
        bits_.put(static_cast<std::uint32_t>(hclen - 4), 4);
        for (std::size_t i = 0; i < hclen; ++i) bits_.put(length_lengths[LENGTH_ORDER[i]], 3);
        for (const Item& item : items) {
            bits_.put(length_codes[item.symbol], length_lengths[item.symbol]);
            if (item.symbol == 16) bits_.put(item.extra, 2);
            if (item.symbol == 17) bits_.put(item.extra, 3);
            if (item.symbol == 18) bits_.put(item.extra, 7);
        }
        for (const std::uint16_t s : symbols_) {
            if (s < 256) {
                bits_.put(litlen_codes[s], litlen_lengths[s]);
                continue;
            }
            const LengthCode& c = LENGTH_CODES[s - 256];
            bits_.put(litlen_codes[c.symbol], litlen_lengths[c.symbol]);
            if (c.extra_bits > 0) bits_.put(c.extra, c.extra_bits);
            bits_.put(distance_code, distance_lengths[0]);
        }
        bits_.put(litlen_codes[END_OF_BLOCK], litlen_lengths[END_OF_BLOCK]);

        symbols_.clear();
        litlen_counts_.fill(0);
        emit_chunks(false);
    }

    // Moves whole chunks' worth of finished bytes into the file; at the end, the rest.
    void emit_chunks(bool last) {
        std::size_t at = 0;
        while (stream_.size() - at >= IDAT_CHUNK) {
            put_chunk(png_, "IDAT", std::span(stream_).subspan(at, IDAT_CHUNK));
            at += IDAT_CHUNK;
        }
        if (last && at < stream_.size()) {
            put_chunk(png_, "IDAT", std::span(stream_).subspan(at));
            at = stream_.size();
        }
        stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::vector<std::uint8_t>& png_;
    std::vector<std::uint8_t> stream_;
    BitWriter bits_;
    Adler32 adler_;
    std::vector<std::uint16_t> symbols_;
    std::array<std::uint32_t, LITLEN_SYMBOLS> litlen_counts_{};
    std::uint8_t run_value_ = 0;
    std::uint64_t run_length_ = 0;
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

// Deflate makes at most 1032 bytes of one (a 258-byte match coded in two bits).
constexpr std::uint64_t MAX_INFLATE_RATIO = 1032;

// The bytes of the IDAT chunks, walked from the signature up to IEND; a chunk that the
// data cuts off counts with what is there (the reader reports the cut itself).
std::uint64_t idat_bytes(std::span<const std::uint8_t> png) {
    std::uint64_t total = 0;
    std::size_t at = SIGNATURE.size();
    while (at <= png.size() && png.size() - at >= 8) {
        const std::uint64_t length = (std::uint64_t{png[at]} << 24) | (std::uint64_t{png[at + 1]} << 16) |
                                     (std::uint64_t{png[at + 2]} << 8) | png[at + 3];
        const std::string_view type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        const std::uint64_t present = std::min<std::uint64_t>(length, png.size() - at - 8);
        if (type == "IDAT") total += present;
        if (type == "IEND" || present < length) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return total;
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

    // Each row goes to the stream as runs: its filter byte, then per stretch the first
    // filtered byte and the constant one after it.
    RunDeflater idat(png);
    std::vector<Point> row;
    std::vector<Point> above{Point{0, 0}};  // the row above row 0 reads as 0
    RowWalker walker(layer);
    for (std::uint32_t y = 0; y < height; ++y) {
        walker.next_row(row);
        const int type = choose_filter(row, above, width);
        idat.add(static_cast<std::uint8_t>(type), 1);
        for_each_stretch(row, above, width, [&](std::uint32_t n, Neighbours first, Neighbours inside) {
            idat.add(filtered(type, first.x, first.a, first.b, first.c), 1);
            idat.add(filtered(type, inside.x, inside.a, inside.b, inside.c), n - 1);
        });
        std::swap(row, above);
    }
    idat.finish();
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
    // Every pixel is at least a byte of the inflated image data: compressed data too
    // short to hold them all cannot be a whole image, and is refused before anything
    // of the claimed size is allocated or decoded.
    if (std::uint64_t{ihdr.width} * ihdr.height > MAX_INFLATE_RATIO * idat_bytes(png)) {
        return encoding(LAYER_IMAGE, reader_message(SPNG_EIDAT_TOO_SHORT));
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
