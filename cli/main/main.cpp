#include <span>

#include "quorvel_cli/app.hpp"

int main(int argc, char** argv) {
    return quorvel_cli::app::run(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
}
