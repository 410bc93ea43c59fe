#pragma once

#include "Core/Log.h"
#include "Core/Tests/TestDirectory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline void WriteHostFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void WriteHostFile(const std::string& path, const std::string& text)
{
    WriteHostFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::vector<uint8_t> ReadHostFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Records fatal messages instead of ending the process, so a test can see both the message
// and what the operation returned afterwards.
class FFatalCapture
{
public:
    FFatalCapture()
    {
        Messages().clear();
        SetLogHooks(nullptr, &Capture);
    }
    ~FFatalCapture() { ClearLogHooks(); }

    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> messages;
        return messages;
    }

private:
    static int32_t Capture(const char* message)
    {
        Messages().push_back(message);
        return 0;
    }
};

// Inside a death test: no error box may wait for a click under a test display.
inline void PrepareToDie()
{
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ClearLogHooks();
}

// Deterministic bytes that compress somewhat (text-like runs mixed with noise).
inline std::vector<uint8_t> MakeTestBytes(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const uint32_t r = state >> 24;
        bytes[i] = (r & 0x80) ? uint8_t("fernwaystone archive "[i % 21]) : uint8_t(r);
    }
    return bytes;
}
