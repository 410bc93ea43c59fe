#pragma once

class FApplication;
class FWindowInterface;

// Initialises the application ("Failed to initialize subsystems !" when that fails, which
// ends the process), runs update and render each frame until the window asks to close or
// the frame logic ends the run, then shuts the application down. Returns the exit code 0.
// With profile, every frame is timed and the table is written at shutdown.
int RunApplication(FApplication& application, FWindowInterface& window, bool vsync, bool profile = false);
