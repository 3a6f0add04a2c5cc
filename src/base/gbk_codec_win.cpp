// Code page 936 through the Windows conversion functions (the system's own table, with the euro
// sign at 0x80).

#include "base/gbk_codec.h"

#include <cstddef>

#include <windows.h>

namespace marovex::base {
namespace {

constexpr UINT kGbkCodePage = 936;
constexpr wchar_t kReplacement = 0xFFFD;

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Converts `bytes` of `code_page` to UTF-16; empty when any of them cannot be converted.
std::wstring try_widen(UINT code_page, DWORD flags, const char* bytes, std::size_t count) {
    const int n = static_cast<int>(count);
    const int wide = MultiByteToWideChar(code_page, flags, bytes, n, nullptr, 0);
    if (wide <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    if (MultiByteToWideChar(code_page, flags, bytes, n, out.data(), wide) != wide) {
        return {};
    }
    return out;
}

// Code page 936 to UTF-16, one character at a time, with U+FFFD for each byte where a sequence
// that is not GBK starts; the following byte is read afresh.
std::wstring widen_gbk_by_character(std::string_view gbk) {
    std::wstring out;
    out.reserve(gbk.size());
    std::size_t i = 0;
    while (i < gbk.size()) {
        const auto c = static_cast<unsigned char>(gbk[i]);
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        const bool lead = IsDBCSLeadByteEx(kGbkCodePage, c) != 0;
        const std::size_t length = lead ? 2 : 1;
        if (lead && i + 1 >= gbk.size()) {
            out.push_back(kReplacement); // a lead byte cut off at the end
            break;
        }
        const std::wstring one = try_widen(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data() + i, length);
        if (one.empty()) {
            out.push_back(kReplacement);
            ++i;
        } else {
            out += one;
            i += length;
        }
    }
    return out;
}

// Code page 936 has no character beyond U+FFFF: each surrogate pair becomes one '?' here, where
// WideCharToMultiByte would give one '?' for each half.
std::wstring with_surrogate_pairs_replaced(const std::wstring& wide) {
    std::wstring out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const wchar_t c = wide[i];
        if (c < 0xD800 || c > 0xDFFF) {
            out.push_back(c);
            continue;
        }
        out.push_back(L'?');
        if (c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            ++i;
        }
    }
    return out;
}

std::string narrow(UINT code_page, const std::wstring& wide, const char* default_char) {
    if (wide.empty()) {
        return {};
    }
    const int n = static_cast<int>(wide.size());
    // Best-fit mappings (a similar-looking character) are refused: a character that the code page
    // lacks becomes the default character.
    const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int bytes = WideCharToMultiByte(code_page, flags, wide.data(), n, nullptr, 0, default_char, nullptr);
    if (bytes <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), n, out.data(), bytes, default_char, nullptr);
    return out;
}

} // namespace

std::string gbk_from_utf8(std::string_view utf8) {
    if (is_ascii(utf8)) {
        return std::string(utf8);
    }
    // Bytes that are not UTF-8 become U+FFFD here, and so '?' in code page 936.
    const std::wstring wide = try_widen(CP_UTF8, 0, utf8.data(), utf8.size());
    return narrow(kGbkCodePage, with_surrogate_pairs_replaced(wide), "?");
}

std::string utf8_from_gbk(std::string_view gbk) {
    if (is_ascii(gbk)) {
        return std::string(gbk);
    }
    std::wstring wide = try_widen(kGbkCodePage, MB_ERR_INVALID_CHARS, gbk.data(), gbk.size());
    if (wide.empty()) {
        wide = widen_gbk_by_character(gbk);
    }
    return narrow(CP_UTF8, wide, nullptr);
}

} // namespace marovex::base
