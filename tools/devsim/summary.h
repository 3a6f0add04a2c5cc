#pragma once

// The simulator's exit summary: one "key=value" line per fact, in a fixed order, so that a test
// can read it with a line split (the keys are listed in the --help text).

#include "device_model.h"
#include "xmodem_receiver.h"

#include <cstdint>
#include <map>
#include <string>

namespace marovex::devsim {

// What the program around the cores counts itself.
struct LinkTotals {
    std::uint64_t tcp_connects = 0;
    std::map<std::uint16_t, std::uint64_t> log_sent; // per port; every configured port is listed
    std::uint64_t log_failed = 0;                    // refused by the network (no route, say)
    std::uint64_t images = 0;                        // images written (one per EOT)
    std::uint64_t image_bytes = 0;                   // of the last image, as written
    std::uint32_t image_crc32 = 0;
};

std::string format_summary(const DeviceModel& device, const XmodemReceiver& receiver, const LinkTotals& totals);

} // namespace marovex::devsim
