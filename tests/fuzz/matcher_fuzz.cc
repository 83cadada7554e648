// Fuzz target: match_name.
//
// Input: the pattern, a NUL, the name. As the program calls it, the pattern is at
// most 99 bytes (a path text) and the name at most 13 (an 8.3 name and the "." put
// after a name without extension); longer texts are cut to those sizes.
#include "common/common.h"
#include "fuzz_support.h"
#include "select/select.h"

namespace {
constexpr std::size_t kPatternMax = 99;
constexpr std::size_t kNameMax = 13;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = tavi_fuzz::split_at_nuls(data, size, 2);
    std::string pattern = parts[0].substr(0, kPatternMax);
    std::string name = tavi_fuzz::as_c_text(parts.size() > 1 ? parts[1] : "").substr(0, kNameMax);
    // Exact-size copies, so that a read past either end is an AddressSanitizer report.
    std::vector<char> p(pattern.begin(), pattern.end());
    p.push_back('\0');
    std::vector<char> n(name.begin(), name.end());
    n.push_back('\0');
    bool matched = tavi::match_name(p.data(), n.data());
    // The checks below judge single-byte texts only (a lead byte takes the next byte,
    // even a '.', into its character).
    auto ascii = [](const std::string& t) {
        for (char c : t) {
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        }
        return true;
    };
    if (!ascii(pattern) || !ascii(name)) return 0;
    // "*.*" takes every name with one dot or none.
    if (name.find('.') == name.rfind('.')) {
        std::string with_dot = name.find('.') == std::string::npos ? name + "." : name;
        FUZZ_CHECK(tavi::match_name("*.*", with_dot.c_str()));
    }
    // A pattern without '*', '?' and '[' is a name compared ignoring ASCII case.
    if (pattern.find_first_of("*?[") == std::string::npos) {
        // The "." put after a name without extension may stay unmatched.
        FUZZ_CHECK(matched == (tavi::equal_ignoring_case(pattern, name) ||
                               tavi::equal_ignoring_case(pattern + ".", name)));
    }
    return 0;
}
