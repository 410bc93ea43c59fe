#pragma once

// Effect files for the tests, made by the project's effect compiler from the system copy
// effect, and a manager fed from an in-memory file table.

#include "EffectCompiler/EffectCompiler.h"
#include "EffectSystem/EffectManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

inline std::string CompileSystemCopyEffect()
{
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path();
    std::vector<uint8_t> output;
    std::string error;
    EXPECT_TRUE(CompileShaderDescription(root / "Data/Sources/Shaders/SYSCopy.effect", output, error)) << error;
    return std::string(output.begin(), output.end());
}

// Replaces the first occurrence of from with to (the test fails when it is missing).
inline std::string Patch(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct FEffectFiles
{
    std::shared_ptr<std::map<std::string, std::string>> Files = std::make_shared<std::map<std::string, std::string>>();
    std::shared_ptr<std::vector<std::string>> Reads = std::make_shared<std::vector<std::string>>();

    FEffectSources Sources(FRHIDevice* device) const
    {
        FEffectSources sources;
        sources.Device = device;
        auto files = Files;
        auto reads = Reads;
        sources.ReadFile = [files, reads](const char* name, std::vector<uint8_t>& data) {
            reads->push_back(name);
            auto it = files->find(name);
            if (it == files->end())
                return false;
            data.assign(it->second.begin(), it->second.end());
            return true;
        };
        return sources;
    }
};
