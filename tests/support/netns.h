#pragma once

#include <string>

namespace marovex::testing {

// The test LAN of a test process: this PC's address on it, and the network it sits in.
inline constexpr const char* kTestPcAddress = "192.168.1.10";

// Moves the calling process into a new, private network namespace with loopback up and one
// veth pair: lan0 carries kTestPcAddress/24 and the default route (so that a broadcast to
// 255.255.255.255 has a route), lan1 is its idle peer. Nothing sent there leaves the machine.
// Must run before any thread is started. Returns false with the reason when the kernel or the
// user's rights do not allow it.
bool enter_private_network(std::string& why_not);

// True when the process already runs in a private network namespace: one whose inode the
// environment variable MAROVEX_PRIVATE_NET names (set by whoever made it), or one other than that
// of PID 1.
bool in_private_network();

// Moves the process into a private network (unless the arguments only ask for the test list) or
// exits with 77 and the reason. Used by the test mains.
void enter_private_network_or_skip(int argc, char** argv);

// A second network card of the test PC while the object lives, as if plugged in: lan2 with
// kSecondCardAddress/24 and a carrier (its idle peer lan3 is up), without the default route,
// which stays on lan0. Only inside the private network of enter_private_network.
inline constexpr const char* kSecondCardAddress = "10.0.0.10";
class SecondCard {
public:
    SecondCard();
    ~SecondCard();
    SecondCard(const SecondCard&) = delete;
    SecondCard& operator=(const SecondCard&) = delete;
    bool plugged_in() const { return m_plugged_in; }
    // Pulls it out before the object ends (the pair is deleted).
    void pull_out();

private:
    bool m_plugged_in = false;
};

} // namespace marovex::testing
