#pragma once
// The eight directions 45 degrees apart, counter-clockwise from +x, as exact (cos, sin)
// pairs: the pad offsets, the steps aside and the clearance test's surface lines all
// walk them in this order. Exact values keep the 0-degree step free of rounding in y.

#include <array>

namespace core_supports::compass {

inline constexpr float DIAGONAL = 0.70710677F;  // cos 45 degrees in f32

inline constexpr std::array<std::array<float, 2>, 8> EIGHT{{{1.0F, 0.0F},
                                                            {DIAGONAL, DIAGONAL},
                                                            {0.0F, 1.0F},
                                                            {-DIAGONAL, DIAGONAL},
                                                            {-1.0F, 0.0F},
                                                            {-DIAGONAL, -DIAGONAL},
                                                            {0.0F, -1.0F},
                                                            {DIAGONAL, -DIAGONAL}}};

}  // namespace core_supports::compass
