#pragma once

// The real main window for widget tests: built with pre-answered boxes, shown offscreen, and a few
// helpers to press its buttons, read its activity log and run its event loop until something holds.
#include "fake_dialogs.h"
#include "netns.h"

#include "app/main_window.h"
#include "ui_frm_main.h"

#include <QAbstractButton>
#include <QHostAddress>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace marovex::testing {

// This PC's address on the private test network.
inline const QHostAddress kLanAddress{QString::fromLatin1(kTestPcAddress)};

class WindowHarness : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<app::Tfrm_main>(std::make_unique<FakeDialogs>(boxes));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override { window.reset(); }

    Ui::frm_main& ui() { return window->ui(); }
    // The control client's own port: where replies and discovery answers come back.
    quint16 control_port() { return window->components().idpclnt1.socket().localPort(); }

    // The entries of the online device list `cmb_IP`, in their order.
    QStringList entries() {
        QStringList list;
        for (int i = 0; i < ui().cmb_IP->count(); ++i)
            list << ui().cmb_IP->itemText(i);
        return list;
    }

    // Brings the button's page to the front and clicks it as the user would.
    void click(QAbstractButton* button) {
        for (int page = 0; page < ui().PageControl1->count(); ++page)
            if (ui().PageControl1->widget(page)->isAncestorOf(button))
                ui().PageControl1->setCurrentIndex(page);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The activity log's lines in `memo` (mmo1 unless told), each without its "hh:mm:ss " stamp,
    // and without the run's first line, which names the log file (window_test checks it).
    QStringList log_lines(QPlainTextEdit* memo = nullptr) {
        window->activity_log().flush();
        const QString text = (memo ? memo : ui().mmo1)->toPlainText();
        QStringList lines;
        if (text.isEmpty())
            return lines;
        static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d "));
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
            lines << line.mid(9);
        }
        if (names_log_file(lines.front()))
            lines.removeFirst();
        return lines;
    }
    static bool names_log_file(const QString& line) {
        return line.startsWith(QString::fromUtf8(app::kLogFileLine)) && line.endsWith(QLatin1String(".log"));
    }

    // Runs the event loop (timers, sockets) until `done` holds or `ms` have passed.
    template <class Predicate> static bool wait_for(Predicate done, int ms = 5000) { return QTest::qWaitFor(done, ms); }

    FakeDialogs::Log boxes;
    std::unique_ptr<app::Tfrm_main> window;
};

} // namespace marovex::testing

// Lets GoogleTest print Qt's texts and byte arrays in its failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '{';
    for (qsizetype i = 0; i < list.size(); ++i)
        *out << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
    *out << '}';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* out) { *out << bytes.toHex(' ').toUpper().toStdString(); }
QT_END_NAMESPACE
