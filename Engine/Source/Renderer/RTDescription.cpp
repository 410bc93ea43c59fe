/*
 * Turns key = value text into entries and checks them for the ray-tracing core. Parse normalises
 * the whole text first, then reads it line by line into Entries, keyed by the hashed key, while
 * lines it cannot use go to Problems as "line N: reason". The getters and Find look entries up by
 * hashing the requested key the same way. ReadCoreSettings runs on the parsed result: it reports
 * every stored problem and unknown key, then copies the three limited numbers and the Intersector
 * list into settings, keeping each default it refuses.
 */
#include "Renderer/RTDescription.h"

#include "Core/Log.h"
#include "Core/NumberText.h"

#include <cstdio>
#include <cstring>

namespace
{
// The only keys ReadCoreSettings accepts; they are compared with the key as written after blanks
// are removed, not with its hash.
const char* const GKnownKeys[] = {"RayPayloadInBytes", "RayAttributesInBytes", "MaxTraceRecursion", "Intersector"};

// Tabs become spaces, CR LF and lone CR become LF, then every space goes: no blank is left.
std::string Normalise(const char* text, size_t length)
{
    std::string out;
    out.reserve(length);
    // Reading stops at the length or at the first NUL, whichever comes first, so any text after an
    // embedded NUL is ignored.
    for (size_t i = 0; i < length && text[i] != '\0'; ++i)
    {
        const char c = text[i];
        if (c == '\t' || c == ' ')
            continue;
        if (c == '\r')
        {
            // CR LF collapses to one LF so a Windows line ending does not count as two lines in
            // Parse's line numbers.
            if (i + 1 < length && text[i + 1] == '\n')
                ++i;
            out.push_back('\n');
            continue;
        }
        out.push_back(c);
    }
    return out;
}
} // namespace

bool FRTDescription::ParseListItem(const char* start, const char* end, std::string& name, std::string& first, std::string& second)
{
    if (!start || !end || end <= start)
        return false;
    // start is the '[' itself, so the name begins one past it; an item "[Sphere:Hit,Occ]" gives
    // name "Sphere", first "Hit" and second "Occ", with the ']' at end excluded.
    const char* nameStart = start + 1;
    const char* colon = static_cast<const char*>(memchr(nameStart, ':', size_t(end - nameStart)));
    if (!colon)
        return false;
    const char* firstStart = colon + 1;
    // The first comma after the colon splits the two strings, so any further comma stays inside
    // the second.
    const char* comma = static_cast<const char*>(memchr(firstStart, ',', size_t(end - firstStart)));
    if (!comma)
        return false;
    name.assign(nameStart, colon);
    first.assign(firstStart, comma);
    second.assign(comma + 1, end);
    // The strings are assigned even when false is returned, so callers must not use them then.
    return !name.empty() && !first.empty() && !second.empty();
}

void FRTDescription::Parse(const char* text, size_t length)
{
    // Both results are rebuilt from scratch, so a second Parse forgets everything from the first;
    // a null text leaves them empty with no problem noted.
    Entries.clear();
    Problems.clear();
    if (!text)
        return;
    const std::string normalised = Normalise(text, length);
    size_t lineStart = 0;
    uint32_t lineNumber = 0;
    // After normalising, a line holding only blanks is empty and is skipped like a '#' comment,
    // but it is still counted so later problem lines keep their numbers.
    while (lineStart < normalised.size())
    {
        size_t lineEnd = normalised.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = normalised.size();
        const std::string line = normalised.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
        {
            Problems.push_back("line " + std::to_string(lineNumber) + ": no \"=\"");
            continue;
        }
        FRTDescriptionEntry entry;
        // The split is at the first '=', so any further '=' belongs to the value; an empty key is
        // stored like any other.
        entry.Key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (!value.empty() && value[0] == '[')
        {
            size_t open = std::string::npos;
            // Each ']' is paired with the most recent '[' before it, so "[a:x,y][b:z,w]" yields
            // items a and b; a malformed item is dropped silently as long as another is valid, and
            // a repeated name keeps its last pair.
            for (size_t i = 0; i < value.size(); ++i)
            {
                if (value[i] == '[')
                    open = i;
                else if (value[i] == ']' && open != std::string::npos)
                {
                    std::string name, first, second;
                    if (ParseListItem(value.data() + open, value.data() + i, name, first, second))
                        entry.List[name] = {first, second};
                }
            }
            if (entry.List.empty())
            {
                Problems.push_back("line " + std::to_string(lineNumber) + ": \"" + entry.Key + "\" has no valid [name:first,second] item");
                continue;
            }
        }
        else
        {
            int32_t signedValue = 0;
            uint32_t unsignedValue = 0;
            float floatValue = 0.0f;
            const int signedRead = ScanNumbers(value.c_str(), "%i", &signedValue);
            const int unsignedRead = ScanNumbers(value.c_str(), "%u", &unsignedValue);
            const int floatRead = ScanNumbers(value.c_str(), "%f", &floatValue);
            // A read of 1 or EOF counts, and the line is kept if any of the three forms counts;
            // each form that did not read exactly one value stores 0, so a value that reads only
            // as a float is stored with both integer fields 0.
            const auto counts = [](int read) { return read == 1 || read == EOF; };
            if (!counts(signedRead) && !counts(unsignedRead) && !counts(floatRead))
            {
                Problems.push_back("line " + std::to_string(lineNumber) + ": \"" + entry.Key + "\" has no number");
                continue;
            }
            entry.SignedValue = signedRead == 1 ? signedValue : 0;
            entry.UnsignedValue = unsignedRead == 1 ? unsignedValue : 0;
            entry.FloatValue = floatRead == 1 ? floatValue : 0.0f;
        }
        // A repeated key replaces the earlier entry, so the last line for a key wins.
        const FNameKey key = ComputeNameKey(entry.Key.c_str(), entry.Key.size());
        Entries[key] = std::move(entry);
    }
}

const FRTDescriptionEntry* FRTDescription::Find(const char* key) const
{
    // A null key is looked up as the empty string.
    const std::string text = key ? key : "";
    const auto found = Entries.find(ComputeNameKey(text.c_str(), text.size()));
    return found == Entries.end() ? nullptr : &found->second;
}

uint32_t FRTDescription::GetUnsigned(const char* key, uint32_t defaultValue) const
{
    const FRTDescriptionEntry* entry = Find(key);
    return entry ? entry->UnsignedValue : defaultValue;
}

int32_t FRTDescription::GetInt(const char* key, int32_t defaultValue) const
{
    const FRTDescriptionEntry* entry = Find(key);
    return entry ? entry->SignedValue : defaultValue;
}

float FRTDescription::GetFloat(const char* key, float defaultValue) const
{
    const FRTDescriptionEntry* entry = Find(key);
    return entry ? entry->FloatValue : defaultValue;
}

const FRTDescriptionEntry::FList& FRTDescription::GetList(const char* key) const
{
    // The static empty list lets callers keep the returned reference without a null check.
    static const FRTDescriptionEntry::FList empty;
    const FRTDescriptionEntry* entry = Find(key);
    return entry ? entry->List : empty;
}

bool FRTDescription::ReadCoreSettings(FRTCoreSettings& settings, const char* source) const
{
    // settings is reset to its defaults first, so a refused value leaves the default rather than
    // one from an earlier call.
    settings = FRTCoreSettings();
    const char* name = source ? source : "";
    bool accepted = true;
    // Every skipped line makes the result false, even when no core key was on it.
    for (const std::string& problem : Problems)
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Ray-tracing description of \"%s\", %s: skipped", name, problem.c_str());
        accepted = false;
    }
    for (const auto& [key, entry] : Entries)
    {
        bool known = false;
        for (const char* knownKey : GKnownKeys)
            known = known || entry.Key == knownKey;
        if (!known)
        {
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Ray-tracing description of \"%s\": unknown key \"%s\" refused", name,
                entry.Key.c_str());
            accepted = false;
        }
    }
    const auto readLimited = [&](const char* key, uint32_t& out, uint32_t limit) {
        const FRTDescriptionEntry* entry = Find(key);
        if (!entry)
            return;
        // A list, a value of 0 (also what a non-integer or empty value is stored as) or one above
        // limit is refused; for example, MaxTraceRecursion = 40 is above 31, so the default of 1
        // stays.
        if (!entry->List.empty() || entry->UnsignedValue == 0 || entry->UnsignedValue > limit)
        {
            LogMessage(FLL_Warning, LOG_SOURCE, __LINE__,
                "Ray-tracing description of \"%s\": %s = %u refused (1 to %u); %u is used", name, key, entry->UnsignedValue, limit,
                out);
            accepted = false;
            return;
        }
        out = entry->UnsignedValue;
    };
    // A payload has no limit of its own beyond what the pipeline's stack can hold; 4096 bytes
    // is far above any real payload and keeps an absurd value from reaching the driver.
    readLimited("RayPayloadInBytes", settings.PayloadBytes, 4096);
    readLimited("RayAttributesInBytes", settings.AttributeBytes, MaxAttributeBytes);
    readLimited("MaxTraceRecursion", settings.MaxRecursion, MaxTraceRecursion);
    // An Intersector entry without items can only come from a numeric line, since Parse drops list
    // lines that have no valid item.
    if (const FRTDescriptionEntry* intersectors = Find("Intersector"); intersectors && intersectors->List.empty())
    {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "Ray-tracing description of \"%s\": Intersector is not a list; refused", name);
        accepted = false;
    }
    // The list is a map, so intersectors come out ordered by name, each with its two strings.
    for (const auto& [itemName, exports] : GetList("Intersector"))
        settings.Intersectors.push_back({itemName, exports.first, exports.second});
    return accepted;
}
