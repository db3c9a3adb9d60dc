#pragma once
// The tests behind the text predicates (contains, startswith, str= and the
// rest), shared by the nodes and by compiled expressions so both answer
// alike. Narrow tests read their texts up to the first NUL as the C string
// functions do; wide tests answer straight from a library text while its
// characters are ASCII and give kNotPlain at one that is not.

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

namespace textpredicates {

// One case mapping of the character-type locale, each byte as toupper (or
// tolower) gives it. With the C library's own table (the one those
// functions read), fetched once per test instead of a call per character.
class CaseTable {
public:
#if defined(__GLIBC__)
    static CaseTable upper() {
        return CaseTable(*__ctype_toupper_loc());
    }
    static CaseTable lower() {
        return CaseTable(*__ctype_tolower_loc());
    }
    unsigned char operator()(unsigned char c) const {
        return static_cast<unsigned char>(map_[c]);
    }
    // Tells the locale's tables apart: equal keys, equal answers. Null when
    // there is no telling.
    const void* key() const {
        return map_;
    }

private:
    explicit CaseTable(const int32_t* map) : map_(map) {}
    const int32_t* map_;
#else
    static CaseTable upper() {
        return CaseTable(std::toupper);
    }
    static CaseTable lower() {
        return CaseTable(std::tolower);
    }
    unsigned char operator()(unsigned char c) const {
        return static_cast<unsigned char>(map_(c));
    }
    const void* key() const {
        return nullptr;
    }

private:
    explicit CaseTable(int (*map)(int)) : map_(map) {}
    int (*map_)(int);
#endif
};

inline unsigned char byteAt(const std::string& text, size_t at) {
    return static_cast<unsigned char>(text[at]);
}

// strFindNoCase's answer, up to the first NUL as the C-string search reads.
inline bool containsCaseless(const std::string& text, const std::string& part) {
    const size_t length = std::strlen(text.c_str());
    const size_t wanted = std::strlen(part.c_str());
    if (wanted == 0) return true;
    if (wanted > length) return false;
    const CaseTable upper = CaseTable::upper();
    const unsigned char first = upper(byteAt(part, 0));
    for (size_t i = 0; i + wanted <= length; ++i) {
        if (upper(byteAt(text, i)) != first) continue;
        size_t k = 1;
        while (k < wanted && upper(byteAt(text, i + k)) == upper(byteAt(part, k)))
            ++k;
        if (k == wanted) return true;
    }
    return false;
}

constexpr int kNotPlain = -1;

inline bool isPlain(wchar_t c) {
    return static_cast<uint32_t>(c) < 0x80;
}

// The wide tests below take the part's bytes already mapped, part(k) being
// byte k through the test's table: a caller that tests one part against
// many texts maps it once.

// containsCaseless of a part wanted bytes long, mapped to upper case.
template <typename Part>
inline int wideContainsMapped(const wchar_t* text, size_t wanted, const Part& part,
                              CaseTable upper) {
    if (wanted == 0) return 1;
    const unsigned char first = part(0);
    for (size_t i = 0; text[i]; ++i) {
        if (!isPlain(text[i])) return kNotPlain;
        if (upper(static_cast<unsigned char>(text[i])) != first) continue;
        for (size_t k = 1;; ++k) {
            if (k == wanted) return 1;
            const wchar_t c = text[i + k];
            if (c == 0) return 0; // too little text left for any later place
            if (!isPlain(c)) return kNotPlain;
            if (upper(static_cast<unsigned char>(c)) != part(k)) break;
        }
    }
    return 0;
}

// strncasecmp over a prefix of length bytes mapped to lower case, the text
// at least as long.
template <typename Part>
inline int wideStartsWithMapped(const wchar_t* text, size_t length, const Part& prefix,
                                CaseTable lower) {
    for (size_t k = 0; k < length; ++k) {
        const wchar_t c = text[k];
        if (c == 0) return 0;
        if (!isPlain(c)) return kNotPlain;
        if (lower(static_cast<unsigned char>(c)) != prefix(k)) return 0;
    }
    return 1;
}

// strcasecmp == 0 with a text mapped to lower case up to and with its NUL.
template <typename Part>
inline int wideEqualMapped(const wchar_t* text, const Part& other, CaseTable lower) {
    for (size_t k = 0;; ++k) {
        const wchar_t c = text[k];
        if (!isPlain(c)) return kNotPlain;
        if (lower(static_cast<unsigned char>(c)) != other(k)) return 0;
        if (c == 0) return 1;
    }
}

// The part mapped through the table as the tests above read it.
inline auto mappedBytes(const std::string& part, CaseTable table) {
    return [&part, table](size_t k) { return table(byteAt(part, k)); };
}

inline int wideContainsCaseless(const wchar_t* text, const std::string& part) {
    const CaseTable upper = CaseTable::upper();
    return wideContainsMapped(text, std::strlen(part.c_str()), mappedBytes(part, upper), upper);
}

inline int wideStartsWith(const wchar_t* text, const std::string& prefix) {
    const CaseTable lower = CaseTable::lower();
    return wideStartsWithMapped(text, prefix.size(), mappedBytes(prefix, lower), lower);
}

inline int wideEqualCaseless(const wchar_t* text, const std::string& other) {
    const CaseTable lower = CaseTable::lower();
    return wideEqualMapped(text, mappedBytes(other, lower), lower);
}

inline int negated(int answer) {
    return answer == kNotPlain ? kNotPlain : !answer;
}

// The predicates by kind, the source words in brackets.
enum class TextTest : uint8_t {
    Contains,   // casecontains
    IContains,  // contains
    StartsWith, // startswith
    EndsWith,   // endswith
    Streq,      // str=
    Strne,      // str!=
};

inline bool narrowTest(TextTest test, const std::string& s, const std::string& p) {
    switch (test) {
    case TextTest::Contains:
        return std::strstr(s.c_str(), p.c_str()) != nullptr;
    case TextTest::IContains:
        return containsCaseless(s, p);
    case TextTest::StartsWith:
        return s.size() >= p.size() && strncasecmp(s.c_str(), p.c_str(), p.size()) == 0;
    case TextTest::EndsWith:
        return s.size() >= p.size() &&
               strcasecmp(s.c_str() + (s.size() - p.size()), p.c_str()) == 0;
    case TextTest::Streq:
        return strcasecmp(s.c_str(), p.c_str()) == 0;
    case TextTest::Strne:
        return strcasecmp(s.c_str(), p.c_str()) != 0;
    }
    return false;
}

// kNotPlain for the tests that have no wide form.
inline int wideTest(TextTest test, const wchar_t* name, const std::string& p) {
    switch (test) {
    case TextTest::IContains:
        return wideContainsCaseless(name, p);
    case TextTest::StartsWith:
        return wideStartsWith(name, p);
    case TextTest::Streq:
        return wideEqualCaseless(name, p);
    case TextTest::Strne:
        return negated(wideEqualCaseless(name, p));
    default:
        return kNotPlain;
    }
}

} // namespace textpredicates
