#pragma once

#include <cstdarg>
#include <cstddef>

// Numbers in the engine's text (descriptions, effect files, logs, tables, file names) are read
// and written in one form, the C locale's ('.' before the decimals), whatever locale the
// process runs in: the setup dialog's toolkit takes the desktop's from the environment, and
// "0.9" must not read as 0, nor 2.5 print as "2,5", under a decimal comma. These are sscanf and
// snprintf with the C locale on the calling thread only, for the call: no other thread's
// locale changes, and whoever sets the process's locale, and when, does not matter.
int ScanNumbers(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int FormatNumbers(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatNumbersV(char* buffer, size_t size, const char* format, va_list arguments) __attribute__((format(printf, 3, 0)));
