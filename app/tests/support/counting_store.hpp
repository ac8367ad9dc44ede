/*
 * Passes every store call on to a directory store under the given root, so profiles really reach
 * the disk, and counts the writes of one chosen kind on the way. A test hands it to the code under
 * test as a ProfileStore and then looks at `writes`.
 */
#pragma once
// A profile folder store that counts the files of one kind it is asked to write (failed
// writes included), for the forms' "no write when nothing changed" checks.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "printer_profiles/error.hpp"
#include "printer_profiles/store.hpp"

namespace quorvel_app::testing {

class CountingStore final : public printer_profiles::store::ProfileStore {
public:
    CountingStore(std::filesystem::path root, printer_profiles::store::Kind counted)
        : inner_(std::move(root)), counted_(counted) {}
    [[nodiscard]] std::filesystem::path path_of(printer_profiles::store::Kind kind,
                                                std::string_view id) const override {
        return inner_.path_of(kind, id);
    }
    [[nodiscard]] std::expected<std::vector<printer_profiles::store::StoredFile>, printer_profiles::error::ProfileError>
    read_all(printer_profiles::store::Kind kind) const override {
        return inner_.read_all(kind);
    }
    [[nodiscard]] std::expected<void, printer_profiles::error::ProfileError> write(printer_profiles::store::Kind kind,
                                                                                 std::string_view id,
                                                                                 std::string_view text) override {
        // The count goes up before the write runs, so its result plays no part. Writes of other
        // kinds, and removals, pass through uncounted.
        if (kind == counted_) ++writes;
        return inner_.write(kind, id, text);
    }
    [[nodiscard]] std::expected<void, printer_profiles::error::ProfileError> remove(printer_profiles::store::Kind kind,
                                                                                  std::string_view id) override {
        return inner_.remove(kind, id);
    }
    [[nodiscard]] std::string debug() const override { return inner_.debug(); }

    // Nothing in the class resets this, so a test compares it with an earlier value or sets it to
    // zero itself.
    int writes = 0;

private:
    printer_profiles::store::DirStore inner_;
    printer_profiles::store::Kind counted_;
};

}  // namespace quorvel_app::testing
