#pragma once

#include "gui/dialogs.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace marovex::testing {

// Records every box and answers the file dialog with a path set in advance.
class FakeDialogs : public gui::Dialogs {
public:
    struct Log {
        QStringList errors, hints, notices;
        int file_dialogs = 0;
        std::optional<QString> next_file; // the file dialog's answer; nothing = cancelled
        int csv_dialogs = 0;
        std::optional<QString> next_csv_file; // the CSV save dialog's answer
    };

    explicit FakeDialogs(Log& log) : m_log(log) {}
    void error_box(const QString& message) override { m_log.errors << message; }
    void hint_box(const QString& text) override { m_log.hints << text; }
    void notice_box(const QString& text) override { m_log.notices << text; }
    void choose_bin_file(std::function<void(std::optional<QString>)> done) override {
        ++m_log.file_dialogs;
        done(m_log.next_file);
    }
    void choose_csv_file(std::function<void(std::optional<QString>)> done) override {
        ++m_log.csv_dialogs;
        done(m_log.next_csv_file);
    }

private:
    Log& m_log;
};

} // namespace marovex::testing
