// Fuzz target: the user.DOSATTRIB value, read as text or as Samba's record.
//
// Input: the value's bytes, copied to a buffer of exactly that size, so that a read
// past its end is an AddressSanitizer report. A record that parses is changed with
// every DOS bit set and read again: the change must stay inside the value, keep its
// form and version, and read back the bits it put in.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/shared.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<unsigned char> value(data, data + size);
    unsigned word = 0;
    tavi::DosAttribRecord rec;
    tavi::DosAttribForm form = tavi::parse_dosattrib(value.data(), value.size(), &word, &rec);
    if (form != tavi::DosAttribForm::kRecord) return 0;
    FUZZ_CHECK(rec.attrib_at >= 0 && static_cast<std::size_t>(rec.attrib_at) + 4 <= size);
    FUZZ_CHECK(rec.flags_at < 0 || static_cast<std::size_t>(rec.flags_at) + 4 <= size);
    FUZZ_CHECK(rec.version >= 1 && rec.version <= 5);
    const std::vector<unsigned char> before = value;
    tavi::patch_dosattrib_record(value.data(), value.size(), rec, 0x27);
    for (std::size_t i = 0; i < size; ++i) {
        bool in_field = i >= static_cast<std::size_t>(rec.attrib_at) &&
                        i < static_cast<std::size_t>(rec.attrib_at) + 4;
        bool in_flags = rec.flags_at >= 0 && i >= static_cast<std::size_t>(rec.flags_at) &&
                        i < static_cast<std::size_t>(rec.flags_at) + 4;
        FUZZ_CHECK(in_field || in_flags || value[i] == before[i]);
    }
    tavi::DosAttribRecord again;
    unsigned reread = 0;
    FUZZ_CHECK(tavi::parse_dosattrib(value.data(), value.size(), &reread, &again) ==
               tavi::DosAttribForm::kRecord);
    FUZZ_CHECK(again.version == rec.version && (reread & 0x27) == 0x27);
    return 0;
}
