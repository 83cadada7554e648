// Fuzz target: apply_name_template.
//
// Input: the template, a NUL, the source name. The output buffer is the 15 bytes of
// dest_name, allocated at exactly that size so that a write past it is an
// AddressSanitizer report; a second call uses a smaller buffer (1 to 14 bytes, from
// the input's length) to test the bound itself.
#include <cstring>

#include "common/common.h"
#include "fuzz_support.h"
#include "move/move.h"

namespace {

void map_into(std::size_t out_size, const std::string& templ, const std::string& source) {
    char* out = new char[out_size];
    std::memset(out, 0x55, out_size);
    bool fits = tavi::apply_name_template(out, out_size, templ.c_str(), source.c_str());
    std::size_t length = strnlen(out, out_size);
    FUZZ_CHECK(length < out_size);  // NUL-terminated inside the buffer
    if (!fits) FUZZ_CHECK(length == 0);
    // Nothing of the template's or source's bytes beyond what they hold: every output
    // byte is a template byte, a source byte or the '.'.
    for (std::size_t i = 0; i < length; ++i) {
        FUZZ_CHECK(out[i] == '.' || templ.find(out[i]) != std::string::npos ||
                   source.find(out[i]) != std::string::npos);
    }
    delete[] out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts = tavi_fuzz::split_at_nuls(data, size, 2);
    const std::string templ = parts[0];
    const std::string source = tavi_fuzz::as_c_text(parts.size() > 1 ? parts[1] : "");
    map_into(tavi::kNameSize, templ, source);
    map_into(1 + size % (tavi::kNameSize - 1), templ, source);
    return 0;
}
