#pragma once
// The relief tool's state; it holds no picture at first. The relief work adds its
// members.

namespace quorvel_app::relief {

struct ReliefTool {};

}  // namespace quorvel_app::relief
