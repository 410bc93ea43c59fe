// Presses a window's close box the way a window manager does: sends it a WM_PROTOCOLS
// client message with WM_DELETE_WINDOW. Usage: SendCloseRequest <window id>

#include <X11/Xlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const char* const Usage = "usage: SendCloseRequest <window id>\n"
                          "       SendCloseRequest --help\n"
                          "Presses the close box of the X window with that id (decimal, or hexadecimal after 0x) on the\n"
                          "display DISPLAY names, as a window manager does: sends it WM_DELETE_WINDOW.\n";
}

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0))
    {
        fputs(Usage, stdout);
        return 0;
    }
    // Anything but one whole number is refused: strtoul would read "--help" or "12x" as a window.
    char* end = nullptr;
    const unsigned long id = argc == 2 && isdigit((unsigned char)argv[1][0]) ? strtoul(argv[1], &end, 0) : 0;
    if (argc != 2 || !end || *end || id == 0)
    {
        if (argc != 2)
            fprintf(stderr, "SendCloseRequest: takes one window id, not %d arguments", argc - 1);
        else
            fprintf(stderr, "SendCloseRequest: %s %s", argv[1][0] == '-' ? "unknown option" : "not a window id:", argv[1]);
        fprintf(stderr, " (SendCloseRequest --help for the usage)\n");
        return 2;
    }
    const Window window = Window(id);
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr, "cannot open display\n");
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    return sent ? 0 : 1;
}
