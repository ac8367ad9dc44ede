/*
 * Follows a print from the plate upwards and collects what may go wrong in it: unsupported and
 * hanging pieces, weak necks, hard peels, suction cups and thin sections. Each push compares a
 * cured layer with the one before, which it keeps together with a record per piece of whether it
 * is grounded and through which section it is held. It returns the stretches the caller should
 * erase, updates the totals and then stores the layer for the next call. Layers must therefore be
 * pushed in order without skipping any, as the layer number is simply the count so far. risks
 * lists all findings and worst picks one.
 */
#include "core_analysis/stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

namespace core_analysis::stack {

namespace {

Risk piece_risk(Kind kind, std::uint64_t layer, const layer::Piece& piece) {
    Risk r;
    r.kind = kind;
    r.layer = layer;
    r.x_mm = piece.centroid_x_mm;
    r.y_mm = piece.centroid_y_mm;
    r.area_mm2 = piece.area_mm2;
    return r;
}

Risk cup_risk(const cups::Cup& cup) {
    Risk r;
    r.kind = Kind::SuctionCup;
    r.layer = cup.layer;
    r.x_mm = cup.centroid_x_mm;
    r.y_mm = cup.centroid_y_mm;
    r.area_mm2 = cup.area_mm2;
    r.volume_mm3 = cup.volume_mm3;
    return r;
}

// The supporting section a grounded piece carries up to the next layer, with its
// second moments about its centroid.
struct Section {
    double x = 0;
    double y = 0;
    double area = 0;
    // Number that stays the same while a section goes on and changes at a new neck; it is the key
    // under which necks are kept.
    std::uint32_t part = 0;
    // Second moments in mm⁴. Zeros stand for unknown and make bending_modulus use the disc of the
    // same area.
    double xx = 0;
    double yy = 0;
    double xy = 0;
};

// How much the section resists bending, as the section modulus W of the stress
// lever × force / W at its edge: √(I × A) / 2 for its least principal second
// moment I, which is π r³ / 4 for a disc of radius r. A section is never taken as
// weaker than the disc of its area (the raster's steps on a round tip would make it
// so); tips standing apart under one part are as strong as their spread makes them.
double bending_modulus(const Section& s) {
    const double half_sum = 0.5 * (s.xx + s.yy);
    const double half_difference = 0.5 * (s.xx - s.yy);
    // Smaller eigenvalue of the matrix of second moments: xx = 4, yy = 1, xy = 0 gives 2.5 − 1.5 =
    // 1.
    const double least = half_sum - std::sqrt(half_difference * half_difference + s.xy * s.xy);
    // π r⁴ / 4 written in terms of the area π r². It is above 0 for any positive area, so the
    // caller can divide by the modulus.
    const double disc = s.area * s.area / (4.0 * std::numbers::pi);
    return std::sqrt(std::max(least, disc) * s.area) / 2.0;
}

}  // namespace

std::string_view title(Kind kind) {
    switch (kind) {
        case Kind::Island: return "Unsupported island";
        case Kind::Hanging: return "Part left hanging";
        case Kind::Neck: return "Weak neck";
        case Kind::Peel: return "Hard peel";
        case Kind::SuctionCup: return "Suction cup";
        case Kind::Thin: return "Thin section";
    }
    return "";
}

// The values have different units, so they can be compared within one kind but not between kinds.
float Risk::severity() const {
    switch (kind) {
        case Kind::Island:
        case Kind::Hanging: return std::numeric_limits<float>::infinity();
        case Kind::Neck: return stress_mpa;
        case Kind::Peel: return pull;
        case Kind::SuctionCup: return volume_mm3;
        // A thinner section is more severe; the lower bound keeps the quotient finite at diameter
        // 0.
        case Kind::Thin: return 1.0f / std::max(diameter_mm, 1.1920929e-7f);
    }
    return 0;
}

// Takes the layer by value because track changes its holes and the end of the call moves it into
// previous.
std::vector<layer::Stretch> Measured::push(layer::Cured cured, float thickness) {
    const std::uint64_t n = layers.size();
    thickness_mm = thickness;
    const double px = cured.pitch_x_mm;
    const double py = cured.pitch_y_mm;

    // 1. Seal this layer's holes against the layer below and grow the cups.
    if (previous) {
        // The holes below went through track in the previous push, so their open and linked marks
        // are settled.
        const cups::Below below{previous->cured.spans, &previous->cured.holes};
        cups::track(cured.holes, &below, px, py, thickness, n, cups);
    } else {
        cups::track(cured.holes, nullptr, px, py, thickness, n, cups);
    }

    std::vector<Carried>& carried = scratch.carried;
    // Clearing before resizing resets every entry; resizing alone would keep the records of an
    // older layer.
    carried.clear();
    carried.resize(cured.pieces.size());
    bool any_removed = false;

    if (!previous) {
        // 2. The first layer stands on the plate: every piece starts a part.
        for (std::size_t p = 0; p < cured.pieces.size(); ++p) {
            const layer::Piece& piece = cured.pieces[p];
            Carried& c = carried[p];
            c.grounded = true;
            c.part = ++next_part;
            c.section_x_mm = piece.centroid_x_mm;
            c.section_y_mm = piece.centroid_y_mm;
            c.section_mm2 = piece.area_mm2;
            // Its own moments are not known: no stronger than the disc of its area.
        }
    } else {
        // 3. Every piece against the pieces it rests on.
        const std::vector<Carried>& below = previous->carried;
        const std::span<const contact::Contact> found = scratch.finder.find(cured.spans, previous->cured);
        // The contacts are sorted by piece, so one cursor hands each piece its own group. With
        // contacts of pieces 0, 0, 2, piece 0 gets two, piece 1 gets none and is an island, and
        // piece 2 gets one.
        std::size_t ci = 0;
        for (std::size_t p = 0; p < cured.pieces.size(); ++p) {
            const layer::Piece& piece = cured.pieces[p];
            Carried& c = carried[p];
            const std::size_t first = ci;
            while (ci < found.size() && found[ci].piece == p) ++ci;
            const std::span<const contact::Contact> supports = found.subspan(first, ci - first);

            if (supports.empty()) {
                // Small islands are not reported, but they are still marked below and, when
                // islands are to be removed, taken out like large ones.
                if (piece.area_mm2 >= contact::MIN_ISLAND_MM2 && !remove_islands) {
                    islands.push_back(piece_risk(Kind::Island, n, piece));
                }
                c.removed = remove_islands;
                c.island = true;
                any_removed = any_removed || c.removed;
                continue;
            }

            bool grounded = false;
            bool removed_support = false;
            // The smallest depth among the removed supports. Depth counts how many layers of
            // hanging pieces have been removed above an island.
            std::uint32_t depth = std::numeric_limits<std::uint32_t>::max();
            for (const contact::Contact& s : supports) {
                const Carried& b = below[s.below];
                grounded = grounded || b.grounded;
                if (b.removed) {
                    removed_support = true;
                    depth = std::min(depth, b.depth);
                }
            }

            if (!grounded) {
                // Removal climbs through what stood on removed pieces, one step per layer. With
                // hanging_passes at 2, a piece over a removed support of depth 1 goes too and gets
                // depth 2; a piece over that one fails 2 < 2, so it stays and is reported if it is
                // large enough.
                if (removed_support && depth < hanging_passes) {
                    c.removed = true;
                    c.depth = depth + 1;
                    any_removed = true;
                } else if (removed_support && piece.area_mm2 >= contact::MIN_ISLAND_MM2) {
                    hanging.push_back(piece_risk(Kind::Hanging, n, piece));
                }
                // Such a piece is left ungrounded, so what rests on it alone is not grounded
                // either. When none of its supports was removed, it gets no report of its own.
                continue;
            }

            // Only grounded supports carry the part.
            std::uint64_t pixels = 0;
            // The contact sums stay in pixel units until case b scales them by the pitch; the
            // area-weighted sums after them are in millimetres and serve case a.
            double sum_x = 0;
            double sum_y = 0;
            double sum_xx = 0;
            double sum_yy = 0;
            double sum_xy = 0;
            double area_below = 0;
            double weighted_x = 0;
            double weighted_y = 0;
            // The sections' own moments plus A x², A y², A x y of their centroids
            // (about the origin; moved to the joint centroid below).
            double moment_xx = 0;
            double moment_yy = 0;
            double moment_xy = 0;
            const Carried* widest = nullptr;
            const ThinChain* tallest = nullptr;
            for (const contact::Contact& s : supports) {
                const Carried& b = below[s.below];
                if (!b.grounded) continue;
                pixels += s.pixels;
                sum_x += s.sum_x;
                sum_y += s.sum_y;
                sum_xx += s.sum_xx;
                sum_yy += s.sum_yy;
                sum_xy += s.sum_xy;
                // The whole section of a support counts for each piece on it. Where a section of
                // 10 mm² splits into two contacts of 5 mm², each is below 9 mm² and becomes a neck
                // of its own.
                area_below += b.section_mm2;
                weighted_x += b.section_x_mm * b.section_mm2;
                weighted_y += b.section_y_mm * b.section_mm2;
                moment_xx += b.section_xx_mm4 + b.section_mm2 * b.section_x_mm * b.section_x_mm;
                moment_yy += b.section_yy_mm4 + b.section_mm2 * b.section_y_mm * b.section_y_mm;
                moment_xy += b.section_xy_mm4 + b.section_mm2 * b.section_x_mm * b.section_y_mm;
                if (widest == nullptr || b.section_mm2 > widest->section_mm2) widest = &b;
                // This points into the layer below, so the chain is copied before it grows.
                if (b.chain && (tallest == nullptr || b.chain->height_mm >= tallest->height_mm)) tallest = &*b.chain;
            }
            const double contact_mm2 = static_cast<double>(pixels) * px * py;
            Section section;
            // The contact is compared with the section carried up, not with the area of the piece
            // below. A neck of 1 mm² under a piece that has widened to 20 mm² thus stays the
            // section of all that follows, until a contact falls below 0.9 mm².
            if (area_below > 0 && contact_mm2 >= 0.9 * area_below) {
                // a. The part goes on over (nearly) its whole section.
                const double x = weighted_x / area_below;
                const double y = weighted_y / area_below;
                // The part number comes from the widest support. Moving the moments to the joint
                // centroid subtracts A x²: two sections of 1 mm² at x = 0 and x = 4 without
                // moments of their own give 16 − 2 × 2² = 8, their spread alone.
                section = {x,
                           y,
                           area_below,
                           widest->part,
                           std::max(moment_xx - area_below * x * x, 0.0),
                           std::max(moment_yy - area_below * y * y, 0.0),
                           moment_xy - area_below * x * y};
            } else {
                // b. The contact is narrower than what stands below: a new neck, with
                // the moments of its pixels (each a px × py rectangle).
                const auto count = static_cast<double>(pixels);
                const double pixel = px * py;
                // count / 12 adds each pixel's own extent to the spread of the centres. Three
                // pixels in a row at 2.5, 3.5 and 4.5 give 38.75 − 10.5² / 3 + 3 / 12 = 2.25,
                // which is 3³ / 12, the moment of a bar 3 long.
                section = {sum_x / count * px,
                           sum_y / count * py,
                           contact_mm2,
                           ++next_part,
                           pixel * px * px * std::max(sum_xx - sum_x * sum_x / count + count / 12.0, 0.0),
                           pixel * py * py * std::max(sum_yy - sum_y * sum_y / count + count / 12.0, 0.0),
                           pixel * px * py * (sum_xy - sum_x * sum_y / count)};
            }

            // c. How hard the piece's pull bends and stretches the section.
            if (n >= from_layer && section.area > 0) {
                const double force = piece.pull;
                const double dx = piece.centroid_x_mm - section.x;
                const double dy = piece.centroid_y_mm - section.y;
                // Distance from the section to the centre of the piece, plus half the radius of
                // gyration, so that a piece centred over its section still bends it.
                const double lever = std::sqrt(dx * dx + dy * dy) + 0.5 * piece.gyration_mm;
                // Bending plus plain tension, in N/mm². A round section of radius 1 mm has a
                // modulus of 0.785 mm³; a force of 0.1 N at a lever of 2 mm gives 0.255 + 0.032 ≈
                // 0.287 MPa.
                const double stress = lever * force / bending_modulus(section) + force / section.area;
                if (stress >= WEAK_NECK_MPA) {
                    Risk neck;
                    neck.kind = Kind::Neck;
                    neck.layer = n;
                    neck.x_mm = piece.centroid_x_mm;
                    neck.y_mm = piece.centroid_y_mm;
                    neck.stress_mpa = static_cast<float>(stress);
                    neck.lever_mm = static_cast<float>(lever);
                    neck.area_mm2 = static_cast<float>(section.area);
                    // Each part keeps one neck, the most stressed; among equals the lowest layer
                    // stays.
                    const auto it = necks.find(section.part);
                    if (it == necks.end()) {
                        necks.emplace(section.part, neck);
                    } else if (it->second.severity() < neck.severity()) {
                        it->second = neck;
                    }
                }
            }

            // d. Thin sections stacked on each other.
            const float diameter = 2.0f * std::sqrt(piece.area_mm2 / std::numbers::pi_v<float>);
            if (diameter < THIN_DIAMETER_MM) {
                // Continues the tallest chain below or starts one here. A chain that starts before
                // from_layer counts as reported already and stays silent further up. A piece that
                // is not thin stores no chain, which ends it.
                ThinChain chain = tallest != nullptr ? *tallest
                                                     : ThinChain{diameter, n, piece.centroid_x_mm,
                                                                 piece.centroid_y_mm, 0.0f, n < from_layer};
                chain.height_mm += thickness;
                if (!chain.reported && chain.height_mm >= THIN_HEIGHT_MM) {
                    const bool repeated = !thin.empty() && thin.back().layer == chain.start_layer &&
                                          thin.back().x_mm == piece.centroid_x_mm &&
                                          thin.back().y_mm == piece.centroid_y_mm;
                    if (!repeated) {
                        Risk risk;
                        risk.kind = Kind::Thin;
                        risk.layer = chain.start_layer;
                        risk.x_mm = piece.centroid_x_mm;
                        risk.y_mm = piece.centroid_y_mm;
                        risk.diameter_mm = diameter;
                        thin.push_back(risk);
                    }
                    // The flag travels upwards with the copied chain, so the layers above do not
                    // report it again.
                    chain.reported = true;
                }
                c.chain = chain;
            }

            // e.
            c.grounded = true;
            c.part = section.part;
            c.section_x_mm = section.x;
            c.section_y_mm = section.y;
            c.section_mm2 = section.area;
            c.section_xx_mm4 = section.xx;
            c.section_yy_mm4 = section.yy;
            c.section_xy_mm4 = section.xy;
        }
    }

    // 4. The spans of removed pieces are what the caller erases.
    std::vector<layer::Stretch> stretches;
    if (any_removed) {
        // Counts pieces that had no support; hanging pieces are erased too but are not part of
        // this number.
        for (const Carried& c : carried) islands_removed += c.island ? 1 : 0;
        // Spans ascend, so the stretches come out in the pixel order that layer::erase needs.
        for (const layer::Span& s : cured.spans) {
            if (carried[s.piece].removed) stretches.push_back({s.row, s.x_start, s.x_end});
        }
        erased.push_back(Erased{n, stretches});
    }

    // 6. The layer's totals, without removed pieces.
    double area = 0;
    double pull = 0;
    double weighted_x = 0;
    double weighted_y = 0;
    std::uint32_t count = 0;
    for (std::size_t p = 0; p < cured.pieces.size(); ++p) {
        if (carried[p].removed) continue;
        const layer::Piece& piece = cured.pieces[p];
        area += piece.area_mm2;
        pull += piece.pull;
        weighted_x += double{piece.area_mm2} * piece.centroid_x_mm;
        weighted_y += double{piece.area_mm2} * piece.centroid_y_mm;
        ++count;
    }
    const layer::LayerMeasure measure{static_cast<float>(area), static_cast<float>(pull), count};
    // Must be read before this layer is appended, or the layer would be compared with itself. The
    // first layer is compared with 0.
    const float area_before = layers.empty() ? 0.0f : layers.back().area_mm2;
    layers.push_back(measure);
    volume_mm3 += double{thickness} * measure.area_mm2;

    // 7. Running extremes and peel episodes.
    if (n >= from_layer) {
        // The strict comparison keeps the lowest layer among equal pulls.
        if (measure.pull > 0 && (!hardest_pull || measure.pull > hardest_pull->value)) {
            hardest_pull = AtLayer{n, measure.pull};
        }
        const float step = measure.area_mm2 - area_before;
        if (step > 0 && (!widest_step || step > widest_step->value)) widest_step = AtLayer{n, step};
        // Consecutive layers at or above HARD_PEEL_N form one episode, reported at its hardest
        // layer. Pulls of 1, 3 and 2 above the limit give one risk, at the second layer. The first
        // layer below the limit moves it to peels and leaves peel empty.
        if (measure.pull < HARD_PEEL_N) {
            if (peel) peels.push_back(*std::exchange(peel, std::nullopt));
        } else if (!peel || peel->severity() < measure.pull) {
            Risk r;
            r.kind = Kind::Peel;
            r.layer = n;
            if (area > 0) {
                r.x_mm = static_cast<float>(weighted_x / area);
                r.y_mm = static_cast<float>(weighted_y / area);
            }
            r.pull = measure.pull;
            peel = r;
        }
    }

    // 8. This layer as cured is what the next one stands on.
    if (previous) {
        previous->cured = std::move(cured);
        std::swap(previous->carried, carried);
    } else {
        previous = Previous{std::move(cured), std::exchange(carried, {})};
    }
    return stretches;
}

std::vector<Risk> Measured::risks() const {
    std::vector<Risk> out;
    out.insert(out.end(), islands.begin(), islands.end());
    out.insert(out.end(), hanging.begin(), hanging.end());
    for (const auto& [part, neck] : necks) out.push_back(neck);
    out.insert(out.end(), peels.begin(), peels.end());
    // An episode that is still running has not reached peels yet.
    if (peel) out.push_back(*peel);
    for (const cups::Cup& cup : cups) {
        if (cups::is_risk(cup)) out.push_back(cup_risk(cup));
    }
    out.insert(out.end(), thin.begin(), thin.end());
    // The stable sort keeps the order of insertion within a layer, so islands come before hanging
    // parts, then necks, peels, cups and thin sections.
    std::stable_sort(out.begin(), out.end(), [](const Risk& a, const Risk& b) { return a.layer < b.layer; });
    return out;
}

std::optional<Risk> Measured::worst() const {
    // 1. What cures over nothing, the lowest first.
    const Risk* pick = nullptr;
    for (const auto* list : {&islands, &hanging}) {
        for (const Risk& r : *list) {
            // With the strict comparison an island wins over a hanging part on the same layer,
            // since islands are visited first.
            if (pick == nullptr || r.layer < pick->layer) pick = &r;
        }
    }
    if (pick != nullptr) return *pick;
    // 2. to 5. The most severe of the first group that has any; the last of equals.
    const auto most_severe = [&](const Risk& r) {
        if (pick == nullptr || r.severity() >= pick->severity()) pick = &r;
    };
    for (const auto& [part, neck] : necks) most_severe(neck);
    // Returning after each group makes the order of groups absolute: any neck is chosen before any
    // peel, however hard.
    if (pick != nullptr) return *pick;
    for (const Risk& r : peels) most_severe(r);
    if (peel) most_severe(*peel);
    if (pick != nullptr) return *pick;
    // Cups are compared as they are and converted at the end, because pick could not point to the
    // temporary that cup_risk returns.
    const cups::Cup* cup = nullptr;
    for (const cups::Cup& c : cups) {
        if (cups::is_risk(c) && (cup == nullptr || c.volume_mm3 >= cup->volume_mm3)) cup = &c;
    }
    if (cup != nullptr) return cup_risk(*cup);
    for (const Risk& r : thin) most_severe(r);
    if (pick != nullptr) return *pick;
    return std::nullopt;
}

}  // namespace core_analysis::stack
