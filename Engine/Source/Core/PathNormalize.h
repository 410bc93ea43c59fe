#pragma once

#include <cstdint>

// Longest normalised virtual file name, in characters without the terminator.
constexpr int32_t MaxNormalizedPathLength = 256;

// Writes the normalised form of a virtual file name and a terminator into buffer
// (MaxNormalizedPathLength + 1 bytes) and returns its length. Normalising skips leading
// separators, lower-cases 'A' to 'Z', turns '/' into '\', collapses runs of separators and
// drops trailing ones, so every spelling of a path maps to one text (and one name key).
// A null or empty path gives "" and 0 silently. A path that is longer than the limit, or
// that is made only of separators, is the fatal error "Path is to long !"; should a fatal
// hook let the process go on, the result is "" and 0.
int32_t NormalizePathToBuffer(const char* path, char* buffer);

// The same with a limit of capacity characters; buffer holds capacity + 1 bytes. Capacity 0
// writes nothing and returns 0.
int32_t NormalizePathToBuffer(const char* path, char* buffer, int32_t capacity);
