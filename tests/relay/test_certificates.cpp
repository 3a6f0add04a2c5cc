/*
 * Drives the openssl command line through the shell to make every key and certificate. The
 * constructor writes the self-signed CA pair first; issue() then creates a key and a signing
 * request and has that CA sign it. The object keeps only paths, and all commands append to one
 * openssl.log in its directory.
 */
#include "test_certificates.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace marovex::testing {
namespace {

void run(const std::string& command, const std::filesystem::path& log) {
    const std::string line = command + " >>'" + log.string() + "' 2>&1";
    if (std::system(line.c_str()) != 0) {
        // The log is appended to, so the exception also carries the output of earlier commands.
        std::ifstream in(log);
        std::ostringstream out;
        out << in.rdbuf();
        throw std::runtime_error("openssl failed: " + command + "\n" + out.str());
    }
}

std::string q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// -nodes leaves the key unencrypted, so no passphrase prompt can stall a test.
constexpr const char* kKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

} // namespace

TestCa::TestCa(std::filesystem::path dir) : m_dir(std::move(dir)), m_ca{m_dir / "ca.pem", m_dir / "ca.key"} {
    // Must come first: the shell opens openssl.log in this directory.
    std::filesystem::create_directories(m_dir);
    run(std::string("openssl req -x509 ") + kKey + " -keyout " + q(m_ca.key) + " -out " + q(m_ca.cert) +
            " -days 2 -subj '/CN=Test plaza CA' -addext 'basicConstraints=critical,CA:TRUE'"
            " -addext 'keyUsage=critical,keyCertSign,cRLSign'",
        m_dir / "openssl.log");
}

KeyPair TestCa::issue(const std::string& label, const std::string& subject_alt_name) const {
    const KeyPair pair{m_dir / (label + ".pem"), m_dir / (label + ".key")};
    const auto request = m_dir / (label + ".csr");
    const auto extensions = m_dir / (label + ".ext");
    // The temporary stream closes at the end of this statement, so openssl later reads a complete
    // file.
    std::ofstream(extensions) << "subjectAltName=" << subject_alt_name
                              << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                 "extendedKeyUsage=serverAuth,clientAuth\n";
    const std::string cn = subject_alt_name.substr(subject_alt_name.find(':') + 1);
    run(std::string("openssl req ") + kKey + " -keyout " + q(pair.key) + " -out " + q(request) + " -subj '/CN=" + cn +
            "'",
        m_dir / "openssl.log");
    run("openssl x509 -req -in " + q(request) + " -CA " + q(m_ca.cert) + " -CAkey " + q(m_ca.key) +
            " -CAcreateserial -days 2 -extfile " + q(extensions) + " -out " + q(pair.cert),
        m_dir / "openssl.log");
    return pair;
}

} // namespace marovex::testing
