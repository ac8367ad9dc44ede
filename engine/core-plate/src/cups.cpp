/*
 * Follows holes from layer to layer, bottom to top, and keeps the largest one that is closed from
 * below. Each step reduces a hole to one sample point and tests it against the state left by the
 * previous step: the pieces of the layer beneath and the holes already found to be cups there.
 * Layers must therefore arrive in ascending height.
 */
#include "core_plate/cups.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "core_plate/order.hpp"

namespace core_plate::cups {

namespace {

// Inside the piece's outline and in none of its holes.
bool inside_piece(const Piece& piece, double x, double y) {
    if (piece.empty() || !inside(piece.front(), x, y)) return false;
    for (std::size_t h = 1; h < piece.size(); ++h) {
        if (inside(piece[h], x, y)) return false;
    }
    return true;
}

}  // namespace

// Toggles on each edge crossed to the right of the point, so an odd count means inside, for either
// winding.
bool inside(const Path& ring, double x, double y) {
    const std::size_t n = ring.size();
    if (n < 3) return false;
    bool in = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double xi = ring[i].x;
        const double yi = ring[i].y;
        const double xj = ring[j].x;
        const double yj = ring[j].y;
        // The edge straddles the horizontal line through the point (one end strictly
        // above, the other not), and crosses it to the right of the point.
        if ((yi > y) != (yj > y)) {
            // The straddle test guarantees yi and yj differ, so this never divides by zero. Edge
            // (0,0)-(4,4) with the point (1,2) gives cross_x 2, and 1 < 2 toggles.
            const double cross_x = xi + (y - yi) * (xj - xi) / (yj - yi);
            if (x < cross_x) in = !in;
        }
    }
    return in;
}

std::optional<Inner> inner_point(const Path& ring) {
    const std::size_t n = ring.size();
    if (n < 3) return std::nullopt;
    double sx = 0.0;
    double sy = 0.0;
    for (const Point& p : ring) {
        sx += p.x;
        sy += p.y;
    }
    const Inner mean{sx / static_cast<double>(n), sy / static_cast<double>(n)};
    if (inside(ring, mean.x, mean.y)) return mean;
    // In a concave ring, such as a U, the vertex mean can fall outside; midpoints between vertices
    // two apart are tried next.
    for (std::size_t i = 0; i < n; ++i) {
        const Point& a = ring[i];
        const Point& b = ring[(i + 2) % n];
        const Inner mid{(static_cast<double>(a.x) + b.x) / 2.0, (static_cast<double>(a.y) + b.y) / 2.0};
        if (inside(ring, mid.x, mid.y)) return mid;
    }
    return std::nullopt;
}

float ring_area(const Path& ring) {
    const std::size_t n = ring.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& p = ring[i];
        const Point& q = ring[(i + 1) % n];
        sum += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
    }
    return static_cast<float>(std::fabs(sum) / 2.0);
}

void CupWalk::step(std::vector<Piece> layer) {
    std::vector<Path> cups;
    for (const Piece& piece : layer) {
        for (std::size_t h = 1; h < piece.size(); ++h) {
            const Path& hole = piece[h];
            if (hole.size() < 3) continue;
            const std::optional<Inner> at = inner_point(hole);
            if (!at) continue;
            bool cup = false;
            // Nothing lies beneath the first layer, so only a seated part has its holes closed
            // there, by the plate.
            if (!below_) {
                cup = seated_;
            } else {
                for (const Piece& under : *below_) {
                    if (inside_piece(under, at->x, at->y)) {
                        cup = true;
                        break;
                    }
                }
                if (!cup) {
                    for (const Path& open : open_) {
                        if (inside(open, at->x, at->y)) {
                            cup = true;
                            break;
                        }
                    }
                }
            }
            if (!cup) continue;
            const float area = ring_area(hole);
            // The minimum limits only what is measured: a smaller cup is still remembered, so the
            // hole above it can count.
            if (area >= cup_min_mm2_) cup_area_ = order::floor_max(cup_area_, area);
            cups.push_back(hole);
        }
    }
    // Replaced only after the loop, which reads both the old state and the layer.
    below_ = std::move(layer);
    open_ = std::move(cups);
}

}  // namespace core_plate::cups
