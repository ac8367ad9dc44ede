#pragma once
// The problem report form, kept for the program's run and never saved.

#include <string>

namespace quorvel_app::report {

struct ReportForm {
    // What happened, and what the user expected.
    std::string what;
    // How to reproduce it.
    std::string steps;
    // The sheet is shown.
    bool open = false;
    bool with_profiles = true;
    bool with_tools = true;
    bool with_plate = true;
};

}  // namespace quorvel_app::report
