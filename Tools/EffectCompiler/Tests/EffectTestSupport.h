/*
 * Helpers shared by the effect compiler tests: file writing and reading, attribute queries in the
 * loader's style, Base64 attribute decoding, same-named child lookup and parsing a shader element
 * into an FShaderContainer. The readers record failures through EXPECT and still return a value,
 * so a test goes on and reports every wrong attribute.
 */
#pragma once

// Shared by the effect compiler tests: file helpers and the engine's way of reading effect-file
// attributes.

#include "EffectCompiler/Base64.h"
#include "EffectCompiler/EffectCompiler.h"
#include "ShaderCompiler/ShaderContainer.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace EffectTest
{
namespace fs = std::filesystem;

inline std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector. The extra parentheses stop the line
    // being read as a function declaration.
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    // Creates missing parent folders first. Binary mode keeps newlines exactly as written.
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// The engine's hexadecimal attribute query: sscanf "0x%X", exactly one value.
inline bool QueryHex(const tinyxml2::XMLElement* element, const char* name, unsigned& value)
{
    const char* text = element->Attribute(name);
    // The literal 0x must match, so a 0X-prefixed or decimal value gives false.
    return text != nullptr && std::sscanf(text, "0x%X", &value) == 1;
}

inline int IntOf(const tinyxml2::XMLElement* element, const char* name)
{
    // tinyxml2 leaves value untouched on failure, so -12345 marks a missing or non-integer
    // attribute.
    int value = -12345;
    EXPECT_EQ(element->QueryIntAttribute(name, &value), tinyxml2::XML_SUCCESS) << name;
    return value;
}

inline float FloatOf(const tinyxml2::XMLElement* element, const char* name)
{
    float value = -12345.0f;
    EXPECT_EQ(element->QueryFloatAttribute(name, &value), tinyxml2::XML_SUCCESS) << name;
    return value;
}

// Bytes of a Base64 attribute.
inline std::vector<uint8_t> DecodedOf(const tinyxml2::XMLElement* element, const char* name)
{
    std::vector<uint8_t> bytes;
    const char* text = element->Attribute(name);
    EXPECT_NE(text, nullptr) << name;
    // A missing attribute gives an empty vector and two recorded failures.
    EXPECT_TRUE(text && Base64Decode(text, bytes)) << name;
    return bytes;
}

inline std::vector<const tinyxml2::XMLElement*> Children(const tinyxml2::XMLElement* parent, const char* name)
{
    std::vector<const tinyxml2::XMLElement*> children;
    for (auto* child = parent->FirstChildElement(name); child; child = child->NextSiblingElement(name))
        children.push_back(child);
    return children;
}

// The stage container of a shader element, checked against its BytecodeSize.
inline FShaderContainer StageOf(const tinyxml2::XMLElement* pass, const char* element)
{
    FShaderContainer container;
    const tinyxml2::XMLElement* shader = pass->FirstChildElement(element);
    EXPECT_NE(shader, nullptr) << element;
    // A missing stage returns a default container, so the caller's checks fail without a crash.
    if (!shader)
        return container;
    const std::vector<uint8_t> bytes = DecodedOf(shader, "RAWValue");
    EXPECT_EQ(IntOf(shader, "BytecodeSize"), int(bytes.size())) << element;
    EXPECT_TRUE(ParseShaderContainer(bytes.data(), bytes.size(), container)) << element;
    return container;
}

inline const FShaderResourceInfo* FindResource(const FShaderContainer& container, const std::string& name)
{
    // The returned pointer points into container, so it is valid only while container lives.
    for (const FShaderResourceInfo& resource : container.Resources)
        if (resource.Name == name)
            return &resource;
    return nullptr;
}
} // namespace EffectTest
