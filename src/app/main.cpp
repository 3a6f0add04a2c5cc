#include "app/main_window.h"
#include "base/caption.h"
#include "gui/dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <exception>
#include <memory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::unique_ptr<marovex::app::Tfrm_main> window;
    try {
        window = std::make_unique<marovex::app::Tfrm_main>();
    } catch (const std::exception& error) {
        // A start-up error (a log port held by another program or a second copy of the tool):
        // the box, then the end, without showing the window.
        const std::string message = marovex::base::with_full_stop(error.what());
        std::fprintf(stderr, "%s\n", message.c_str());
        QMessageBox box(QMessageBox::Critical, marovex::gui::application_title(), QString::fromStdString(message),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }
    window->show();
    return app.exec();
}
