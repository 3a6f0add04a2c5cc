#pragma once

class QObject;

namespace Ui {
class frm_main;
}

namespace marovex::gui {

class ActivityLog;
class Dialogs;
class HandlerGuard;

// What every page adapter gets from the window: the controls of the design, the guard that runs
// each handler, the boxes, the activity log, and the window as the context of its connections
// (a connection ends with it). The endpoints and timers are handed to the adapters that use them.
struct PageContext {
    Ui::frm_main& ui;
    HandlerGuard& guard;
    Dialogs& dialogs;
    ActivityLog& log;
    QObject& window;
};

} // namespace marovex::gui
