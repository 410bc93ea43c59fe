#pragma once

// Programs that play the demo on machines without a sound card (containers, CI): SDL's disk
// driver plays the music into the void, in real time, through a pipe of the process's own that
// a thread drains. SDL takes only a regular file or a FIFO (no /dev/null), and a file would grow
// by 40 MB a play; the pipe, named through /proc/self/fd, goes with the process however it
// ends. Scripts do the same with scripts/xvfb.sh's fws_discard_sound.

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Does nothing when SDL_AUDIODRIVER chooses a driver or /dev/snd is there.
inline void DiscardSoundWithoutSoundCard()
{
    struct stat sound{};
    if (std::getenv("SDL_AUDIODRIVER") || stat("/dev/snd", &sound) == 0)
        return;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return; // the sound system then says that no device opened
    std::thread([in = ends[0]] {
        char buffer[65536];
        ssize_t bytes;
        while ((bytes = read(in, buffer, sizeof(buffer))) > 0 || (bytes < 0 && errno == EINTR))
        {
        }
    }).detach();
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", ("/proc/self/fd/" + std::to_string(ends[1])).c_str(), 1);
}
