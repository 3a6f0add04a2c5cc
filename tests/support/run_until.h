#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace marovex::testing {

// Runs the event loop until `done` holds or `ms` have passed; true when it holds. Unlike
// QTest::qWaitFor, which sleeps 10 ms between its turns, the loop waits for events as the
// application's own does, so the window answers the network (an acknowledgement, a reply) at once
// and the gaps a test measures are the window's own.
template <class Predicate> bool run_until(Predicate done, int ms) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer check, deadline;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(5);
    deadline.start(ms);
    loop.exec();
    return done();
}

} // namespace marovex::testing
