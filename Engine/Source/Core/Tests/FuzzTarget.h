#pragma once

// Shared by the libFuzzer targets (fws_fuzz in cmake/Fernwaystone.cmake) and their seed
// writers. A reader that refuses its input through a fatal report has done its job: the
// fatal hook takes the report and returns, and the reader goes on with its failure result as
// the log function allows when a hook is installed, so only crashes and sanitizer reports
// count as findings. (Throwing out of the reader instead would skip the clean-up that a
// returning report gets, and every refusal would show up as a leak.)

#include "Core/Log.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline int32_t IgnoreFuzzRefusal(const char*)
{
    return 0;
}

// Runs one input through body (a callable taking no arguments) with fatal reports returning.
template <typename TBody>
int RunFuzzInput(TBody&& body)
{
    SetLogHooks(nullptr, &IgnoreFuzzRefusal);
    body();
    return 0;
}

// Seed writers: each seed is one file of the corpus directory given as the first argument.
inline bool WriteFuzzSeed(const std::string& directory, const std::string& name, const void* data, size_t size)
{
    std::ofstream file(directory + "/" + name, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(data), std::streamsize(size));
    return bool(file);
}

inline bool WriteFuzzSeed(const std::string& directory, const std::string& name, const std::vector<uint8_t>& bytes)
{
    return WriteFuzzSeed(directory, name, bytes.data(), bytes.size());
}
