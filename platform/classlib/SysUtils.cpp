/*
 * Compares, recases, trims and parses text byte by byte without the locale, so only ASCII letters
 * change case. StrToInt and StrToIntDef both rely on parseInt and differ only on failure: one
 * throws, the other returns the default.
 */
#include "platform/classlib/SysUtils.h"

#include <cctype>
#include <charconv>

bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

std::string UpperCase(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

std::string LowerCase(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return r;
}

std::string Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being
    // trimmed.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return std::string(s.substr(b, e - b));
}

// Leaves out unset when it returns false.
static bool parseInt(std::string_view text, int32_t& out)
{
    std::string t = Trim(text);
    std::string_view s(t);
    bool neg = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (!s.empty() && s[0] == '$') {
        base = 16;
        s.remove_prefix(1);
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty())
        return false;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Leftover characters are an error: "12a" doesn't give 12.
    if (ec != std::errc() || p != s.data() + s.size())
        return false;
    if (neg)
        v = -v;
    // Hexadecimal may spell out all 32 bits: "$FFFFFFFF" becomes -1, while decimal 4294967295 is
    // out of range.
    if (base == 16 && v > INT32_MAX && v <= int64_t(UINT32_MAX))
        v = int32_t(uint32_t(v));
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

int32_t StrToInt(std::string_view s)
{
    int32_t v;
    if (!parseInt(s, v))
        throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
    return v;
}

int32_t StrToIntDef(std::string_view s, int32_t def)
{
    int32_t v;
    return parseInt(s, v) ? v : def;
}

std::string IntToStr(int64_t v) { return std::to_string(v); }
