#pragma once

// Certificates for a test, made with openssl(1) in a directory of the test: a CA of its own and
// leaf certificates signed by it (P-256 keys, PEM, valid for two days from now).

#include <filesystem>
#include <string>

namespace marovex::testing {

struct KeyPair {
    std::filesystem::path cert;
    std::filesystem::path key;
};

class TestCa {
public:
    // Makes the CA in `dir` (ca.pem, ca.key); throws std::runtime_error with openssl's output.
    explicit TestCa(std::filesystem::path dir);

    const std::filesystem::path& cert() const { return m_ca.cert; }

    // A certificate named `label` for `subject_alt_name` as openssl writes it ("IP:192.168.1.201",
    // "DNS:collector.example"), for a server and a client alike.
    KeyPair issue(const std::string& label, const std::string& subject_alt_name) const;

private:
    std::filesystem::path m_dir;
    KeyPair m_ca;
};

} // namespace marovex::testing
