// marovex_soak: the real window for a long run on the private test LAN, as scripts/soak starts it
// (three simulated devices: device 1 quiet, devices 2 and 3 sending numbered log datagrams).
// Through the window's own buttons it scans every 5 s and upgrades the devices one after another
// without pause, and it reads the run's log file as it grows. Every --report seconds it prints the
// window's resident memory and what it counted; every anomaly is printed when it is seen:
//
//   - a log line lost or repeated (each device numbers the datagrams of each port from 1);
//   - datagrams dropped by the kernel for a full receive buffer;
//   - an upgrade that did not end with the completion line, or whose image differs from the file;
//   - a scan after which the quiet device (heard from only by its answer) is not listed;
//   - any box the window opened.
//
// The report also gives the longest gap between two ticks of the window's 100 ms poll timer (how
// long the window was busy at a stretch) and the longest step of this driver itself.
//
// Usage: marovex_soak --minutes M --images DIR [--report SECONDS]
//   DIR holds image-<n>.bin, written by device n at each upgrade (marovex-devsim --image-out).
// Exit status 0 when the run saw no anomaly, 1 otherwise, 2 for a usage error.
#include "fake_dialogs.h"
#include "lan_harness.h"

#include "app/main_window.h"
#include "ui_frm_main.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <map>
#include <memory>

using namespace marovex::testing;

namespace {

const QString kOpen = QStringLiteral("打开设备");
const QString kClose = QStringLiteral("关闭设备");
const QString kDone = QStringLiteral("下载完成，正在写入，请等待（约10秒）。");
const QString kClosed = QStringLiteral("已关闭网络连接！");

constexpr int kScanSeconds = 5;
constexpr int kScanCheckMs = 1500;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kUpgradeTimeoutMs = 60000;

QByteArray firmware() {
    QByteArray bytes(64 * 1024 - 77, '\0'); // 512 blocks, the last one short
    quint32 state = 7;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return bytes;
}

// Whole blocks, the last one filled with 0x1A.
QByteArray padded(QByteArray file) {
    file.append((128 - file.size() % 128) % 128, 0x1A);
    return file;
}

class Soak : public QObject {
public:
    Soak(marovex::app::Tfrm_main& window, FakeDialogs::Log& boxes, QString log_dir, QString images,
         QString firmware_path, int minutes, int report_seconds)
        : m_window(window), m_ui(window.ui()), m_boxes(boxes), m_log_dir(std::move(log_dir)),
          m_images(std::move(images)), m_firmware_path(std::move(firmware_path)), m_padded(padded(firmware())),
          m_end_ms(qint64(minutes) * 60000), m_report_ms(qint64(report_seconds) * 1000), m_devices(lan_devices()) {}

    void start() {
        m_clock.start();
        m_drops_at_start = udp_receive_buffer_drops();
        std::printf("soak: %lld min on %d cores, %s; devices %s\n", m_end_ms / 60000, QThread::idealThreadCount(),
                    qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                    qPrintable(m_devices.join(QLatin1Char(' '))));
        std::fflush(stdout);
        connect(m_window.components().tmr2, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last_tick >= 0)
                m_max_tick_gap = std::max(m_max_tick_gap, now - m_last_tick);
            m_last_tick = now;
        });
        m_step.setInterval(20);
        connect(&m_step, &QTimer::timeout, this, [this] { step(); });
        m_step.start();
        m_next_scan = 2000;
        m_next_report = m_report_ms;
    }

    int anomalies() const { return m_anomalies; }

private:
    enum class Upgrade { Idle, Connecting, Running, Closing };

    double seconds() const { return m_clock.elapsed() / 1000.0; }
    void anomaly(const QString& what) {
        ++m_anomalies;
        std::printf("anomaly t=%.1fs: %s\n", seconds(), qPrintable(what));
        std::fflush(stdout);
    }

    void step() {
        QElapsedTimer own;
        own.start();
        struct Measure {
            QElapsedTimer& t;
            qint64& worst;
            ~Measure() { worst = std::max(worst, t.elapsed()); }
        } measure{own, m_max_step};
        const qint64 now = m_clock.elapsed();
        read_log();
        watch_boxes();
        scan(now);
        upgrade(now);
        if (now >= m_next_report) {
            report();
            m_next_report += m_report_ms;
        }
        if (now >= m_end_ms && m_upgrade == Upgrade::Idle) {
            m_step.stop();
            finish();
        }
    }

    // ---- The log file, read as it grows

    void read_log() {
        if (!m_log_file.isOpen()) {
            const QStringList names = QDir(m_log_dir).entryList({QStringLiteral("*.log")}, QDir::Files);
            if (names.isEmpty())
                return;
            m_log_file.setFileName(m_log_dir + QLatin1Char('/') + names.front());
            if (!m_log_file.open(QIODevice::ReadOnly))
                return;
        }
        m_pending += m_log_file.readAll();
        qsizetype start = 0;
        for (qsizetype end = m_pending.indexOf("\r\n"); end >= 0; end = m_pending.indexOf("\r\n", start)) {
            line(QByteArrayView(m_pending).sliced(start, end - start));
            start = end + 2;
        }
        m_pending.remove(0, start);
    }

    // "[stamp] <-[sender]  body": text bodies "#<seq> ...", hex bodies whose first 8 digits are
    // the sequence number.
    void line(QByteArrayView line) {
        ++m_file_lines;
        const qsizetype at = line.indexOf("] <-[");
        if (at != 24)
            return;
        const qsizetype end = line.indexOf("]  ", at + 5);
        if (end < 0)
            return;
        const QByteArray sender = line.sliced(at + 5, end - at - 5).toByteArray();
        const QByteArrayView body = line.sliced(end + 3);
        bool ok = false;
        quint64 sequence = 0;
        QByteArray kind;
        if (body.startsWith('#')) {
            kind = "text";
            const qsizetype blank = body.indexOf(' ');
            sequence = body.sliced(1, (blank < 0 ? body.size() : blank) - 1).toULongLong(&ok);
        } else {
            kind = "hex";
            sequence = body.first(std::min<qsizetype>(8, body.size())).toULongLong(&ok, 16);
        }
        ++m_log_lines;
        if (!ok) {
            anomaly(QStringLiteral("a log line from %1 without its number: %2")
                        .arg(QString::fromLatin1(sender),
                             QString::fromLatin1(body.first(std::min<qsizetype>(40, body.size())))));
            return;
        }
        quint64& last = m_last_sequence[sender + ' ' + kind];
        if (sequence == last + 1) {
            last = sequence;
        } else if (sequence > last + 1) {
            m_lost += sequence - last - 1;
            anomaly(QStringLiteral("%1 %2 lines lost from %3: %4 to %5")
                        .arg(sequence - last - 1)
                        .arg(QString::fromLatin1(kind), QString::fromLatin1(sender))
                        .arg(last + 1)
                        .arg(sequence - 1));
            last = sequence;
        } else {
            ++m_repeated;
            anomaly(QStringLiteral("%1 line %2 from %3 again or out of order (after %4)")
                        .arg(QString::fromLatin1(kind))
                        .arg(sequence)
                        .arg(QString::fromLatin1(sender))
                        .arg(last));
        }
    }

    void watch_boxes() {
        const int boxes = int(m_boxes.errors.size() + m_boxes.hints.size() + m_boxes.notices.size());
        for (; m_boxes_seen < boxes; ++m_boxes_seen)
            anomaly(QStringLiteral("a box: %1")
                        .arg((m_boxes.errors + m_boxes.hints + m_boxes.notices).value(m_boxes_seen)));
    }

    // ---- Scans

    void scan(qint64 now) {
        if (m_scan_check >= 0 && now >= m_scan_check) {
            m_scan_check = -1;
            QStringList listed;
            for (int i = 0; i < m_ui.cmb_IP->count(); ++i)
                listed << m_ui.cmb_IP->itemText(i);
            bool all = true;
            for (const QString& device : m_devices)
                all = all && listed.contains(device);
            if (all)
                ++m_scans_ok;
            else
                anomaly(
                    QStringLiteral("scan %1: the list holds only %2").arg(m_scans).arg(listed.join(QLatin1Char(' '))));
        }
        if (now >= m_next_scan) {
            m_next_scan += kScanSeconds * 1000;
            ++m_scans;
            m_ui.btn_quyAll->click();
            m_scan_check = now + kScanCheckMs;
        }
    }

    // ---- Upgrades, one device after another

    QStringList upgrade_memo() {
        m_window.activity_log().flush();
        return m_ui.mmo_info->toPlainText().split(QLatin1Char('\n')).mid(m_memo_start);
    }

    void upgrade(qint64 now) {
        switch (m_upgrade) {
        case Upgrade::Idle: {
            if (now >= m_end_ms || now < m_next_upgrade)
                return;
            m_device = (m_device + 1) % int(m_devices.size());
            QFile::remove(image_path());
            m_window.activity_log().flush();
            m_memo_start = int(m_ui.mmo_info->document()->blockCount());
            m_ui.edt_ip2->setText(m_devices[m_device]);
            ++m_upgrades;
            m_upgrade_since = now;
            m_ui.btn_open->click();
            m_upgrade = Upgrade::Connecting;
            return;
        }
        case Upgrade::Connecting:
            if (m_ui.btn_open->text() == kClose && m_ui.btn_update->isEnabled()) {
                m_boxes.next_file = m_firmware_path;
                m_ui.btn_update->click();
                m_upgrade = Upgrade::Running;
            } else if (now - m_upgrade_since > kConnectTimeoutMs) {
                upgrade_failed(QStringLiteral("no link"));
            }
            return;
        case Upgrade::Running:
            if (m_ui.btn_open->text() == kOpen && upgrade_memo().contains(kDone)) {
                QFile image(image_path());
                if (image.open(QIODevice::ReadOnly) && image.readAll() == m_padded)
                    ++m_upgrades_ok;
                else
                    upgrade_failed(QStringLiteral("the device's image differs from the file"));
                m_upgrade = Upgrade::Idle;
                m_next_upgrade = now + 500;
            } else if (now - m_upgrade_since > kUpgradeTimeoutMs) {
                upgrade_failed(QStringLiteral("no completion"));
            }
            return;
        case Upgrade::Closing:
            if (m_ui.btn_open->text() == kOpen || now - m_upgrade_since > 5000) {
                m_upgrade = Upgrade::Idle;
                m_next_upgrade = now + 2000;
            }
            return;
        }
    }

    void upgrade_failed(const QString& why) {
        anomaly(QStringLiteral("upgrade %1 of %2 failed (%3): %4")
                    .arg(m_upgrades)
                    .arg(m_devices[m_device], why, upgrade_memo().join(QLatin1Char('|'))));
        m_upgrade = Upgrade::Closing;
        m_upgrade_since = m_clock.elapsed();
        if (m_ui.btn_open->text() == kClose && m_ui.btn_open->isEnabled())
            m_ui.btn_open->click();
    }

    QString image_path() const { return m_images + QStringLiteral("/image-%1.bin").arg(m_device + 1); }

    // ---- Figures

    void report() {
        const long long rss = resident_kb();
        m_peak_kb = std::max(m_peak_kb, rss);
        std::printf("t=%4llds rss=%4lld MB lines=%llu lost=%llu repeated=%llu kernel_drops=%lld upgrades=%d/%d "
                    "scans=%d/%d boxes=%d max_tick_gap=%lldms max_step=%lldms\n",
                    m_clock.elapsed() / 1000, rss / 1024, m_log_lines, m_lost, m_repeated, drops(), m_upgrades_ok,
                    m_upgrades, m_scans_ok, m_scans - (m_scan_check >= 0 ? 1 : 0), m_boxes_seen, m_max_tick_gap,
                    m_max_step);
        std::fflush(stdout);
        m_max_tick_gap = 0;
        m_max_step = 0;
    }

    long long drops() const { return udp_receive_buffer_drops() - m_drops_at_start; }

    void finish() {
        report();
        if (drops() > 0)
            anomaly(QStringLiteral("the kernel dropped %1 datagrams").arg(drops()));
        std::printf("summary: minutes=%lld log_lines=%llu lost=%llu repeated=%llu kernel_drops=%lld upgrades=%d "
                    "upgrades_ok=%d scans=%d scans_ok=%d boxes=%d peak_rss_mb=%lld anomalies=%d\n",
                    m_end_ms / 60000, m_log_lines, m_lost, m_repeated, drops(), m_upgrades, m_upgrades_ok,
                    m_scans - (m_scan_check >= 0 ? 1 : 0), m_scans_ok, m_boxes_seen, m_peak_kb / 1024, m_anomalies);
        std::fflush(stdout);
        QCoreApplication::exit(m_anomalies == 0 ? 0 : 1);
    }

    marovex::app::Tfrm_main& m_window;
    Ui::frm_main& m_ui;
    FakeDialogs::Log& m_boxes;
    QString m_log_dir, m_images, m_firmware_path;
    QByteArray m_padded; // the image as a device stores it
    qint64 m_end_ms, m_report_ms;
    QStringList m_devices;

    QElapsedTimer m_clock;
    QTimer m_step;
    qint64 m_next_report = 0, m_next_scan = 0, m_scan_check = -1, m_next_upgrade = 0;
    qint64 m_last_tick = -1, m_max_tick_gap = 0, m_max_step = 0;
    long long m_drops_at_start = 0, m_peak_kb = 0;
    int m_anomalies = 0, m_boxes_seen = 0;

    QFile m_log_file;
    QByteArray m_pending;
    std::map<QByteArray, quint64> m_last_sequence;
    quint64 m_file_lines = 0, m_log_lines = 0, m_lost = 0, m_repeated = 0;

    int m_scans = 0, m_scans_ok = 0;
    Upgrade m_upgrade = Upgrade::Idle;
    int m_device = -1, m_memo_start = 0, m_upgrades = 0, m_upgrades_ok = 0;
    qint64 m_upgrade_since = 0;
};

} // namespace

int main(int argc, char** argv) {
    int minutes = 0, report_seconds = 30;
    QString images;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray key = argv[i];
        if (key == "--minutes")
            minutes = QByteArray(argv[i + 1]).toInt();
        else if (key == "--report")
            report_seconds = QByteArray(argv[i + 1]).toInt();
        else if (key == "--images")
            images = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (minutes <= 0 || report_seconds <= 0 || images.isEmpty()) {
        std::fprintf(stderr, "usage: marovex_soak --minutes M --images DIR [--report SECONDS]\n");
        return 2;
    }
    // The window broadcasts from its start: only ever on the private test LAN.
    if (!inside_test_lan()) {
        std::fprintf(stderr, "marovex_soak runs only as the PC of scripts/testlan\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    // The run's log file (some 200 MB in ten minutes) in memory, gone with the LAN.
    ScopedTmpfs exe_dir(QCoreApplication::applicationDirPath(), "size=4g");
    if (!exe_dir.mounted()) {
        std::fprintf(stderr, "cannot mount a tmpfs for the log directory: %s\n", exe_dir.error().c_str());
        return 2;
    }
    const QString firmware_path = images + QStringLiteral("/firmware.bin");
    QFile file(firmware_path);
    if (!file.open(QIODevice::WriteOnly) || file.write(firmware()) != firmware().size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(firmware_path));
        return 2;
    }
    file.close();

    FakeDialogs::Log boxes;
    int status = 0;
    {
        marovex::app::Tfrm_main window(std::make_unique<FakeDialogs>(boxes));
        window.show();
        Soak soak(window, boxes, QCoreApplication::applicationDirPath() + QStringLiteral("/log"), images, firmware_path,
                  minutes, report_seconds);
        soak.start();
        status = app.exec();
    }
    return status;
}
