// Code page 936 through iconv. glibc's (and GNU libiconv's) "CP936" is the Windows table, with the
// euro sign at 0x80; its "GB18030" is a different code and is not used.

#include "base/gbk_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <iconv.h>

namespace marovex::base {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD"; // U+FFFD

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Length of the UTF-8 sequence that `lead` starts, or 1 for a byte that starts none.
std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 1;
}

// One conversion descriptor per direction and thread, opened at the first use on that thread:
// iconv_open is far too slow for every log datagram, and a descriptor must not be shared
// between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts `in` whole. `on_bad_input` is called for a sequence that cannot be converted (or is
    // cut off at the end) and returns how many input bytes to skip; it appends its own
    // replacement to the output. `out_per_in` bounds the output bytes per input byte.
    template <typename OnBadInput>
    std::string convert(std::string_view in, std::size_t out_per_in, OnBadInput on_bad_input) {
        // A fresh state for every call: nothing of an earlier text carries over.
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);

        std::string out(in.size() * out_per_in + 4, '\0');
        std::size_t used = 0;
        // iconv's POSIX prototype takes a non-const input pointer; it does not write through it.
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        while (src_left > 0) {
            char* dst = out.data() + used;
            std::size_t dst_left = out.size() - used;
            const std::size_t rc = iconv(m_cd, &src, &src_left, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ (a sequence that is not valid or has no mapping) or EINVAL (a sequence cut
            // off at the end): replace it and go on after it.
            out.resize(used);
            const std::size_t skip = std::min(src_left, on_bad_input(out, *src));
            src += skip;
            src_left -= skip;
            used = out.size();
            out.resize(used + src_left * out_per_in + 4);
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t m_cd;
};

// Code page 936 holds no character beyond U+FFFF, and glibc's iconv drops some of them without a
// word (the tag characters U+E0000..U+E007F) instead of reporting them. Each well-formed four-byte
// sequence is made a '?' here, as the Windows conversion gives, so that no character is lost
// without a trace.
std::string with_supplementary_characters_replaced(std::string_view utf8) {
    const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (utf8_sequence_length(lead) == 4 && i + 3 < utf8.size() && continuation(utf8[i + 1]) &&
            continuation(utf8[i + 2]) && continuation(utf8[i + 3])) {
            out.push_back('?');
            i += 4;
        } else {
            out.push_back(utf8[i]);
            ++i;
        }
    }
    return out;
}

} // namespace

std::string gbk_from_utf8(std::string_view utf8) {
    if (is_ascii(utf8)) {
        return std::string(utf8);
    }
    thread_local Converter to_gbk("CP936", "UTF-8");
    // Every character that CP936 lacks becomes one '?', and so does a byte that is not UTF-8.
    const auto unmappable = [](std::string& out, char lead) {
        out.push_back('?');
        return utf8_sequence_length(static_cast<unsigned char>(lead));
    };
    if (!to_gbk.valid()) {
        std::string out;
        for (std::size_t i = 0; i < utf8.size();) {
            const auto c = static_cast<unsigned char>(utf8[i]);
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
                ++i;
            } else {
                i += unmappable(out, static_cast<char>(c));
            }
        }
        return out;
    }
    // No character takes more bytes in CP936 than in UTF-8.
    return to_gbk.convert(with_supplementary_characters_replaced(utf8), 1, unmappable);
}

std::string utf8_from_gbk(std::string_view gbk) {
    if (is_ascii(gbk)) {
        return std::string(gbk);
    }
    thread_local Converter from_gbk("UTF-8", "CP936");
    // One U+FFFD for the byte where the bad sequence starts; the next byte is read afresh, so
    // a lead byte followed by an ASCII character keeps the character.
    const auto invalid = [](std::string& out, char) {
        out.append(kReplacementUtf8);
        return std::size_t{1};
    };
    if (!from_gbk.valid()) {
        std::string out;
        for (const char c : gbk) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else {
                invalid(out, c);
            }
        }
        return out;
    }
    // At most three UTF-8 bytes per CP936 byte (U+FFFD for one bad byte).
    return from_gbk.convert(gbk, 3, invalid);
}

} // namespace marovex::base
