#pragma once

// Where no D-Bus session bus runs (DBUS_SESSION_BUS_ADDRESS unset or empty, and no socket
// $XDG_RUNTIME_DIR/bus), the libraries under the setup dialog and the window (SDL for the
// screensaver and input methods, GTK's accessibility bridge) would each try to autolaunch one:
// they fork dbus-launch and wait for its answer through a pipe, which any process forked
// meanwhile by another thread keeps open until that process ends, and which may leave a bus
// daemon running after the demo. Nothing here needs a bus that is not already running: this
// tells those libraries that there is none ("disabled:"), so they go on at once.
// Sets an environment variable: call it before any other thread starts.
void PlatformDisableSessionBusAutolaunch();
