// The recent files list: noting, forgetting and the display name of an entry.

#include "quorvel_app/recent.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core_base/text.hpp"
#include "quorvel_app/files.hpp"

namespace quorvel_app::recent {

namespace {

// Walks the components of a path the way entries are compared: a leading separator is
// the root; empty parts (repeated or trailing separators) are skipped; "." counts only
// as the very first component of a relative path; ".." is kept as it is.
class Components {
public:
    explicit Components(std::string_view path) : path_(path) {
        if (path_.starts_with('/')) {
            root_ = true;
        } else if (path_ == "." || path_.starts_with("./")) {
            leading_dot_ = true;
            at_ = 1;
        }
    }

    // The next component ("/" for the root), or none at the end.
    std::optional<std::string_view> next() {
        if (root_) {
            root_ = false;
            return std::string_view("/");
        }
        if (leading_dot_) {
            leading_dot_ = false;
            return std::string_view(".");
        }
        while (at_ < path_.size()) {
            std::size_t end = path_.find('/', at_);
            if (end == std::string_view::npos) end = path_.size();
            const std::string_view part = path_.substr(at_, end - at_);
            at_ = end + 1;
            if (!part.empty() && part != ".") return part;
        }
        return std::nullopt;
    }

private:
    std::string_view path_;
    std::size_t at_ = 0;
    bool root_ = false;
    bool leading_dot_ = false;
};

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    Components left(a.native());
    Components right(b.native());
    for (;;) {
        const auto l = left.next();
        const auto r = right.next();
        if (l != r) return false;
        if (!l) return true;
    }
}

std::string RecentFile::name() const {
    const std::string& whole = path.native();
    const auto last = files::last_component(whole);
    return core_base::text::lossy_utf8(last ? *last : std::string_view(whole));
}

void Recent::forget(const std::filesystem::path& path) {
    std::erase_if(files, [&](const RecentFile& file) { return same_path(file.path, path); });
}

void Recent::note(const std::filesystem::path& path, std::uint64_t opened_at_s) {
    forget(path);
    files.insert(files.begin(), RecentFile{.path = path, .opened_at_s = opened_at_s});
    if (files.size() > MOST) files.resize(MOST);
}

}  // namespace quorvel_app::recent
