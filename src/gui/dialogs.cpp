#include "gui/dialogs.h"

#include "base/caption.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace marovex::gui {

namespace {

QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// Opens `dialog` (window-modal, deleted when closed); `done` gets the one file chosen, or nothing
// when the dialog was cancelled.
void open_for_one_file(QFileDialog* dialog, std::function<void(std::optional<QString>)> done) {
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

} // namespace

QString application_title() {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    return QString::fromStdString(marovex::base::application_title(exe.toStdString()));
}

void QtDialogs::error_box(const QString& message) {
    QMessageBox* box = make_box(m_window, QMessageBox::Critical, application_title(), message);
    box->setWindowModality(Qt::ApplicationModal);
    box->open();
}

void QtDialogs::hint_box(const QString& text) {
    // No owner window: the main window stays usable while the hint is up.
    QMessageBox* box = make_box(nullptr, QMessageBox::Critical, QStringLiteral("提示"), text);
    box->setWindowModality(Qt::NonModal);
    // A box still up must not keep the tool running (and broadcasting, and holding its ports)
    // once the window is closed.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    box->show();
}

void QtDialogs::notice_box(const QString& text) {
    QMessageBox* box = make_box(m_window, QMessageBox::NoIcon, application_title(), text);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

void QtDialogs::choose_bin_file(std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("dlgopen_bin"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // One filter, shown as "*.bin" and matching *.bin files.
    dialog->setNameFilter(QStringLiteral("*.bin"));
    dialog->setDefaultSuffix(QStringLiteral("bin"));
    open_for_one_file(dialog, std::move(done));
}

void QtDialogs::choose_csv_file(std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(m_window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("dlgsave_csv"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(QStringLiteral("*.csv"));
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    dialog->selectFile(QStringLiteral("devices.csv"));
    open_for_one_file(dialog, std::move(done));
}

} // namespace marovex::gui
