#pragma once

#include "Core/NameKey.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// One value of a ray-tracing description: a number read three ways, or a list of named
// string pairs.
struct FRTDescriptionEntry
{
    using FList = std::map<std::string, std::pair<std::string, std::string>>;

    int32_t SignedValue = 0;
    uint32_t UnsignedValue = 0;
    float FloatValue = 0.0f;
    FList List;
    // The key as written (after the blanks are removed), for messages.
    std::string Key;
};

// What the ray-tracing core takes from a description, checked against the pipeline's limits.
struct FRTCoreSettings
{
    struct FIntersector
    {
        std::string Name;
        std::string Intersection;
        std::string OcclusionIntersection;
    };

    uint32_t PayloadBytes = 16;
    uint32_t AttributeBytes = 8;
    uint32_t MaxRecursion = 1;
    // In name order.
    std::vector<FIntersector> Intersectors;
};

// The key = value configuration text that a ray-tracing library carries in its private data.
// Parsing never fails: lines it cannot use are skipped (and noted in GetProblems).
class FRTDescription
{
public:
    // Largest hit-attribute size and trace recursion a pipeline may declare.
    static constexpr uint32_t MaxAttributeBytes = 32;
    static constexpr uint32_t MaxTraceRecursion = 31;

    void Parse(const char* text, size_t length);

    uint32_t GetUnsigned(const char* key, uint32_t defaultValue) const;
    int32_t GetInt(const char* key, int32_t defaultValue) const;
    float GetFloat(const char* key, float defaultValue) const;
    // An absent key gives a shared empty list.
    const FRTDescriptionEntry::FList& GetList(const char* key) const;
    const FRTDescriptionEntry* Find(const char* key) const;

    // Reads one "[name:first,second]" item (start at the '[', end at the ']'); true when the
    // name, both strings and their separators are present.
    static bool ParseListItem(const char* start, const char* end, std::string& name, std::string& first, std::string& second);

    // Reads the core's four keys. Keys it does not know, a payload or attribute size of 0 (a
    // missing value), sizes or depths above the pipeline's limits, and lines that were
    // skipped are reported (warning, naming the source) and leave the default in place.
    // False when anything was refused.
    bool ReadCoreSettings(FRTCoreSettings& settings, const char* source) const;

    const std::map<FNameKey, FRTDescriptionEntry>& GetEntries() const { return Entries; }
    // Lines that were skipped, as "line N: reason".
    const std::vector<std::string>& GetProblems() const { return Problems; }

private:
    std::map<FNameKey, FRTDescriptionEntry> Entries;
    std::vector<std::string> Problems;
};
