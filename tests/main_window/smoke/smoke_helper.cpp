// X11 helper of the smoke test, for a window of another process:
//   pixavo_smoke_helper find TITLE TIMEOUT_MS   prints the id of the mapped window titled TITLE
//   pixavo_smoke_helper count TITLE             prints how many mapped windows have that title
//   pixavo_smoke_helper screenshot FILE.png     saves the whole screen
//   pixavo_smoke_helper close ID                asks the window to close (WM_DELETE_WINDOW)
#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads _NET_WM_NAME as UTF8_STRING, up to 1024 32-bit units, into a string of count bytes.
// Returns an empty title when the read fails or yields no data. XInternAtom with False creates the
// atoms if they do not exist yet.
std::string windowTitle(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Depth-first walk of the window tree below the given window. A window matches when it is viewable
// and its title equals the given one. Children are searched whether or not their parent matched.
// The walk stops below a window whose XQueryTree fails, and the child list is freed after the
// recursion.
void collect(Display* display, Window window, const std::string& title, std::vector<Window>& found)
{
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        windowTitle(display, window) == title)
        found.push_back(window);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) collect(display, children[i], title, found);
    if (children) XFree(children);
}

std::vector<Window> windowsTitled(Display* display, const std::string& title)
{
    std::vector<Window> found;
    // The search starts at the default screen's root window.
    collect(display, DefaultRootWindow(display), title, found);
    return found;
}

// Grabs the whole root window and copies it pixel by pixel into an RGB32 image, forcing the top
// byte to 0xff. Returns 1 if the grab or the PNG save fails, and 0 otherwise.
int screenshot(Display* display, const char* file)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                              ZPixmap);
    if (!image) return 1;
    QImage picture(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) picture.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
    XDestroyImage(image);
    return picture.save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

// Sends the WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, which asks the window to close
// rather than destroying it. Returns 0 once the message is flushed; whether the window actually
// closes is not checked.
int closeWindow(Display* display, Window window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return 0;
}

}  // namespace

// Exit codes: 2 for too few arguments, no display or an unknown command; 1 when find times out or
// a screenshot fails; 0 on success.
int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X display\n");
        return 2;
    }
    const std::string command = argv[1];
    int result = 2;
    // find polls every 50 ms until the deadline and prints the first match's id in decimal. A
    // timeout of 0, or a non-numeric one (which atoi reads as 0), gives a deadline already passed,
    // so result stays 1.
    if (command == "find" && argc == 4) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
        result = 1;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<Window> found = windowsTitled(display, argv[2]);
            if (!found.empty()) {
                std::printf("%lu\n", found.front());
                result = 0;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } else if (command == "count") {
        // count returns 0 even when no window matches, printing 0.
        std::printf("%zu\n", windowsTitled(display, argv[2]).size());
        result = 0;
    } else if (command == "screenshot") {
        result = screenshot(display, argv[2]);
    } else if (command == "close") {
        // The id is read in decimal, the same form that find prints.
        result = closeWindow(display, Window(std::strtoul(argv[2], nullptr, 10)));
    }
    XCloseDisplay(display);
    return result;
}
