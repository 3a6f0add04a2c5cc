#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace marovex::gui {

// The boxes and the file dialog of the window, behind one interface so that tests answer them in
// advance. None of them blocks the caller: the window keeps handling its events while a box is up.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // An error that escaped a handler: stop icon, application title, the message as given.
    virtual void error_box(const QString& message) = 0;
    // An input check of a command: caption "提示", error icon, OK, no owner window.
    virtual void hint_box(const QString& text) = 0;
    // A modal notice of the upgrade page ("超时").
    virtual void notice_box(const QString& text) = 0;
    // The firmware file dialog ("*.bin"); `done` gets the chosen path, or nothing when cancelled.
    virtual void choose_bin_file(std::function<void(std::optional<QString>)> done) = 0;
    // The save dialog of the device overview's CSV ("*.csv"); `done` gets the path, or nothing.
    virtual void choose_csv_file(std::function<void(std::optional<QString>)> done) { done(std::nullopt); }
};

// The real boxes, parented (where the behaviour asks for an owner) to `window`.
class QtDialogs : public Dialogs {
public:
    explicit QtDialogs(QWidget* window) : m_window(window) {}
    void error_box(const QString& message) override;
    void hint_box(const QString& text) override;
    void notice_box(const QString& text) override;
    void choose_bin_file(std::function<void(std::optional<QString>)> done) override;
    void choose_csv_file(std::function<void(std::optional<QString>)> done) override;

private:
    QWidget* m_window;
};

// The application title of the boxes: the executable's name up to its first dot, the first
// letter kept and the others lower-cased.
QString application_title();

} // namespace marovex::gui
