// The user.DOSATTRIB value in its text form and in Samba's record of every version:
// what is read from it, what a change leaves in it, and the short and malformed
// values that must read as foreign (and so are never rewritten).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared.h"

namespace tavi {
namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes* b, std::uint32_t v) {
    for (int i = 0; i < 2; ++i)
        b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put32(Bytes* b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put64(Bytes* b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b->push_back(static_cast<unsigned char>(v >> (8 * i)));
}

constexpr std::uint64_t kCreated = 0x01D690D60B522A68ULL;
constexpr std::uint64_t kOther = 0x0102030405060708ULL;

// A record as Samba lays it out: text, NUL, even offset, version twice, a multiple
// of four, then the body. flags is the first field where the version has one.
Bytes record(const std::string& text, unsigned version, std::uint32_t flags, std::uint32_t attrib) {
    Bytes b(text.begin(), text.end());
    b.push_back(0);
    if (b.size() % 2) b.push_back(0);
    put16(&b, version);
    put16(&b, version);
    while (b.size() % 4)
        b.push_back(0);
    switch (version) {
        case 1:  // attrib, EA size, size, allocation, creation, change
            put32(&b, attrib);
            put32(&b, 7);
            put64(&b, kOther);
            put64(&b, kOther);
            put64(&b, kCreated);
            put64(&b, kOther);
            break;
        case 2:  // flags, attrib, EA size, size, allocation, creation, change, write, name
            put32(&b, flags);
            put32(&b, attrib);
            put32(&b, 7);
            for (int i = 0; i < 2; ++i)
                put64(&b, kOther);
            put64(&b, kCreated);
            for (int i = 0; i < 2; ++i)
                put64(&b, kOther);
            for (char c : std::string("name"))
                b.push_back(static_cast<unsigned char>(c));
            b.push_back(0);
            break;
        case 3:  // valid flags, attrib, EA size, size, allocation, creation, change
            put32(&b, flags);
            put32(&b, attrib);
            put32(&b, 7);
            for (int i = 0; i < 2; ++i)
                put64(&b, kOther);
            put64(&b, kCreated);
            put64(&b, kOther);
            break;
        case 4:  // valid flags, attrib, a time, creation
            put32(&b, flags);
            put32(&b, attrib);
            put64(&b, kOther);
            put64(&b, kCreated);
            break;
        default:  // 5: valid flags, attrib, creation
            put32(&b, flags);
            put32(&b, attrib);
            put64(&b, kCreated);
            break;
    }
    return b;
}

DosAttribForm parse(const Bytes& b, unsigned* word, DosAttribRecord* rec) {
    return parse_dosattrib(b.data(), b.size(), word, rec);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(DosAttribValue, TheTextFormIsReadWithOrWithoutItsNul) {
    struct Case {
        Bytes value;
        DosAttribForm form;
        unsigned word;
    };
    const Case cases[] = {
        {text("0x22"), DosAttribForm::kText, 0x22},
        {text(std::string("0x22\0", 5)), DosAttribForm::kText, 0x22},
        {text("0x0"), DosAttribForm::kText, 0},
        {text("0xFFFFFFFF"), DosAttribForm::kText, 0xFFFFFFFFu},
        {text("0x"), DosAttribForm::kForeign, 0},
        {text("0X22"), DosAttribForm::kForeign, 0},
        {text("22"), DosAttribForm::kForeign, 0},
        {text("0x2g"), DosAttribForm::kForeign, 0},
        {text("0x123456789"), DosAttribForm::kForeign, 0},
        {Bytes{}, DosAttribForm::kForeign, 0},
    };
    for (const Case& c : cases) {
        unsigned word = 0;
        DosAttribRecord rec;
        std::string shown(c.value.begin(), c.value.end());
        EXPECT_EQ(parse(c.value, &word, &rec), c.form) << shown;
        if (c.form == DosAttribForm::kText) {
            EXPECT_EQ(word, c.word) << shown;
        }
    }
}

// Every version, after texts of every length modulo four (each shifts the padding).
TEST(DosAttribValue, EveryVersionIsReadAfterATextOfAnyLength) {
    for (unsigned version = 1; version <= 5; ++version) {
        for (const char* t : {"", "0", "0x", "0x2", "0x26"}) {
            Bytes b = record(t, version, 0x11, 0x26);
            unsigned word = 0;
            DosAttribRecord rec;
            ASSERT_EQ(parse(b, &word, &rec), DosAttribForm::kRecord) << version << " '" << t << "'";
            EXPECT_EQ(word, 0x26u);
            EXPECT_EQ(rec.version, version);
            EXPECT_EQ(rec.flags_at >= 0, version >= 3) << version;
        }
    }
}

// Samba reports the attribute field whether or not its validity flag is set.
TEST(DosAttribValue, TheAttributeFieldIsReadWithoutItsFlag) {
    for (unsigned version = 3; version <= 5; ++version) {
        unsigned word = 0;
        DosAttribRecord rec;
        ASSERT_EQ(parse(record("", version, 0x10, 0x06), &word, &rec), DosAttribForm::kRecord);
        EXPECT_EQ(word, 0x06u) << version;
    }
}

TEST(DosAttribValue, EveryShorterRecordIsForeign) {
    for (unsigned version = 1; version <= 5; ++version) {
        for (const char* t : {"", "0x26"}) {
            Bytes whole = record(t, version, 0x11, 0x26);
            for (std::size_t n = 0; n < whole.size(); ++n) {
                Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
                unsigned word = 0;
                DosAttribRecord rec;
                DosAttribForm form = parse(cut, &word, &rec);
                // "0x2", "0x26" and "0x26" with its NUL are the text form.
                if (std::string(t) == "0x26" && n >= 3 && n <= 5) {
                    EXPECT_EQ(form, DosAttribForm::kText);
                    continue;
                }
                EXPECT_EQ(form, DosAttribForm::kForeign) << version << " cut at " << n;
            }
        }
    }
}

TEST(DosAttribValue, MalformedRecordsAreForeign) {
    Bytes mismatched = record("", 5, 0x11, 0x22);
    mismatched[4] = 4;  // the second version number differs
    Bytes no_name_end = record("", 2, 0, 0x22);
    no_name_end.back() = 'x';
    Bytes no_text_end = text("0x22 and no end");
    std::vector<Bytes> cases = {mismatched, no_name_end, no_text_end};
    for (unsigned version : {0u, 6u, 0xFFFFu, 0x0500u}) {
        Bytes b = record("", 5, 0x11, 0x22);
        b[2] = b[4] = static_cast<unsigned char>(version);
        b[3] = b[5] = static_cast<unsigned char>(version >> 8);
        cases.push_back(b);
    }
    for (const Bytes& b : cases) {
        unsigned word = 0;
        DosAttribRecord rec;
        EXPECT_EQ(parse(b, &word, &rec), DosAttribForm::kForeign);
    }
}

// A change touches the attribute field and the flag that makes it valid, no other byte.
TEST(DosAttribValue, AChangeKeepsEveryOtherField) {
    struct Case {
        unsigned version;
        std::uint32_t flags;
        std::uint32_t old_attrib;
        unsigned word;
        std::uint32_t new_attrib;
        std::uint32_t new_flags;
    };
    const Case cases[] = {
        {1, 0, 0x26, 0x20, 0x20, 0},
        {2, 0x1, 0x27, 0x00, 0x00, 0x1},  // version 2's flags mean something else
        {3, 0x10, 0x26, 0x21, 0x21, 0x11},
        {4, 0x50, 0x820, 0x06, 0x806, 0x51},  // compressed stays
        {5, 0x11, 0x22, 0x20, 0x20, 0x11},
        {5, 0x11, 0x80, 0x02, 0x02, 0x11},  // "normal" goes once a bit is set
        {5, 0x11, 0x10, 0x12, 0x12, 0x11},  // a directory stays one
        {5, 0x11, 0x20, 0x00, 0x00, 0x11},
    };
    for (const Case& c : cases) {
        for (const char* t : {"", "0x7"}) {
            Bytes b = record(t, c.version, c.flags, c.old_attrib);
            unsigned word = 0;
            DosAttribRecord rec;
            ASSERT_EQ(parse(b, &word, &rec), DosAttribForm::kRecord);
            patch_dosattrib_record(b.data(), b.size(), rec, c.word);
            EXPECT_EQ(b, record(t, c.version, c.new_flags, c.new_attrib))
                << "version " << c.version << " text '" << t << "'";
        }
    }
}

TEST(DosAttribValue, AChangeIsReadBack) {
    Bytes b = record("", 5, 0x11, 0x22);
    unsigned word = 0;
    DosAttribRecord rec;
    ASSERT_EQ(parse(b, &word, &rec), DosAttribForm::kRecord);
    patch_dosattrib_record(b.data(), b.size(), rec, 0x27);
    ASSERT_EQ(parse(b, &word, &rec), DosAttribForm::kRecord);
    EXPECT_EQ(word, 0x27u);
}

}  // namespace
}  // namespace tavi
