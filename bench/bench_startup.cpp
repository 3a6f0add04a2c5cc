// Start-up time of the tool, measured from outside as the user sees it: from the exec of the
// program to its main window being mapped on the X display (a MapNotify of a top-level window
// whose name starts with "Marovex"), RUNS times; prints each time and the median. The tool takes
// no arguments and reads no environment of its own, so nothing inside it is touched.
//
//   marovex-bench-startup RUNS PROGRAM
//
// Needs DISPLAY (scripts/bench runs Xvfb) and, since the tool broadcasts from its start, the
// private test LAN.

#include "netns.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

std::string window_name(Display* display, Window window) {
    // _NET_WM_NAME (UTF-8) first, the ICCCM name otherwise.
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, net_wm_name, 0, 256, False, utf8, &type, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
    }
    if (name.empty()) {
        char* plain = nullptr;
        if (XFetchName(display, window, &plain) && plain != nullptr) {
            name = plain;
            XFree(plain);
        }
    }
    return name;
}

// One run: the milliseconds from the fork to the map of the window, or a negative value.
double one_run(Display* display, const char* program) {
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True); // drop what is left of the previous run
    const Steady::time_point start = Steady::now();
    const pid_t child = fork();
    if (child == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    const int fd = ConnectionNumber(display);
    while (ms < 0 && std::chrono::duration<double>(Steady::now() - start).count() < 30) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && window_name(display, event.xmap.window).starts_with("Marovex")) {
                ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
                break;
            }
        }
        if (ms >= 0)
            break;
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "marovex-bench-startup: the tool ended before its window showed\n");
            return -1;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 20000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: marovex-bench-startup RUNS PROGRAM\n");
        return 2;
    }
    if (!marovex::testing::in_private_network()) {
        std::fprintf(stderr, "marovex-bench-startup: the tool broadcasts from its start; run this inside the "
                             "private test LAN (scripts/bench), never on the host network\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "marovex-bench-startup: cannot open the display\n");
        return 1;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const double ms = one_run(display, argv[2]);
        if (ms < 0)
            return 1;
        times.push_back(ms);
        std::printf("run_ms=%.1f\n", ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("median_ms=%.1f\nmin_ms=%.1f\nmax_ms=%.1f\nruns=%d\n", times[times.size() / 2], times.front(),
                times.back(), runs);
    XCloseDisplay(display);
    return 0;
}
