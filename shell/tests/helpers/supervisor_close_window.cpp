// Asks an X11 window to close, as a window manager's close button does: sends WM_DELETE_WINDOW to
// every window whose name is the given title. Exits 0 when at least one was asked, 1 when none was
// found (the caller retries), 2 when there is no display.
//
// Usage: supervisor_close_window TITLE

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <string>

namespace {

// A window can go away between the listing of its parent's children and the questions asked of it
// (toolkits make and drop windows of their own at start-up): that window is simply not a match.
int ignoreVanishedWindow(Display*, XErrorEvent*)
{
    return 0;
}

bool hasTitle(Display* display, Window window, const std::string& title)
{
    char* name = nullptr;
    bool matches = false;
    if (XFetchName(display, window, &name) && name) {
        matches = title == name;
        XFree(name);
    }
    return matches;
}

int closeMatching(Display* display, Window window, const std::string& title, Atom protocols, Atom deleteWindow)
{
    int asked = 0;
    if (hasTitle(display, window, title)) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        ++asked;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            asked += closeMatching(display, children[i], title, protocols, deleteWindow);
        if (children)
            XFree(children);
    }
    return asked;
}

}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    XSetErrorHandler(ignoreVanishedWindow);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    int asked = closeMatching(display, DefaultRootWindow(display), argv[1], protocols, deleteWindow);
    XFlush(display);
    XCloseDisplay(display);
    return asked > 0 ? 0 : 1;
}
