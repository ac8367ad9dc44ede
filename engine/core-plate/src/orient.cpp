#include "core_plate/orient.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <utility>

#include "core_base/pool.hpp"
#include "core_plate/candidates.hpp"
#include "core_plate/fit.hpp"
#include "core_plate/order.hpp"
#include "core_plate/select.hpp"
#include "core_plate/turn.hpp"

namespace core_plate::orient {

using core_geometry::math::dot;
using select::Candidate;

namespace {

constexpr float PI_F = 3.14159265358979F;
constexpr float DEGREE = PI_F / 180.0F;

// Vents looked at: the first this many that give a direction.
constexpr std::size_t VENTS_LOOKED_AT = 8;
// Tilts around the present direction: these angles, each in TILT_AXES directions.
constexpr std::array<float, 3> TILT_DEG{15.0F, 30.0F, 45.0F};
constexpr std::size_t TILT_AXES = 8;
// Flat faces whose normals join the broad directions, largest first.
constexpr std::size_t BROAD_FLAT_FACES = 24;
// A broad direction closer than 4° to an earlier one (cos 4°) is left out.
constexpr float BROAD_DOT = 0.9975641F;
// Flat faces tried seated when a held model may also lie on a face.
constexpr std::size_t SEATED_FLAT_FACES = 6;
// The quotas of the shortlist's three other keys.
constexpr std::size_t KEY_QUOTA = 2;
// A seated face is worth slicing when what would still hang over it is below this.
constexpr float SEATED_OVERHANG = 0.01F;
// ... or when it touches the plate with at least this share of its silhouette.
constexpr float SEATED_CONTACT_SHARE = 0.25F;
// The cone's margin on the dot product.
constexpr float CONE_SLACK = 1e-6F;

using Clock = std::chrono::steady_clock;

// Seconds since `mark`, which moves to now.
double lap(Clock::time_point& mark) {
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - mark).count();
    mark = now;
    return s;
}

// Directions within `cone_deg` of the present one (everything when the cone is off).
struct Cone {
    bool on = false;
    float min_dot = -2.0F;
    Vec3 present{};

    [[nodiscard]] bool inside(Vec3 d) const { return !on || dot(d, present) >= min_dot; }
};

Cone cone_of(const OrientOptions& options, Vec3 present) {
    // NaN counts as no limit (180°).
    const float deg = std::fmax(std::fmin(options.cone_deg, 180.0F), 0.0F);
    return Cone{.on = options.cone_on, .min_dot = std::cos(deg * DEGREE) - CONE_SLACK, .present = present};
}

// One direction of the first pass with the plate fit it got.
struct Judged {
    First first;
    fit::Fitted fitted;
};

// Everything up to the shortlist.
struct Prepared {
    score::Faces faces{};
    std::optional<fit::Envelope> envelope{};
    std::vector<candidates::FlatFace> flat{};
    Vec3 present{};
    Cone cone{};
    std::vector<Judged> judged{};
    std::vector<std::size_t> shortlist{};  // indices into `judged`
};

// The present direction's orthonormal basis, turned by each tilt about each axis.
std::vector<Vec3> tilts(Vec3 p) {
    const float x = p.x;
    const float y = p.y;
    const float z = p.z;
    const float s = std::copysign(1.0F, z);
    const float a = -1.0F / (s + z);
    const float b = x * y * a;
    const Vec3 t1{1.0F + s * (x * x) * a, s * b, -s * x};
    const Vec3 t2{b, s + (y * y) * a, -y};
    std::vector<Vec3> out;
    out.reserve(TILT_DEG.size() * TILT_AXES);
    for (const float deg : TILT_DEG) {
        const float alpha = deg * DEGREE;
        for (std::size_t k = 0; k < TILT_AXES; ++k) {
            const float phi = static_cast<float>(k) * (2.0F * PI_F) / static_cast<float>(TILT_AXES);
            const Vec3 axis = t1 * std::cos(phi) + t2 * std::sin(phi);
            out.push_back(turn::apply(turn::about(axis, alpha), p));
        }
    }
    return out;
}

// Steps 1 to 8: faces, present direction, hints, envelope, broad directions, the first
// pass and the shortlist.
std::expected<Prepared, PlateError> prepare(const OrientPart& part, const OrientOptions& options,
                                            StageSeconds* seconds) {
    Clock::time_point mark = Clock::now();
    if (!part.mesh) return std::unexpected(PlateError::NothingToOrient{});
    std::optional<score::Faces> faces = score::Faces::build(part.mesh,
                                                           score::FaceSettings{
                                                               .goal = options.goal,
                                                               .overhang_deg = options.overhang_deg,
                                                               .tip_radius_mm = options.tip_radius_mm,
                                                               .lift_mm = options.lift_mm,
                                                               .held = options.held,
                                                           });
    if (!faces) return std::unexpected(PlateError::NothingToOrient{});
    Prepared p{.faces = std::move(*faces)};
    p.flat = candidates::flat_faces(*part.mesh);
    if (seconds != nullptr) seconds->faces = lap(mark);

    p.present = turn::normalisable(options.present) ? turn::normalised(options.present) : Vec3{0.0F, 0.0F, -1.0F};
    p.cone = cone_of(options, p.present);

    // Hints: vents, then tilts.
    std::vector<Vec3> hints;
    std::size_t vents_seen = 0;
    for (const Vec3& v : part.vents) {
        if (vents_seen == VENTS_LOOKED_AT) break;
        if (!turn::normalisable(v)) continue;
        ++vents_seen;
        const Vec3 d = turn::normalised(v);
        if (p.cone.inside(d)) hints.push_back(d);
    }
    for (const Vec3& d : tilts(p.present)) {
        if (p.cone.inside(d)) hints.push_back(d);
    }
    if (seconds != nullptr) seconds->first_pass += lap(mark);

    if (options.fit_on) p.envelope = fit::Envelope::build(*part.mesh, options.plate_mm);
    if (seconds != nullptr) seconds->envelope = lap(mark);

    // Broad directions: the largest flat faces, then the sphere; the first comer wins.
    std::vector<Vec3> broad;
    const auto offer = [&broad](Vec3 d) {
        for (const Vec3& b : broad) {
            if (!(dot(b, d) <= BROAD_DOT)) return;
        }
        broad.push_back(d);
    };
    for (std::size_t i = 0; i < p.flat.size() && i < BROAD_FLAT_FACES; ++i) offer(p.flat[i].normal);
    for (std::size_t i = 0; i < options.sphere_count; ++i) offer(fit::fibonacci(i, options.sphere_count));

    std::vector<Vec3> list;
    list.reserve(1 + broad.size() + hints.size());
    list.push_back(p.present);
    for (const Vec3& d : broad) {
        if (p.cone.inside(d)) list.push_back(d);
    }
    list.insert(list.end(), hints.begin(), hints.end());

    // The first pass: every direction judged from the faces; each item writes its own
    // slot, so the order is the list's.
    const float lift = options.held ? options.lift_mm : 0.0F;
    p.judged.resize(list.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, list.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              const Vec3 d = list[i];
                              Judged& j = p.judged[i];
                              j.first.score = p.faces.score_held(d, options.held);
                              j.first.direction = d;
                              j.fitted = fit::turn_to_fit(p.envelope, d, lift);
                              j.first.misfit = !j.fitted.fits;
                          }
                      });

    // The shortlist: per key, the first `quota` of the fitting-first order.
    const auto pick = [&p](std::size_t quota, auto key) {
        std::vector<std::size_t> idx(p.judged.size());
        std::iota(idx.begin(), idx.end(), std::size_t{0});
        std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) {
            const First& fa = p.judged[a].first;
            const First& fb = p.judged[b].first;
            if (fa.misfit != fb.misfit) return !fa.misfit;
            return order::less(key(fa.score), key(fb.score));
        });
        for (std::size_t n = 0; n < quota && n < idx.size(); ++n) {
            const Vec3 d = p.judged[idx[n]].first.direction;
            const bool listed = std::any_of(p.shortlist.begin(), p.shortlist.end(),
                                            [&](std::size_t s) { return p.judged[s].first.direction == d; });
            if (!listed) p.shortlist.push_back(idx[n]);
        }
    };
    pick(std::max<std::uint64_t>(options.shortlist_by_score, 1), [](const score::Score& s) { return s.score; });
    pick(KEY_QUOTA, [](const score::Score& s) { return s.overhang; });
    pick(KEY_QUOTA, [](const score::Score& s) { return s.silhouette; });
    pick(KEY_QUOTA, [](const score::Score& s) { return s.height + s.lift; });
    if (seconds != nullptr) seconds->first_pass += lap(mark);
    return p;
}

// A candidate from its face score, its plate fit and its cut.
Candidate measured(const score::Faces& faces, score::Score s, const cut::Measures& m, fit::Fitted fitted, Vec3 d,
                   bool seated) {
    s.peak_area = m.peak_area;
    s.peak_pull = m.peak_pull;
    s.cup_area = m.cup_area;
    s.score = faces.weighted(s, select::pull_area(m.peak_pull), faces.weights());
    return Candidate{.measures = s, .fits = fitted.fits, .turn = fitted.turn, .direction = d, .seated = seated};
}

// Steps 9 and 10: the shortlist cut as it stands, then, for a held model that may
// lie on a face, the present direction and the largest flat faces cut seated.
std::expected<std::vector<Candidate>, PlateError> measure(const OrientPart& part, const OrientOptions& options,
                                                          const Prepared& p) {
    const bool seated = !options.held;
    auto cut_shortlist = core_base::pool::first_error(
        p.shortlist.size(), [&](std::size_t i) -> std::expected<Candidate, PlateError> {
            const Judged& j = p.judged[p.shortlist[i]];
            const Vec3 d = j.first.direction;
            auto m = cut::cut(part, d, options.cut_heights, seated, options.cup_min_mm2);
            if (!m) return std::unexpected(std::move(m).error());
            return measured(p.faces, j.first.score, *m, j.fitted, d, seated);
        });
    if (!cut_shortlist) return std::unexpected(std::move(cut_shortlist).error());
    std::vector<Candidate> out = std::move(*cut_shortlist);
    if (!(options.held && options.try_seated)) return out;

    std::vector<Vec3> faces_down{p.present};
    for (std::size_t i = 0; i < p.flat.size() && i < SEATED_FLAT_FACES; ++i) {
        const Vec3 n = p.flat[i].normal;
        if (n == p.present || !p.cone.inside(n)) continue;
        faces_down.push_back(n);
    }
    const float c0 = p.faces.c0();
    const float c1 = p.faces.c1();
    const float r2 = p.faces.r_squared();
    auto cut_seated = core_base::pool::first_error(
        faces_down.size(), [&](std::size_t i) -> std::expected<std::optional<Candidate>, PlateError> {
            const Vec3 d = faces_down[i];
            const score::Score s = p.faces.score_held(d, false);
            const float a = 3.0F * static_cast<float>(s.low_points) * r2;
            const float k = (s.overhang + a) / c0 + s.overhang_moment / (2.0F * c0 * c1);
            const bool worth = s.contact_area > 0.0F &&
                               (k <= SEATED_OVERHANG || d == p.present ||
                                s.contact_area >= SEATED_CONTACT_SHARE * s.silhouette);
            if (!worth) return std::optional<Candidate>{};
            auto m = cut::cut(part, d, options.cut_heights, true, options.cup_min_mm2);
            if (!m) return std::unexpected(std::move(m).error());
            return measured(p.faces, s, *m, fit::turn_to_fit(p.envelope, d, 0.0F), d, true);
        });
    if (!cut_seated) return std::unexpected(std::move(cut_seated).error());
    for (std::optional<Candidate>& c : *cut_seated) {
        if (c) out.push_back(std::move(*c));
    }
    return out;
}

// Step 11: the final order of the candidates.
std::vector<std::size_t> final_order(const Prepared& p, const OrientOptions& options,
                                     std::span<const Candidate> measured_candidates,
                                     std::span<const policy::Reading> rows) {
    const std::optional<policy::Ranking> ranking = policy::Ranking::of(rows, options.goal, policy::PLATE_STEPS);
    if (!ranking) return {};
    if (options.goal) return ranking->order;

    // Balanced: its own best, then the best of each single goal, then the rest.
    std::vector<std::size_t> winners;
    if (!ranking->order.empty()) winners.push_back(ranking->order.front());
    for (const policy::OrientGoal goal :
         {policy::OrientGoal::LeastSupport, policy::OrientGoal::LightestPull, policy::OrientGoal::FewestLayers}) {
        const std::vector<policy::Reading> goal_rows =
            select::readings(p.faces, options, goal, measured_candidates, p.present);
        const std::optional<policy::Ranking> best = policy::Ranking::of(goal_rows, goal, policy::PLATE_STEPS);
        if (!best || best->order.empty()) continue;
        const std::size_t first = best->order.front();
        if (std::find(winners.begin(), winners.end(), first) == winners.end()) winners.push_back(first);
    }
    std::vector<std::size_t> out = winners;
    for (const std::size_t i : ranking->order) {
        if (std::find(winners.begin(), winners.end(), i) == winners.end()) out.push_back(i);
    }
    return out;
}

}  // namespace

std::expected<FirstPass, PlateError> first_pass(const OrientPart& part, const OrientOptions& options) {
    auto p = prepare(part, options, nullptr);
    if (!p) return std::unexpected(std::move(p).error());
    FirstPass out;
    out.firsts.reserve(p->judged.size());
    for (const Judged& j : p->judged) out.firsts.push_back(j.first);
    for (const std::size_t i : p->shortlist) out.shortlist.push_back(p->judged[i].first.direction);
    return out;
}

std::expected<std::vector<Oriented>, PlateError> finalists(const OrientPart& part, const OrientOptions& options,
                                                           std::size_t limit, StageSeconds* seconds) {
    if (seconds != nullptr) *seconds = StageSeconds{};
    auto p = prepare(part, options, seconds);
    if (!p) return std::unexpected(std::move(p).error());

    Clock::time_point mark = Clock::now();
    auto measured_candidates = measure(part, options, *p);
    if (seconds != nullptr) seconds->cuts = lap(mark);
    if (!measured_candidates) return std::unexpected(std::move(measured_candidates).error());
    const std::vector<Candidate>& cands = *measured_candidates;

    const std::vector<policy::Reading> rows = select::readings(p->faces, options, options.goal, cands, p->present);
    const std::vector<std::size_t> order = final_order(*p, options, cands, rows);
    const std::vector<policy::Ruling> rulings = policy::rulings(rows, options.goal, policy::PLATE_STEPS);
    const std::vector<std::size_t> kept = select::thin(cands, order, options.goal, p->present);

    const std::size_t wanted = std::max<std::size_t>(limit, 1);
    const auto considered = static_cast<std::uint64_t>(p->judged.size());
    std::vector<Oriented> out;
    for (std::size_t n = 0; n < kept.size() && n < wanted; ++n) {
        const Candidate& c = cands[kept[n]];
        Quat rotation{};
        if (turn::normalisable(c.direction)) {
            rotation = turn::down_turn(c.direction);
            if (c.fits) rotation = turn::then(rotation, turn::about(Vec3{0.0F, 0.0F, 1.0F}, c.turn));
        }
        out.push_back(Oriented{
            .rotation = rotation,
            .measures = c.measures,
            .considered = considered,
            .seated = c.seated,
            .misfit = !c.fits,
            .ruling = kept[n] < rulings.size() ? rulings[kept[n]] : policy::Ruling::Chosen,
        });
    }
    if (seconds != nullptr) seconds->ranking = lap(mark);
    return out;
}

}  // namespace core_plate::orient
