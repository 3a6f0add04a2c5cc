#pragma once

// The simulator's command line.

#include "device_model.h"
#include "xmodem_receiver.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marovex::devsim {

struct Options {
    DeviceConfig device;
    ReceiverFaults faults;
    bool bind_exact = false; // bind every socket to the device's address only
    double log_rate = 0;     // datagrams per second once registered; 0: no logs
    std::vector<std::uint16_t> log_ports{6085, 58888, 32776, 1234};
    std::size_t log_size = 0;
    std::uint64_t log_count = 0; // 0: no limit
    std::string image_out;
    std::size_t image_size = 0; // 0: keep every received byte
    bool strip_fill = false;
    std::string banner; // empty: "<name> <address> ready\r\n"
    unsigned ack_delay_ms = 0;
    double restart_after_image_s = -1; // below 0: no restart after an image
    double duration_s = 0;             // 0: until SIGTERM or SIGINT
    std::string summary_path;          // empty: standard output
    bool quiet = false;
};

struct ParsedOptions {
    std::optional<Options> options; // nothing: print `message` and exit
    std::string message;            // the help text, or the error
    bool error = false;
};

ParsedOptions parse_options(const std::vector<std::string>& args);

std::string usage_text();

} // namespace marovex::devsim
