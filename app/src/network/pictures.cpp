#include "quorvel_app/network.hpp"

namespace quorvel_app::network::errands {

std::optional<Pixels> decode(std::string_view /*bytes*/) { return std::nullopt; }

}  // namespace quorvel_app::network::errands
