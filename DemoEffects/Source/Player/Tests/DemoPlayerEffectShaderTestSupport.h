#pragma once

// Shared by the shader effect's tests: a description read from its text, and the key of a
// parameter's name.

#include "Core/NameKey.h"
#include "Player/DemoPlayerEffectShader.h"

#include <cstdint>
#include <string>

inline void Read(FDemoPlayerEffectShader& effect, const std::string& text)
{
    effect.ReadDescriptionText(text.c_str(), text.size());
}

inline uint64_t Key(const char* name)
{
    return ComputeNameKey(name);
}
