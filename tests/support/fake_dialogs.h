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
    };

    explicit FakeDialogs(Log& log) : log_(log) {}
    void error_box(const QString& message) override { log_.errors << message; }
    void hint_box(const QString& text) override { log_.hints << text; }
    void notice_box(const QString& text) override { log_.notices << text; }
    void choose_bin_file(std::function<void(std::optional<QString>)> done) override {
        ++log_.file_dialogs;
        done(log_.next_file);
    }

private:
    Log& log_;
};

} // namespace marovex::testing
