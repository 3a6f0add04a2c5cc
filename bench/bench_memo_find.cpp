// Find in a memo at its cap: a memo of the activity log with 200,000 device log lines and its
// MemoView, offscreen, no network. Times each step a reader makes: opening the bar and typing a
// text (the search of the whole memo, for a rare text, a Chinese one and one that matches millions
// of times), Enter and Shift+F3 (next and previous), and a batch of lines arriving at the cap while
// the bar is open (the new lines searched, the cut ones dropped). Prints "<step>_ms=<worst of the
// repeats>" lines and asserts nothing.
//
//   QT_QPA_PLATFORM=offscreen marovex-bench-memo

#include "gui/activity_log.h"
#include "gui/memo_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using marovex::gui::ActivityLog;
using marovex::gui::MemoView;

namespace {

// The worst of `repeats` runs of `step`, in milliseconds.
double worst_ms(int repeats, const std::function<void()>& step) {
    double worst = 0;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        worst = std::max(worst, static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    return worst;
}

// A device log line as the memos show it (about 90 characters).
std::string device_line(int i) {
    return "<-[192.168.1." + std::to_string(201 + i % 3) + "]  #" + std::to_string(i) +
           " 192.168.1.201 车道设备日志：天线工作正常，交易成功。 FFFF083E00C0A8010A55FF";
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit mmo1, mmo2, mmo_info;
    mmo1.setObjectName(QStringLiteral("mmo1"));
    mmo1.resize(604, 386);
    mmo1.show();
    ActivityLog log(&mmo1, &mmo2, &mmo_info, {});
    auto* view = new MemoView(&mmo1);

    QElapsedTimer fill;
    fill.start();
    for (int i = 0; i < marovex::gui::kMemoMaxLines; ++i) {
        log.add_mmo_info_utf8(device_line(i));
        if (i % 10000 == 9999)
            log.flush();
    }
    log.flush();
    QCoreApplication::processEvents();
    std::printf("lines=%d characters=%d fill_ms=%lld\n", mmo1.document()->blockCount(),
                mmo1.document()->characterCount(), static_cast<long long>(fill.elapsed()));

    view->open_find();
    const struct {
        const char* name;
        const char* text;
    } needles[] = {{"rare", "#199999 "}, {"nowhere", "no such text"}, {"chinese", "交易成功"}, {"digit", "0"}};
    for (const auto& needle : needles) {
        const QString text = QString::fromUtf8(needle.text);
        const double typed = worst_ms(5, [&] {
            view->find_text()->clear();
            view->find_text()->setText(text);
        });
        std::printf("type_%s_ms=%.1f matches=%lld\n", needle.name, typed, static_cast<long long>(view->match_count()));
    }
    view->find_text()->setText(QStringLiteral("0A55FF"));
    std::printf("next_ms=%.2f\n", worst_ms(200, [&] { view->find_next(); }));
    std::printf("previous_ms=%.2f\n", worst_ms(200, [&] { view->find_previous(); }));

    int next_line = marovex::gui::kMemoMaxLines;
    const double batch = worst_ms(20, [&] {
        for (int i = 0; i < 1000; ++i)
            log.add_mmo_info_utf8(device_line(next_line++));
        log.flush();
        QCoreApplication::processEvents();
    });
    std::printf("batch_of_1000_at_cap_with_find_open_ms=%.1f matches=%lld count=%s\n", batch,
                static_cast<long long>(view->match_count()), qPrintable(view->find_count()->text()));
    view->close_find();
    const double closed = worst_ms(20, [&] {
        for (int i = 0; i < 1000; ++i)
            log.add_mmo_info_utf8(device_line(next_line++));
        log.flush();
        QCoreApplication::processEvents();
    });
    std::printf("batch_of_1000_at_cap_find_closed_ms=%.1f\n", closed);
    return 0;
}
