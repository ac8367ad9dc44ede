/*
 * Passes the process arguments and the command table to the program's entry and returns its
 * status.
 */
#include <cstddef>
#include <span>

#include "quorvel_cli/commands.hpp"
#include "quorvel_cli/program.hpp"

int main(int argc, char** argv) {
    return quorvel_cli::program::main(std::span<const char* const>(argv, static_cast<std::size_t>(argc)),
                                      quorvel_cli::commands::Table::program());
}
