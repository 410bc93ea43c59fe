#include "Core/NumberText.h"

#include <clocale>
#include <cstdio>
#include <locale.h>

namespace
{
// glibc hands out its built-in C locale here: nothing is loaded or allocated.
locale_t CLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// The C locale on this thread for the scope's life; the thread's own (often the process's)
// comes back after it.
class FCLocaleScope
{
public:
    FCLocaleScope() : Previous(uselocale(CLocale())) {}
    ~FCLocaleScope() { uselocale(Previous); }
    FCLocaleScope(const FCLocaleScope&) = delete;
    FCLocaleScope& operator=(const FCLocaleScope&) = delete;

private:
    locale_t Previous;
};
} // namespace

int ScanNumbers(const char* text, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int read;
    {
        FCLocaleScope scope;
        read = vsscanf(text, format, arguments);
    }
    va_end(arguments);
    return read;
}

int FormatNumbersV(char* buffer, size_t size, const char* format, va_list arguments)
{
    FCLocaleScope scope;
    return vsnprintf(buffer, size, format, arguments);
}

int FormatNumbers(char* buffer, size_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int written = FormatNumbersV(buffer, size, format, arguments);
    va_end(arguments);
    return written;
}
