#include "System/EmbeddedArchive.h"

// Defined by the archive object (an .incbin of the packed Data/ directory) when it is linked
// into the executable; weak, so executables without one still link and see null.
extern "C" {
extern const unsigned char fws_embedded_archive_begin[] __attribute__((weak));
extern const unsigned char fws_embedded_archive_end[] __attribute__((weak));
}

bool PlatformGetEmbeddedArchive(const void** data, size_t* size)
{
    const unsigned char* begin = fws_embedded_archive_begin;
    const unsigned char* end = fws_embedded_archive_end;
    if (!begin || !end || end < begin)
        return false;
    if (data)
        *data = begin;
    if (size)
        *size = size_t(end - begin);
    return true;
}
