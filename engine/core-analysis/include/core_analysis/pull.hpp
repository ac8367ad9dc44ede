#pragma once
// The pull model: how hard a freshly cured region holds on to the vat film when the
// plate lifts.
//
// A region of area A (mm²) whose polar second moment about its centroid is J (mm⁴)
// pulls with P(A, J) = A × (0.00195 + 0.0002847 × √(A³ / (8π² × J))) newtons: a
// constant adhesion per mm² plus a term that grows with how compact the region is
// (the film peels from the rim inwards, so a wide, round region holds longest). For
// a disc of radius R the root equals R / 2.

namespace core_analysis::pull {

// 8π², the constant under the root.
inline constexpr double EIGHT_PI_SQUARED = 78.95683520871486;

// P(A, J) in newtons: 0 when the area is not positive, A × 0.00195 when J is not
// positive.
[[nodiscard]] double of(double area_mm2, double polar_mm4);

// The pull of a disc of the given diameter.
[[nodiscard]] double of_disc(double diameter_mm);

// The diameter (mm) of the disc that pulls as hard as `pull` newtons, found by
// doubling an upper bound from 1 mm and 60 bisection steps; 0 for a pull ≤ 0.
[[nodiscard]] double equivalent_disc_mm(double pull);

}  // namespace core_analysis::pull
