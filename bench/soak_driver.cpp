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
        : window_(window), ui_(window.ui()), boxes_(boxes), log_dir_(std::move(log_dir)),
          images_(std::move(images)), firmware_path_(std::move(firmware_path)), padded_(padded(firmware())),
          end_ms_(qint64(minutes) * 60000), report_ms_(qint64(report_seconds) * 1000),
          devices_(lan_devices()) {}

    void start() {
        clock_.start();
        drops_at_start_ = udp_receive_buffer_drops();
        std::printf("soak: %lld min on %d cores, %s; devices %s\n", end_ms_ / 60000,
                    QThread::idealThreadCount(),
                    qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)),
                    qPrintable(devices_.join(QLatin1Char(' '))));
        std::fflush(stdout);
        connect(window_.components().tmr2, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.elapsed();
            if (last_tick_ >= 0)
                max_tick_gap_ = std::max(max_tick_gap_, now - last_tick_);
            last_tick_ = now;
        });
        step_.setInterval(20);
        connect(&step_, &QTimer::timeout, this, [this] { step(); });
        step_.start();
        next_scan_ = 2000;
        next_report_ = report_ms_;
    }

    int anomalies() const { return anomalies_; }

private:
    enum class Upgrade { Idle, Connecting, Running, Closing };

    double seconds() const { return clock_.elapsed() / 1000.0; }
    void anomaly(const QString& what) {
        ++anomalies_;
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
        } measure{own, max_step_};
        const qint64 now = clock_.elapsed();
        read_log();
        watch_boxes();
        scan(now);
        upgrade(now);
        if (now >= next_report_) {
            report();
            next_report_ += report_ms_;
        }
        if (now >= end_ms_ && upgrade_ == Upgrade::Idle) {
            step_.stop();
            finish();
        }
    }

    // ---- The log file, read as it grows

    void read_log() {
        if (!log_file_.isOpen()) {
            const QStringList names = QDir(log_dir_).entryList({QStringLiteral("*.log")}, QDir::Files);
            if (names.isEmpty())
                return;
            log_file_.setFileName(log_dir_ + QLatin1Char('/') + names.front());
            if (!log_file_.open(QIODevice::ReadOnly))
                return;
        }
        pending_ += log_file_.readAll();
        qsizetype start = 0;
        for (qsizetype end = pending_.indexOf("\r\n"); end >= 0; end = pending_.indexOf("\r\n", start)) {
            line(QByteArrayView(pending_).sliced(start, end - start));
            start = end + 2;
        }
        pending_.remove(0, start);
    }

    // "[stamp] <-[sender]  body": text bodies "#<seq> ...", hex bodies whose first 8 digits are
    // the sequence number.
    void line(QByteArrayView line) {
        ++file_lines_;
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
        ++log_lines_;
        if (!ok) {
            anomaly(QStringLiteral("a log line from %1 without its number: %2")
                        .arg(QString::fromLatin1(sender),
                             QString::fromLatin1(body.first(std::min<qsizetype>(40, body.size())))));
            return;
        }
        quint64& last = last_sequence_[sender + ' ' + kind];
        if (sequence == last + 1) {
            last = sequence;
        } else if (sequence > last + 1) {
            lost_ += sequence - last - 1;
            anomaly(QStringLiteral("%1 %2 lines lost from %3: %4 to %5")
                        .arg(sequence - last - 1)
                        .arg(QString::fromLatin1(kind), QString::fromLatin1(sender))
                        .arg(last + 1)
                        .arg(sequence - 1));
            last = sequence;
        } else {
            ++repeated_;
            anomaly(QStringLiteral("%1 line %2 from %3 again or out of order (after %4)")
                        .arg(QString::fromLatin1(kind))
                        .arg(sequence)
                        .arg(QString::fromLatin1(sender))
                        .arg(last));
        }
    }

    void watch_boxes() {
        const int boxes = int(boxes_.errors.size() + boxes_.hints.size() + boxes_.notices.size());
        for (; boxes_seen_ < boxes; ++boxes_seen_)
            anomaly(QStringLiteral("a box: %1")
                        .arg((boxes_.errors + boxes_.hints + boxes_.notices).value(boxes_seen_)));
    }

    // ---- Scans

    void scan(qint64 now) {
        if (scan_check_ >= 0 && now >= scan_check_) {
            scan_check_ = -1;
            QStringList listed;
            for (int i = 0; i < ui_.cmb_IP->count(); ++i)
                listed << ui_.cmb_IP->itemText(i);
            bool all = true;
            for (const QString& device : devices_)
                all = all && listed.contains(device);
            if (all)
                ++scans_ok_;
            else
                anomaly(QStringLiteral("scan %1: the list holds only %2")
                            .arg(scans_)
                            .arg(listed.join(QLatin1Char(' '))));
        }
        if (now >= next_scan_) {
            next_scan_ += kScanSeconds * 1000;
            ++scans_;
            ui_.btn_quyAll->click();
            scan_check_ = now + kScanCheckMs;
        }
    }

    // ---- Upgrades, one device after another

    QStringList upgrade_memo() {
        window_.activity_log().flush();
        return ui_.mmo_info->toPlainText().split(QLatin1Char('\n')).mid(memo_start_);
    }

    void upgrade(qint64 now) {
        switch (upgrade_) {
        case Upgrade::Idle: {
            if (now >= end_ms_ || now < next_upgrade_)
                return;
            device_ = (device_ + 1) % int(devices_.size());
            QFile::remove(image_path());
            window_.activity_log().flush();
            memo_start_ = int(ui_.mmo_info->document()->blockCount());
            ui_.edt_ip2->setText(devices_[device_]);
            ++upgrades_;
            upgrade_since_ = now;
            ui_.btn_open->click();
            upgrade_ = Upgrade::Connecting;
            return;
        }
        case Upgrade::Connecting:
            if (ui_.btn_open->text() == kClose && ui_.btn_update->isEnabled()) {
                boxes_.next_file = firmware_path_;
                ui_.btn_update->click();
                upgrade_ = Upgrade::Running;
            } else if (now - upgrade_since_ > kConnectTimeoutMs) {
                upgrade_failed(QStringLiteral("no link"));
            }
            return;
        case Upgrade::Running:
            if (ui_.btn_open->text() == kOpen && upgrade_memo().contains(kDone)) {
                QFile image(image_path());
                if (image.open(QIODevice::ReadOnly) && image.readAll() == padded_)
                    ++upgrades_ok_;
                else
                    upgrade_failed(QStringLiteral("the device's image differs from the file"));
                upgrade_ = Upgrade::Idle;
                next_upgrade_ = now + 500;
            } else if (now - upgrade_since_ > kUpgradeTimeoutMs) {
                upgrade_failed(QStringLiteral("no completion"));
            }
            return;
        case Upgrade::Closing:
            if (ui_.btn_open->text() == kOpen || now - upgrade_since_ > 5000) {
                upgrade_ = Upgrade::Idle;
                next_upgrade_ = now + 2000;
            }
            return;
        }
    }

    void upgrade_failed(const QString& why) {
        anomaly(QStringLiteral("upgrade %1 of %2 failed (%3): %4")
                    .arg(upgrades_)
                    .arg(devices_[device_], why, upgrade_memo().join(QLatin1Char('|'))));
        upgrade_ = Upgrade::Closing;
        upgrade_since_ = clock_.elapsed();
        if (ui_.btn_open->text() == kClose && ui_.btn_open->isEnabled())
            ui_.btn_open->click();
    }

    QString image_path() const { return images_ + QStringLiteral("/image-%1.bin").arg(device_ + 1); }

    // ---- Figures

    void report() {
        const long long rss = resident_kb();
        peak_kb_ = std::max(peak_kb_, rss);
        std::printf(
            "t=%4llds rss=%4lld MB lines=%llu lost=%llu repeated=%llu kernel_drops=%lld upgrades=%d/%d "
            "scans=%d/%d boxes=%d max_tick_gap=%lldms max_step=%lldms\n",
            clock_.elapsed() / 1000, rss / 1024, log_lines_, lost_, repeated_, drops(), upgrades_ok_,
            upgrades_, scans_ok_, scans_ - (scan_check_ >= 0 ? 1 : 0), boxes_seen_, max_tick_gap_, max_step_);
        std::fflush(stdout);
        max_tick_gap_ = 0;
        max_step_ = 0;
    }

    long long drops() const { return udp_receive_buffer_drops() - drops_at_start_; }

    void finish() {
        report();
        if (drops() > 0)
            anomaly(QStringLiteral("the kernel dropped %1 datagrams").arg(drops()));
        std::printf(
            "summary: minutes=%lld log_lines=%llu lost=%llu repeated=%llu kernel_drops=%lld upgrades=%d "
            "upgrades_ok=%d scans=%d scans_ok=%d boxes=%d peak_rss_mb=%lld anomalies=%d\n",
            end_ms_ / 60000, log_lines_, lost_, repeated_, drops(), upgrades_, upgrades_ok_,
            scans_ - (scan_check_ >= 0 ? 1 : 0), scans_ok_, boxes_seen_, peak_kb_ / 1024, anomalies_);
        std::fflush(stdout);
        QCoreApplication::exit(anomalies_ == 0 ? 0 : 1);
    }

    marovex::app::Tfrm_main& window_;
    Ui::frm_main& ui_;
    FakeDialogs::Log& boxes_;
    QString log_dir_, images_, firmware_path_;
    QByteArray padded_; // the image as a device stores it
    qint64 end_ms_, report_ms_;
    QStringList devices_;

    QElapsedTimer clock_;
    QTimer step_;
    qint64 next_report_ = 0, next_scan_ = 0, scan_check_ = -1, next_upgrade_ = 0;
    qint64 last_tick_ = -1, max_tick_gap_ = 0, max_step_ = 0;
    long long drops_at_start_ = 0, peak_kb_ = 0;
    int anomalies_ = 0, boxes_seen_ = 0;

    QFile log_file_;
    QByteArray pending_;
    std::map<QByteArray, quint64> last_sequence_;
    quint64 file_lines_ = 0, log_lines_ = 0, lost_ = 0, repeated_ = 0;

    int scans_ = 0, scans_ok_ = 0;
    Upgrade upgrade_ = Upgrade::Idle;
    int device_ = -1, memo_start_ = 0, upgrades_ = 0, upgrades_ok_ = 0;
    qint64 upgrade_since_ = 0;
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
        Soak soak(window, boxes, QCoreApplication::applicationDirPath() + QStringLiteral("/log"), images,
                  firmware_path, minutes, report_seconds);
        soak.start();
        status = app.exec();
    }
    return status;
}
