#include "discovery/registration.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/gbk_codec.h"
#include "protocol/frame_codec.h"

namespace marovex::discovery {
namespace {

constexpr std::string_view kSendFailedText = "日志接收注册发送失败: ";
constexpr std::string_view kSendRecoveredText = "日志接收注册发送已恢复";

// The count field is one byte.
constexpr std::size_t kMaxCount = 0xFF;

std::string payload_with(std::span<const std::string> addresses) {
    char count[3];
    std::snprintf(count, sizeof count, "%02X", static_cast<unsigned>(addresses.size()));
    std::string payload = "08E301";
    payload.reserve(payload.size() + 2 + 8 * addresses.size());
    payload += count;
    for (const std::string& address : addresses) {
        payload += protocol::ipv4_to_hex(address);
    }
    return payload;
}

bool frame_fits(const std::string& payload) {
    try {
        protocol::encode_device_frame(payload);
        return true;
    } catch (const protocol::FrameTooLong&) {
        return false;
    }
}

} // namespace

RegistrationPayload receiver_registration_payload(std::span<const std::string> addresses) {
    // Each address adds at least four bytes to the frame and a changed BCC at most one, so the
    // frame grows with every address: the first count that does not fit ends the search.
    const std::size_t most = std::min(addresses.size(), kMaxCount);
    std::size_t count = 0;
    std::string payload = payload_with(addresses.first(0));
    while (count < most) {
        std::string longer = payload_with(addresses.first(count + 1));
        if (!frame_fits(longer)) {
            break;
        }
        payload = std::move(longer);
        ++count;
    }
    return RegistrationPayload{std::move(payload), count};
}

std::vector<std::string> registration_address_order(std::vector<std::string> addresses) {
    // ipv4_to_hex gives eight lower-case digits, so text order is numeric order; text that is no
    // address gives ffffffff and sorts after the real addresses (255.255.255.255 aside).
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(addresses.size());
    for (std::string& address : addresses) {
        keyed.emplace_back(protocol::ipv4_to_hex(address), std::move(address));
    }
    std::sort(keyed.begin(), keyed.end());
    keyed.erase(std::unique(keyed.begin(), keyed.end()), keyed.end());

    std::vector<std::string> ordered;
    ordered.reserve(keyed.size());
    for (auto& [key, address] : keyed) {
        ordered.push_back(std::move(address));
    }
    return ordered;
}

std::string local_address_failure_line() { return base::gbk_from_utf8("获取本机IP地址失败"); }

std::optional<std::string> RegistrationSendReport::send_failed(std::string_view error_text) {
    if (m_failing) {
        return std::nullopt;
    }
    m_failing = true;
    std::string line(kSendFailedText);
    line += error_text;
    return base::gbk_from_utf8(line);
}

std::optional<std::string> RegistrationSendReport::send_succeeded() {
    if (!m_failing) {
        return std::nullopt;
    }
    m_failing = false;
    return base::gbk_from_utf8(kSendRecoveredText);
}

} // namespace marovex::discovery
