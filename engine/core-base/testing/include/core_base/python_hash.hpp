#pragma once
// Python 3's own hash of byte strings: under PYTHONHASHSEED=0 it is SipHash-1-3 with
// the zero key, shown as a signed 64-bit number, an independent implementation to test
// ours against. (Python shows a hash of -1 as -2, and the empty string as 0.)

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core_base/testing.hpp"

namespace core_base::testing {

struct PythonHashes {
    // One per text, in order; empty when `skip` or `error` is set.
    std::vector<std::int64_t> values;
    // Why there are none although nothing failed: no /usr/bin/python3, or one that
    // hashes bytes with another algorithm.
    std::string skip;
    // What went wrong running it.
    std::string error;
};

inline std::string hex_of(std::string_view s) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * s.size());
    for (const char ch : s) {
        const auto b = static_cast<unsigned char>(ch);
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// hash(t) of every text, or hash(le64(len(t)) + t) with `length_prefixed`. The texts go
// to python through a file, so they may be of any size and hold any byte.
inline PythonHashes python_hashes(const std::vector<std::string>& texts, bool length_prefixed) {
    PythonHashes out;
    const char* python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) {
        out.skip = std::string("no ") + python;
        return out;
    }
    const TempDir dir;
    const std::filesystem::path file = dir / "texts.hex";
    {
        FILE* f = std::fopen(file.c_str(), "w");
        if (f == nullptr) {
            out.error = "cannot write " + file.string();
            return out;
        }
        // A dash stands for the empty text, so that every line has a word.
        for (const std::string& t : texts) std::fprintf(f, "-%s\n", hex_of(t).c_str());
        std::fclose(f);
    }
    const std::string of = length_prefixed ? "struct.pack(\"<Q\", len(t)) + t" : "t";
    const std::string cmd = std::string("PYTHONHASHSEED=0 ") + python +
                            " -c 'import struct, sys; print(sys.hash_info.algorithm); "
                            "[print(hash(" + of + ")) for t in (bytes.fromhex(w[1:]) for w in "
                            "open(sys.argv[1]).read().split())]' '" + file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        out.error = "cannot run " + std::string(python);
        return out;
    }
    std::vector<std::string> lines;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) {
        std::string line = buf;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines.push_back(line);
    }
    if (pclose(p) != 0 || lines.size() != texts.size() + 1) {
        out.error = "python printed " + std::to_string(lines.size()) + " lines for " + std::to_string(texts.size()) +
                    " texts";
        return out;
    }
    if (lines[0] != "siphash13") {
        out.skip = "python hashes bytes with " + lines[0];
        return out;
    }
    for (std::size_t i = 1; i < lines.size(); ++i) out.values.push_back(std::stoll(lines[i]));
    return out;
}

}  // namespace core_base::testing
