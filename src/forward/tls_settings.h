#pragma once

// What a TLS connection to a syslog collector needs (RFC 5425): the name its certificate must
// carry, and the TLS configuration that verifies it (the system's CAs, or those of a file) and
// holds the client certificate a collector may ask for.

#include <QSslConfiguration>
#include <QString>

#include <string>
#include <variant>

namespace marovex::forward {

struct TlsSettings {
    QString peer_name; // the collector as the user named it: a host name or an address
    QSslConfiguration configuration;
};

struct TlsFiles {
    std::string ca;   // PEM CA certificates; empty: the system's
    std::string cert; // PEM client certificate (its chain may follow); empty: none
    std::string key;  // PEM private key of the client certificate, not encrypted
};

// The settings for `peer_name`, or the one-line problem: no TLS backend, a file that cannot be read
// or holds no certificate or key. The collector is always verified (certificate chain and name);
// TLS 1.2 is the oldest protocol taken.
std::variant<TlsSettings, std::string> make_tls_settings(const QString& peer_name, const TlsFiles& files);

} // namespace marovex::forward
