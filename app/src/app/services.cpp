// The real services table and the real machine.

#include "quorvel_app/app/services.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "core_engine/project.hpp"
#include "printer_profiles/catalogue.hpp"

namespace quorvel_app::app {

Environment Environment::system() {
    Environment e;
    e.parallelism = std::max(1U, std::thread::hardware_concurrency());
    std::error_code ec;
    e.temp_root = std::filesystem::temp_directory_path(ec);
    if (ec || e.temp_root.empty()) e.temp_root = "/tmp";
    e.profile_dir = printer_profiles::catalogue::user_dir();
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) e.executable = std::move(exe);
    e.dialogs = std::make_shared<platform::dialogs::ZenityDialogs>();
    return e;
}

Services Services::real() { return Services{}; }

std::uint64_t Services::empty_project_digest() {
    return core_engine::project::digest(core_engine::project::Manifest{});
}

}  // namespace quorvel_app::app
