/*
 * Builds the bytes of one syslog message: a text header put together front to back in a string,
 * then the device's text copied after it byte for byte. Input that does not fit a header field is
 * replaced on the way, a bad address or year by "-", and quoted values pass through
 * escape_sd_value. The functions share no state, so each message depends on its arguments alone.
 */
#include "relay/syslog_message.h"

#include "base/version.h"

#include <cstdio>
#include <cstdlib>

namespace marovex::relay {
namespace {

bool valid_hostname(std::string_view host) {
    if (host.empty() || host.size() > 255) {
        return false;
    }
    for (const char c : host) {
        // Where char is signed, bytes above 127 are negative and fall below 33; where it is
        // unsigned they exceed 126, so both cases are refused. A space (32) is refused too, as it
        // would end the header field early.
        if (c < 33 || c > 126) {
            return false;
        }
    }
    return true;
}

// FULL-DATE "T" FULL-TIME with milliseconds and a numeric offset, or "-".
std::string timestamp(std::chrono::sys_time<std::chrono::milliseconds> received, std::chrono::minutes utc_offset) {
    using namespace std::chrono;
    if (abs(utc_offset) >= days{1}) {
        utc_offset = minutes{0};
    }
    const auto local = received + utc_offset;
    // floor rounds down even before 1970, where a truncating cast would round up, so local - day
    // stays between 0 and 24 hours.
    const auto day = floor<days>(local);
    const year_month_day date{day};
    const int year = static_cast<int>(date.year());
    if (year < 0 || year > 9999) {
        return "-";
    }
    const hh_mm_ss<milliseconds> time{local - day};
    // The sign is printed on its own, so the split works on the magnitude: -210 minutes give '-',
    // 210 / 60 = 3 and 210 % 60 = 30, hence -03:30.
    const auto offset = abs(utc_offset).count();
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", year,
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()),
                  utc_offset < minutes{0} ? '-' : '+', static_cast<int>(offset / 60), static_cast<int>(offset % 60));
    return text;
}

} // namespace

std::vector<std::uint8_t> format_syslog_message(const DeviceLine& line,
                                                std::chrono::sys_time<std::chrono::milliseconds> received,
                                                std::chrono::minutes utc_offset, const MessageFormat& format) {
    const std::string port = std::to_string(line.local_port);
    std::string head = "<";
    head += std::to_string(format.prival());
    head += ">1 ";
    head += timestamp(received, utc_offset);
    head += ' ';
    head += valid_hostname(line.device_address) ? line.device_address : "-";
    head += ' ';
    head += kSyslogAppName;
    head += " - ";
    head += port;
    head += " [";
    head += kSyslogOriginSdId;
    head += " software=\"";
    head += escape_sd_value(kSyslogAppName);
    head += "\" swVersion=\"";
    head += escape_sd_value(base::kFullVersion);
    head += "\"]";
    // No space goes between the two elements, since a space would end the structured data and turn
    // the rest into message text. The ID is written as it stands, so it must already satisfy
    // sd_id_problem.
    if (!format.sd_id.empty()) {
        head += '[';
        head += format.sd_id;
        head += " port=\"";
        head += escape_sd_value(port);
        head += "\"]";
    }
    head += " \xEF\xBB\xBF";

    std::vector<std::uint8_t> message(head.begin(), head.end());
    message.insert(message.end(), line.text.begin(), line.text.end());
    return message;
}

std::string escape_sd_value(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        // Unescaped, a quote would end the value early. For example, a"b] becomes a\"b\], two
        // characters longer than the reserved size, which is only a starting capacity.
        if (c == '"' || c == '\\' || c == ']') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

} // namespace marovex::relay
