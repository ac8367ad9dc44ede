#include "format_creality/v3/lines.hpp"

#include <algorithm>
#include <queue>
#include <string>

namespace format_creality::v3::lines {

using core_raster::runs::LayerRuns;
using core_raster::runs::Run;
using core_raster::runs::RunBuilder;

namespace {

std::uint64_t packed(std::uint32_t y0, std::uint32_t y1, std::uint32_t x, std::uint8_t grey) {
    return (std::uint64_t{y0} & 0x1FFFU) << 35 | (std::uint64_t{y1} & 0x1FFFU) << 22 |
           (std::uint64_t{x} & 0x3FFFU) << 8 | grey;
}

std::uint32_t column_of(std::uint64_t v) { return static_cast<std::uint32_t>((v >> 8) & 0x3FFFU); }

void put_segment(std::uint8_t* out, std::uint64_t v) {
    for (std::size_t i = 0; i < SEGMENT_SIZE; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * (SEGMENT_SIZE - 1 - i)));
}

// A segment still growing downwards in its column; grey 0 means none is open.
struct Open {
    std::uint32_t y0 = 0;
    std::uint8_t grey = 0;
};

// One column's stretch of rows after overlaps are resolved (grey may be 0 when a
// file paints 0 over an earlier segment).
struct Stretch {
    std::uint32_t x = 0;
    std::uint32_t y0 = 0;
    std::uint32_t y1 = 0;
    std::uint8_t grey = 0;
};

struct Record {
    Segment segment;
    std::uint32_t order = 0;  // position in the file: later records win
};

// The stretches of one column whose records (in file order) may overlap: a sweep
// over the rows where records start or end, the latest record active there winning.
void resolve_column(std::span<const Record> column, std::vector<Stretch>& out) {
    std::vector<Record> by_top(column.begin(), column.end());
    std::sort(by_top.begin(), by_top.end(),
              [](const Record& a, const Record& b) { return a.segment.y0 < b.segment.y0; });
    bool disjoint = true;
    for (std::size_t i = 1; i < by_top.size() && disjoint; ++i) {
        disjoint = by_top[i - 1].segment.y1 < by_top[i].segment.y0;
    }
    if (disjoint) {
        for (const Record& r : by_top) out.push_back({r.segment.x, r.segment.y0, r.segment.y1, r.segment.grey});
        return;
    }

    struct Event {
        std::uint32_t row = 0;
        std::uint32_t local = 0;  // index into `column`
        bool start = false;
    };
    std::vector<Event> events;
    events.reserve(column.size() * 2);
    for (std::uint32_t k = 0; k < column.size(); ++k) {
        events.push_back({column[k].segment.y0, k, true});
        events.push_back({column[k].segment.y1 + 1, k, false});
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.row < b.row; });

    // Local indices follow file order, so the largest active one wins.
    std::priority_queue<std::uint32_t> active;
    std::vector<bool> ended(column.size(), false);
    std::size_t e = 0;
    while (e < events.size()) {
        const std::uint32_t row = events[e].row;
        for (; e < events.size() && events[e].row == row; ++e) {
            if (events[e].start) {
                active.push(events[e].local);
            } else {
                ended[events[e].local] = true;
            }
        }
        while (!active.empty() && ended[active.top()]) active.pop();
        if (active.empty() || e == events.size()) continue;
        const Segment& winner = column[active.top()].segment;
        out.push_back({winner.x, row, events[e].row - 1, winner.grey});
    }
}

}  // namespace

std::array<std::uint8_t, SEGMENT_SIZE> pack(const Segment& s) {
    std::array<std::uint8_t, SEGMENT_SIZE> out{};
    put_segment(out.data(), packed(s.y0, s.y1, s.x, s.grey));
    return out;
}

Segment unpack(std::span<const std::uint8_t, SEGMENT_SIZE> b) {
    std::uint64_t v = 0;
    for (const std::uint8_t byte : b) v = v << 8 | byte;
    return Segment{static_cast<std::uint32_t>(v >> 35) & 0x1FFFU, static_cast<std::uint32_t>(v >> 22) & 0x1FFFU,
                   static_cast<std::uint32_t>(v >> 8) & 0x3FFFU, static_cast<std::uint8_t>(v)};
}

std::expected<EncodedLayer, FormatError> EncodedLayer::encode(const LayerRuns& layer) {
    const std::uint32_t width = layer.width;
    const std::uint32_t height = layer.height;
    if (width > MAX_WIDTH || height > MAX_HEIGHT) {
        return std::unexpected(FormatError::Encoding{
            "a layer", "a " + std::to_string(width) + "x" + std::to_string(height) + " panel is past the " +
                           std::to_string(MAX_WIDTH - 1) + "x" + std::to_string(MAX_HEIGHT - 1) + " a line can name"});
    }
    EncodedLayer out;
    out.width_px = width;
    out.height_px = height;
    if (width == 0 || height == 0) return out;

    std::vector<Open> open(width);
    std::uint32_t open_count = 0;
    std::vector<std::uint64_t> closed;
    std::vector<std::uint32_t> column_start(std::size_t{width} + 1, 0);  // counts, then starts

    const auto close = [&](std::uint32_t x, const Open& o, std::uint32_t last_row) {
        closed.push_back(packed(o.y0, last_row, x, o.grey));
        ++column_start[std::size_t{x} + 1];
        out.lit_px += last_row - o.y0 + 1;
    };
    // Row y, columns [a, b), all of grey g: each column either goes on with its open
    // segment or closes it and opens the next.
    const auto paint = [&](std::uint32_t y, std::uint32_t a, std::uint32_t b, std::uint8_t g) {
        if (g == 0 && open_count == 0) return;
        for (std::uint32_t x = a; x < b; ++x) {
            Open& o = open[x];
            if (o.grey == g) continue;
            if (o.grey != 0) {
                close(x, o, y - 1);
                --open_count;
            }
            if (g != 0) ++open_count;
            o = Open{y, g};
        }
    };

    std::uint32_t y = 0;
    std::uint32_t col = 0;
    const auto feed = [&](std::uint64_t length, std::uint8_t g) {
        while (length > 0) {
            const auto take = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, width - col));
            paint(y, col, col + take, g);
            col += take;
            length -= take;
            if (col == width) {
                col = 0;
                ++y;
            }
        }
    };
    const std::uint64_t total = std::uint64_t{width} * height;
    std::uint64_t p = 0;
    for (const Run& run : layer.runs) {
        if (p >= total) break;
        const std::uint64_t length = std::min<std::uint64_t>(run.length, total - p);
        feed(length, run.grey);
        p += length;
    }
    if (p < total) feed(total - p, 0);
    for (std::uint32_t x = 0; x < width && open_count > 0; ++x) {
        if (open[x].grey != 0) {
            close(x, open[x], height - 1);
            --open_count;
        }
    }

    // Column order; within a column the segments closed from the top down.
    for (std::size_t x = 1; x <= width; ++x) column_start[x] += column_start[x - 1];
    std::vector<std::uint64_t> ordered(closed.size());
    for (const std::uint64_t v : closed) ordered[column_start[column_of(v)]++] = v;

    out.bytes.resize(ordered.size() * SEGMENT_SIZE);
    for (std::size_t k = 0; k < ordered.size(); ++k) put_segment(out.bytes.data() + k * SEGMENT_SIZE, ordered[k]);
    out.segments = static_cast<std::uint32_t>(ordered.size());
    return out;
}

std::expected<std::vector<Run>, FormatError> decode(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                                    std::uint32_t height) {
    if (bytes.size() % SEGMENT_SIZE != 0) {
        return std::unexpected(FormatError::MalformedRun{bytes.size() - bytes.size() % SEGMENT_SIZE});
    }
    const std::size_t count = bytes.size() / SEGMENT_SIZE;
    std::vector<Record> records;
    records.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const Segment s = unpack(bytes.subspan(k * SEGMENT_SIZE).first<SEGMENT_SIZE>());
        if (s.y1 < s.y0 || s.x >= width || s.y1 >= height) {
            return std::unexpected(FormatError::MalformedRun{k * SEGMENT_SIZE});
        }
        records.push_back({s, static_cast<std::uint32_t>(k)});
    }

    RunBuilder out(core_raster::runs::panel_pixels(width, height));
    if (records.empty()) {
        out.pad_to_end();
        return out.take();
    }

    // Per column, disjoint stretches in which one record wins.
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a.segment.x < b.segment.x; });
    std::vector<Stretch> stretches;
    stretches.reserve(records.size());
    for (std::size_t first = 0; first < records.size();) {
        std::size_t last = first + 1;
        while (last < records.size() && records[last].segment.x == records[first].segment.x) ++last;
        resolve_column(std::span(records).subspan(first, last - first), stretches);
        first = last;
    }
    records = {};

    // Row events: a column takes a stretch's grey at its first row and goes dark
    // after its last; on one row the darkening comes first, so that a stretch
    // starting right below another keeps its grey.
    struct Change {
        std::uint32_t row = 0;
        std::uint32_t x = 0;
        std::uint8_t grey = 0;
        bool lights = false;
    };
    std::vector<Change> changes;
    changes.reserve(stretches.size() * 2);
    std::uint32_t last_row = 0;
    for (const Stretch& s : stretches) {
        changes.push_back({s.y0, s.x, s.grey, true});
        if (s.y1 + 1 < height) changes.push_back({s.y1 + 1, s.x, 0, false});
        last_row = std::max(last_row, s.y1);
    }
    stretches = {};
    std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.row != b.row ? a.row < b.row : a.lights < b.lights;
    });

    // Columns at or past MAX_WIDTH are never named, so one row buffer of at most that
    // many pixels holds every grey; the rest of a wider row is dark.
    const std::uint32_t named = std::min(width, MAX_WIDTH);
    std::vector<std::uint8_t> row(named, 0);
    std::vector<Run> row_runs{Run{width, 0}};
    std::size_t c = 0;
    for (std::uint32_t y = 0; y <= last_row; ++y) {
        bool changed = false;
        for (; c < changes.size() && changes[c].row == y; ++c) {
            row[changes[c].x] = changes[c].grey;
            changed = true;
        }
        if (changed) {
            row_runs.clear();
            for (std::uint32_t x = 0; x < named;) {
                std::uint32_t end = x + 1;
                while (end < named && row[end] == row[x]) ++end;
                row_runs.push_back(Run{end - x, row[x]});
                x = end;
            }
            if (width > named) row_runs.push_back(Run{width - named, 0});
        }
        for (const Run& r : row_runs) out.push(r.length, r.grey);
    }
    out.pad_to_end();
    return out.take();
}

}  // namespace format_creality::v3::lines
