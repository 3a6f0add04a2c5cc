/*
 * Builds the Qt TLS configuration for a collector connection from up to three PEM files. Every
 * step that can fail returns its one-line problem at once as the string alternative, so the caller
 * gets either finished settings or a text, never a half-filled configuration. Nothing is connected
 * here.
 */
#include "forward/tls_settings.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace marovex::forward {
namespace {

std::variant<QByteArray, std::string> read_file(const std::string& path, const char* what) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read the " + std::string(what) + " " + path + ": " + file.errorString().toStdString();
    return file.readAll();
}

} // namespace

std::variant<TlsSettings, std::string> make_tls_settings(const QString& peer_name, const TlsFiles& files) {
    if (!QSslSocket::supportsSsl())
        return std::string("TLS is not available: Qt has no TLS backend here (") +
               QSslSocket::activeBackend().toStdString() + ")";
    // A copy of the process-wide default, so the changes below stay with these settings.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);

    if (!files.ca.empty()) {
        auto bytes = read_file(files.ca, "CA file");
        if (auto* problem = std::get_if<std::string>(&bytes))
            return *problem;
        // Bytes without a PEM certificate give an empty list rather than an error, hence the check
        // that follows.
        const QList<QSslCertificate> cas = QSslCertificate::fromData(std::get<QByteArray>(bytes), QSsl::Pem);
        if (cas.isEmpty())
            return "no PEM certificate in the CA file " + files.ca;
        // Only these: a collector signed by another CA is refused.
        configuration.setCaCertificates(cas);
    }
    // The key is read only along with a certificate.
    if (!files.cert.empty()) {
        auto cert_bytes = read_file(files.cert, "client certificate");
        if (auto* problem = std::get_if<std::string>(&cert_bytes))
            return *problem;
        const QList<QSslCertificate> chain = QSslCertificate::fromData(std::get<QByteArray>(cert_bytes), QSsl::Pem);
        if (chain.isEmpty())
            return "no PEM certificate in the client certificate " + files.cert;
        auto key_bytes = read_file(files.key, "client key");
        if (auto* problem = std::get_if<std::string>(&key_bytes))
            return *problem;
        QSslKey key;
        // QSslKey must be told the algorithm, so each is tried until one parses: an EC key comes
        // out null as RSA, is taken as EC, and DSA is not tried. No passphrase is passed, so an
        // encrypted key stays null.
        for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
            key = QSslKey(std::get<QByteArray>(key_bytes), algorithm, QSsl::Pem, QSsl::PrivateKey);
            if (!key.isNull())
                break;
        }
        if (key.isNull())
            return "no unencrypted PEM private key (RSA, EC or DSA) in " + files.key;
        configuration.setLocalCertificateChain(chain);
        configuration.setPrivateKey(key);
    }
    return TlsSettings{peer_name, configuration};
}

} // namespace marovex::forward
