/*
 * Keeps a material's numeric, texture and sampler parameter overrides in three key-indexed lists,
 * plus a list of parameter descriptions. It reads and writes them in an archive form and applies
 * them to a shader or a linked program. Lookups and first writes reach only the parent's own
 * lists, one level up, and a first write copies the parent's entry into this set. Every path that
 * changes an entry ends in Rebuild, which with hashing on re-sorts the three lists by key and
 * recomputes ContentHash, so pointers to entries can move after any change. Save and the reading
 * constructor use the same order: values, textures, samplers, then infos.
 */
#include "SceneManager/MaterialTweakables.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "RHI/RHIDevice.h"
#include "RHI/RHILinkedProgram.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace
{
// Smallest records of the archive form, for checking counts against what remains.
constexpr uint64_t MinimumValueBytes = 8 + 4 + 1 + 2 + 4;
// A texture or sampler record is at least its 8-byte key and its 1-byte present flag; a present
// object's fields follow these.
constexpr uint64_t MinimumTextureBytes = 8 + 1;
constexpr uint64_t MinimumSamplerBytes = 8 + 1;
constexpr uint64_t MinimumInfoBytes = 8 + 4 + 4 + 4 + 4 + 4;

// Writes the value's bytes with the bool rule: a bool is the integer 1 or 0.
void StoreValueBytes(FTweakableValue& value, uint32_t varType, const void* data, uint32_t size)
{
    uint8_t* bytes = value.Data();
    // Null data clears the whole stored value, whatever size says: SetRawValue(key, nullptr, 4) on
    // a 64-byte value zeroes all 64 bytes.
    if (!data)
    {
        if (value.Size)
            memset(bytes, 0, value.Size);
        return;
    }
    if (varType == FRHIVT_Bool)
    {
        if (size == 0)
            return;
        // The whole value is zeroed first, so on a 16-byte bool value only the first 4 bytes hold
        // the flag and the other 12 are 0.
        if (value.Size)
            memset(bytes, 0, value.Size);
        // Only the first source byte is read: 0x07 stores the int32 1, and 0x00 stores 0.
        const int32_t flag = *static_cast<const uint8_t*>(data) != 0 ? 1 : 0;
        memcpy(bytes, &flag, std::min<uint32_t>(value.Size, 4));
        return;
    }
    // Other types copy the shorter of the two sizes and leave the rest alone: a 16-byte value set
    // with 12 bytes keeps its last 4 bytes.
    memcpy(bytes, data, std::min(value.Size, size));
}

template <typename T>
void SortByKey(std::vector<T>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const T& a, const T& b) { return a.Key < b.Key; });
}

template <typename T>
T* FindEntry(std::vector<T>& entries, uint64_t key)
{
    for (T& entry : entries)
        if (entry.Key == key)
            return &entry;
    return nullptr;
}

template <typename T>
const T* FindEntry(const std::vector<T>& entries, uint64_t key)
{
    for (const T& entry : entries)
        if (entry.Key == key)
            return &entry;
    return nullptr;
}

bool ReadFileList(FArchiveRead& archive, std::vector<std::string>& names)
{
    uint64_t count = 0;
    // With a minimum of 4 bytes per name, ReadCount can reject a count that the rest of the
    // archive cannot hold before the resize below allocates for it.
    if (!archive.ReadCount(count, 4))
        return false;
    names.resize(size_t(count));
    for (std::string& name : names)
        archive.ReadString(name);
    return !archive.IsDamaged();
}

void WriteFileList(FArchiveWrite& archive, const std::vector<std::string>& names)
{
    archive.WriteValue(uint64_t(names.size()));
    for (const std::string& name : names)
        archive.WriteString(name);
}
}

FTweakableValue::FTweakableValue(const FTweakableValue& other)
{
    *this = other;
}

FTweakableValue& FTweakableValue::operator=(const FTweakableValue& other)
{
    // This check is needed because Allocate clears Inline and frees Block before the copy, so
    // self-assignment would wipe the bytes it copies from.
    if (this == &other)
        return *this;
    Key = other.Key;
    VarType = other.VarType;
    Components = other.Components;
    Count = other.Count;
    // Allocate sets Size before the memcpy, so Data() on both sides picks the same storage kind: a
    // 64-byte source goes to a fresh Block, a 12-byte one to Inline.
    Allocate(other.Size);
    if (Size)
        memcpy(Data(), other.Data(), Size);
    return *this;
}

void FTweakableValue::Allocate(uint32_t size)
{
    Size = size;
    memset(Inline, 0, sizeof(Inline));
    Block.reset();
    // Exactly 16 bytes still fits Inline. Seventeen or more get a heap block, which make_unique
    // value-initializes to zero.
    if (size > sizeof(Inline))
        Block = std::make_unique<uint8_t[]>(size);
}

FMaterialTweakables::FMaterialTweakables(bool hashing) : HashingEnabled(hashing ? 1 : 0)
{
}

FMaterialTweakables::FMaterialTweakables(FMaterialTweakables* parent, bool hashing)
    : Parent(parent), HashingEnabled(hashing ? 1 : 0)
{
}

FMaterialTweakables::FMaterialTweakables(FArchiveRead& archive, FMaterialTweakables* parent, bool hashing, FRHIDevice* device)
    : Parent(parent), HashingEnabled(hashing ? 1 : 0)
{
    if (!device)
        device = FApplication::CurrentDevice();
    // A set holds one entry of a kind per key (the adding operations keep the first): a key
    // that comes again stops the reading, as the order of equal keys would not survive a save.
    std::unordered_set<uint64_t> keys;
    auto firstOfKey = [&](uint64_t key) {
        if (keys.insert(key).second)
            return true;
        archive.MarkDamaged();
        return false;
    };
    uint64_t count = 0;
    // Each list is read only while everything before it was intact, so a damaged archive stops at
    // the first bad record and the later lists stay empty.
    bool intact = archive.ReadCount(count, MinimumValueBytes);
    if (intact)
    {
        Values.reserve(size_t(count));
        for (uint64_t i = 0; i < count && intact; ++i)
        {
            FTweakableValue value;
            intact = ReadValue(archive, value) && firstOfKey(value.Key);
            if (intact)
                Values.push_back(std::move(value));
        }
    }
    // The key sets are per list, so the same key may appear once among values, once among textures
    // and once among samplers.
    keys.clear();
    if (intact && (intact = archive.ReadCount(count, MinimumTextureBytes)))
    {
        Textures.reserve(size_t(count));
        for (uint64_t i = 0; i < count && intact; ++i)
        {
            FTweakableTexture entry;
            uint8_t present = 0;
            archive.ReadValue(entry.Key).ReadValue(present);
            // A missing texture (present 0) reads nothing more and keeps a null Texture. A
            // ReadTexture failure also stops the read.
            intact = !archive.IsDamaged() && (!present || ReadTexture(archive, device, entry.Texture)) && firstOfKey(entry.Key);
            if (intact)
                Textures.push_back(std::move(entry));
        }
    }
    keys.clear();
    if (intact && (intact = archive.ReadCount(count, MinimumSamplerBytes)))
    {
        Samplers.reserve(size_t(count));
        for (uint64_t i = 0; i < count && intact; ++i)
        {
            FTweakableSampler entry;
            uint8_t present = 0;
            archive.ReadValue(entry.Key).ReadValue(present);
            if (present)
            {
                // The sampler record has a fixed size, which is checked against the remaining
                // bytes before a sampler object is made for it.
                if (archive.GetRemaining() < int64_t(FRHITextureSampler::RecordSize))
                    archive.MarkDamaged();
                else if (device)
                {
                    entry.Sampler = device->CreateTextureSampler();
                    entry.Sampler->Load(archive);
                }
                else
                {
                    // Without a device the record bytes are still consumed, which keeps the
                    // archive positioned at the next entry.
                    uint8_t record[FRHITextureSampler::RecordSize];
                    archive.ReadBytes(record, sizeof(record));
                }
            }
            intact = !archive.IsDamaged() && firstOfKey(entry.Key);
            if (intact)
                Samplers.push_back(std::move(entry));
        }
    }
    if (intact && (intact = archive.ReadCount(count, MinimumInfoBytes)))
    {
        ParameterInfos.reserve(size_t(count));
        for (uint64_t i = 0; i < count && intact; ++i)
        {
            FTweakableParameterInfo info(archive);
            intact = !archive.IsDamaged();
            if (intact)
                ParameterInfos.push_back(std::move(info));
        }
    }
    Damaged = !intact;
    // Whatever was read before a failure is kept and, with hashing on, is sorted and hashed like
    // any other content.
    Rebuild();
}

FMaterialTweakables::~FMaterialTweakables() = default;

bool FMaterialTweakables::ReadTexture(FArchiveRead& archive, FRHIDevice* device, FComPointer<FRHITexture>& texture)
{
    uint32_t kind = 0;
    archive.ReadValue(kind);
    if (archive.IsDamaged())
        return false;
    std::string fileName;
    std::vector<std::string> fileNames;
    uint8_t mips = 0;
    uint8_t sRGB = 0;
    switch (kind)
    {
    case FRHIRT_Texture1D:
        archive.ReadString(fileName).ReadValue(sRGB);
        // An empty file name or a missing device still consumes the fields but leaves texture
        // null, and this does not count as a failure.
        if (device && !archive.IsDamaged() && !fileName.empty())
            texture = device->CreateTexture1DFromFile(fileName.c_str(), false, sRGB != 0);
        break;
    case FRHIRT_Texture2D:
    case FRHIRT_TextureCubemap:
    case FRHIRT_Texture3D:
        archive.ReadString(fileName).ReadValue(mips).ReadValue(sRGB);
        if (!device || archive.IsDamaged() || fileName.empty())
            break;
        if (kind == FRHIRT_Texture2D)
            texture = device->CreateTexture2DFromFile(fileName.c_str(), mips != 0, false, sRGB != 0, 1);
        else if (kind == FRHIRT_TextureCubemap)
            texture = device->CreateTextureCubemapFromFile(fileName.c_str(), mips != 0, false, sRGB != 0);
        else
            texture = device->CreateTexture3DFromFile(fileName.c_str(), mips != 0, false, sRGB != 0);
        break;
    case FRHIRT_Texture2DArray:
    case FRHIRT_TextureCubemapArray:
        if (!ReadFileList(archive, fileNames))
            return false;
        archive.ReadValue(mips).ReadValue(sRGB);
        if (!device || archive.IsDamaged() || fileNames.empty())
            break;
        if (kind == FRHIRT_Texture2DArray)
            texture = device->CreateTexture2DArrayFromFileList(fileNames, mips != 0, false, sRGB != 0);
        else
            texture = device->CreateTextureCubemapArrayFromFileList(fileNames, mips != 0, false, sRGB != 0);
        break;
    // Multisampled kinds carry no fields after the kind, so their entries load with a null
    // texture.
    case FRHIRT_Texture2DMS:
    case FRHIRT_Texture2DMSArray:
        break;
    default:
        // An unknown kind has no known length to skip, so the archive is marked damaged and the
        // read stops.
        LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "This type is not supported by serialization !");
        archive.MarkDamaged();
        return false;
    }
    return !archive.IsDamaged();
}

void FMaterialTweakables::Save(FArchiveWrite& archive) const
{
    archive.WriteValue(uint64_t(Values.size()));
    for (const FTweakableValue& value : Values)
        WriteValue(archive, value);
    archive.WriteValue(uint64_t(Textures.size()));
    for (const FTweakableTexture& entry : Textures)
    {
        // The 1-byte present flag lets an entry without a texture round-trip with just its key.
        archive.WriteValue(entry.Key).WriteValue(uint8_t(entry.Texture ? 1 : 0));
        if (!entry.Texture)
            continue;
        const FRHITexture* texture = entry.Texture.Get();
        const uint32_t kind = uint32_t(texture->GetType());
        archive.WriteValue(kind);
        // The mip levels are saved as a flag, not a count: any MipLevels other than 1 becomes 1,
        // which reading turns back into true for the mips argument of the create call.
        const uint8_t mips = texture->MipLevels != 1 ? 1 : 0;
        switch (kind)
        {
        case FRHIRT_Texture1D:
            archive.WriteString(texture->GetFileName()).WriteValue(texture->SRGB);
            break;
        case FRHIRT_Texture2D:
        case FRHIRT_TextureCubemap:
        case FRHIRT_Texture3D:
            archive.WriteString(texture->GetFileName()).WriteValue(mips).WriteValue(texture->SRGB);
            break;
        case FRHIRT_Texture2DArray:
            WriteFileList(archive, static_cast<const FRHITexture2DArray*>(texture)->GetFileNames());
            archive.WriteValue(mips).WriteValue(texture->SRGB);
            break;
        case FRHIRT_TextureCubemapArray:
            WriteFileList(archive, static_cast<const FRHITextureCubemapArray*>(texture)->GetFileNames());
            archive.WriteValue(mips).WriteValue(texture->SRGB);
            break;
        case FRHIRT_Texture2DMS:
        case FRHIRT_Texture2DMSArray:
            break;
        default:
            LogMessage(FLL_Fatal, LOG_SOURCE, __LINE__, "This type is not supported by serialization !");
            break;
        }
    }
    archive.WriteValue(uint64_t(Samplers.size()));
    for (const FTweakableSampler& entry : Samplers)
    {
        archive.WriteValue(entry.Key).WriteValue(uint8_t(entry.Sampler ? 1 : 0));
        if (entry.Sampler)
            entry.Sampler->Save(archive);
    }
    archive.WriteValue(uint64_t(ParameterInfos.size()));
    for (const FTweakableParameterInfo& info : ParameterInfos)
        info.Save(archive);
}

void FMaterialTweakables::WriteValue(FArchiveWrite& archive, const FTweakableValue& value)
{
    archive.WriteValue(value.Key).WriteValue(value.VarType).WriteValue(value.Components).WriteValue(value.Count).WriteValue(value.Size);
    if (value.Size)
        archive.WriteBytes(value.Data(), value.Size);
}

bool FMaterialTweakables::ReadValue(FArchiveRead& archive, FTweakableValue& value)
{
    uint32_t size = 0;
    archive.ReadValue(value.Key).ReadValue(value.VarType).ReadValue(value.Components).ReadValue(value.Count);
    // Checking that size bytes remain before Allocate keeps a damaged size from causing a large
    // allocation.
    if (!archive.ReadCount(size, 1))
        return false;
    value.Allocate(size);
    if (size)
        archive.ReadBytes(value.Data(), size);
    return !archive.IsDamaged();
}

void FMaterialTweakables::Rebuild()
{
    if (!HashingEnabled)
    {
        ContentHash = 0;
        return;
    }
    // Sorting first makes the hash independent of the order in which entries were added: adding
    // key 5 then key 3 gives the same hash as 3 then 5.
    SortByKey(Values);
    SortByKey(Textures);
    SortByKey(Samplers);
    FMD5Context context;
    FMD5Context::Begin(&context);
    // The three list sizes are hashed first, so an entry cannot shift from one list to the next
    // without changing the hash.
    const uint64_t counts[3] = {Values.size(), Textures.size(), Samplers.size()};
    context.UpdateBytes(counts, sizeof(counts));
    for (const FTweakableValue& value : Values)
    {
        // Fields are fed one by one at their archive widths rather than as the whole struct, so
        // padding bytes never reach the hash.
        context.UpdateBytes(&value.Key, 8);
        context.UpdateBytes(&value.VarType, 4);
        context.UpdateBytes(&value.Components, 1);
        context.UpdateBytes(&value.Count, 2);
        context.UpdateBytes(&value.Size, 4);
        if (value.Size)
            context.UpdateBytes(value.Data(), value.Size);
    }
    for (size_t i = 0; i < Textures.size(); ++i)
    {
        const uint64_t index = i;
        context.UpdateBytes(&Textures[i].Key, 8);
        // The entry's position after sorting goes in with its key, and a null texture contributes
        // only these 16 bytes.
        context.UpdateBytes(&index, 8);
        const FRHITexture* texture = Textures[i].Texture.Get();
        // Only a texture whose type lies in the range 1 to 9 adds its own hash data.
        if (texture && texture->GetType() >= 1 && texture->GetType() <= 9)
            texture->AppendToHash(context);
    }
    for (size_t i = 0; i < Samplers.size(); ++i)
    {
        const uint64_t index = i;
        context.UpdateBytes(&Samplers[i].Key, 8);
        context.UpdateBytes(&index, 8);
        if (Samplers[i].Sampler)
            Samplers[i].Sampler->AppendToHash(context);
    }
    ContentHash = context.FinishKey();
}

FTweakableValue* FMaterialTweakables::FindOwnValue(uint64_t key)
{
    return FindEntry(Values, key);
}

const FTweakableValue* FMaterialTweakables::FindOwnValue(uint64_t key) const
{
    return FindEntry(Values, key);
}

FTweakableValue* FMaterialTweakables::FindOrInheritValue(uint64_t key)
{
    if (FTweakableValue* own = FindOwnValue(key))
        return own;
    // Only the parent's own list is searched, not its parent's, so inheritance reaches one level.
    const FTweakableValue* inherited = Parent ? Parent->FindOwnValue(key) : nullptr;
    if (!inherited)
        return nullptr;
    // A full copy of the parent's value, bytes included, becomes this set's own, and the parent
    // stays unchanged. The push_back can move earlier entries, so older pointers into Values go
    // stale.
    Values.push_back(*inherited);
    return &Values.back();
}

void FMaterialTweakables::AddValue(uint64_t key, uint32_t varType, uint8_t components, uint16_t count, uint32_t size,
                                   const void* data, const FTweakableParameterInfo* info)
{
    // An existing key wins: the call is ignored, info included, and the stored value is not
    // updated.
    if (FindOwnValue(key))
        return;
    FTweakableValue value;
    value.Key = key;
    value.VarType = varType;
    value.Components = components;
    value.Count = count;
    // Allocate zeroes the storage, so data shorter than size, or null data, leaves the rest at 0.
    value.Allocate(size);
    StoreValueBytes(value, varType, data, size);
    Values.push_back(std::move(value));
    // The info is appended without checking for an info already filed under the same key.
    if (info)
        ParameterInfos.push_back(*info);
    Rebuild();
}

void FMaterialTweakables::AddTexture(uint64_t key, const FComPointer<FRHITexture>& texture, const FTweakableParameterInfo* info)
{
    if (FindEntry(Textures, key))
        return;
    Textures.push_back({key, texture});
    if (info)
        ParameterInfos.push_back(*info);
    Rebuild();
}

void FMaterialTweakables::AddSampler(uint64_t key, const FComPointer<FRHITextureSampler>& sampler,
                                     const FTweakableParameterInfo* info)
{
    if (FindEntry(Samplers, key))
        return;
    Samplers.push_back({key, sampler});
    if (info)
        ParameterInfos.push_back(*info);
    Rebuild();
}

void FMaterialTweakables::SetValue(uint64_t key, uint32_t varType, uint8_t, uint16_t, uint32_t size, const void* data)
{
    // The components and count arguments are unused. The stored layout set by AddValue stays, and
    // varType only decides whether the bool rule applies.
    FTweakableValue* value = FindOrInheritValue(key);
    if (!value)
        return;
    // Never more than the caller's data holds, nor more than the stored value takes.
    StoreValueBytes(*value, varType, data, size);
    Rebuild();
}

void FMaterialTweakables::SetRawValue(uint64_t key, const void* data, uint32_t size)
{
    FTweakableValue* value = FindOrInheritValue(key);
    if (!value)
        return;
    // FRHIVT_Unknown keeps StoreValueBytes on its plain byte copy, even for a stored bool.
    StoreValueBytes(*value, FRHIVT_Unknown, data, size);
    Rebuild();
}

namespace
{
// The own entry of the key, else a copy of the parent's (a new reference); then the new
// object. False when neither list has the key.
template <typename TEntry, typename TObject>
bool SetReference(std::vector<TEntry>& own, const std::vector<TEntry>* parents, uint64_t key, TObject TEntry::*member,
                  const TObject& object)
{
    TEntry* entry = FindEntry(own, key);
    if (!entry)
    {
        const TEntry* inherited = parents ? FindEntry(*parents, key) : nullptr;
        if (!inherited)
            return false;
        own.push_back(*inherited);
        entry = &own.back();
    }
    // Assignment is skipped when the object is the same, but the function still returns true, so
    // the caller rebuilds anyway.
    if (!(entry->*member == object))
        entry->*member = object;
    return true;
}
}

void FMaterialTweakables::SetTexture(uint64_t key, const FComPointer<FRHITexture>& texture)
{
    if (SetReference(Textures, Parent ? &Parent->Textures : nullptr, key, &FTweakableTexture::Texture, texture))
        Rebuild();
}

void FMaterialTweakables::SetSampler(uint64_t key, const FComPointer<FRHITextureSampler>& sampler)
{
    if (SetReference(Samplers, Parent ? &Parent->Samplers : nullptr, key, &FTweakableSampler::Sampler, sampler))
        Rebuild();
}

void FMaterialTweakables::RemoveParameter(uint64_t key)
{
    bool erased = false;
    // Only the first match in each list is removed. All four lists are searched, so one key can
    // clear an info, a value, a texture and a sampler at once.
    auto eraseFirst = [&](auto& entries, auto keyOf) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (keyOf(*it) == key)
            {
                entries.erase(it);
                erased = true;
                return;
            }
    };
    eraseFirst(ParameterInfos, [](const FTweakableParameterInfo& info) { return info.NameKey; });
    eraseFirst(Values, [](const FTweakableValue& value) { return value.Key; });
    eraseFirst(Textures, [](const FTweakableTexture& entry) { return entry.Key; });
    eraseFirst(Samplers, [](const FTweakableSampler& entry) { return entry.Key; });
    if (erased)
        Rebuild();
}

bool FMaterialTweakables::HasNumericParameter(uint64_t key, uint32_t varType, uint8_t components) const
{
    // Only own values count, and a zero varType or components matches any: (key, 0, 4) checks only
    // for four components.
    const FTweakableValue* value = FindOwnValue(key);
    return value && (varType == 0 || value->VarType == varType) && (components == 0 || value->Components == components);
}

const FTweakableValue* FMaterialTweakables::FindValue(uint64_t key) const
{
    const FTweakableValue* value = FindOwnValue(key);
    return value || !Parent ? value : Parent->FindOwnValue(key);
}

bool FMaterialTweakables::HasParameter(uint64_t key) const
{
    return FindOwnValue(key) || FindEntry(Textures, key) || FindEntry(Samplers, key);
}

uint32_t FMaterialTweakables::GetTextureType(uint64_t key) const
{
    const FTweakableTexture* entry = FindEntry(Textures, key);
    if (!entry)
        return 0;
    return entry->Texture ? uint32_t(entry->Texture->GetType()) : 1;
}

uint32_t FMaterialTweakables::GetSamplerType(uint64_t key) const
{
    const FTweakableSampler* entry = FindEntry(Samplers, key);
    if (!entry)
        return 0;
    return entry->Sampler ? uint32_t(entry->Sampler->GetType()) : uint32_t(FRHIRT_TextureSampler);
}

void FMaterialTweakables::SortParameterInfos(const std::vector<uint64_t>& order)
{
    if (ParameterInfos.size() < 2)
        return;
    // Positions are found by linear search. A key not in order gets 0 and ties with the first key
    // listed.
    auto position = [&](uint64_t key) {
        auto it = std::find(order.begin(), order.end(), key);
        return it == order.end() ? size_t(0) : size_t(it - order.begin());
    };
    // std::sort is not stable, so ties keep no order: with order {A, B} and infos B, X, A, both X
    // and A score 0 and may come out in either order before B.
    std::sort(ParameterInfos.begin(), ParameterInfos.end(),
              [&](const FTweakableParameterInfo& a, const FTweakableParameterInfo& b) { return position(a.NameKey) < position(b.NameKey); });
}

void FMaterialTweakables::ApplyToShader(const FComPointer<FRHIBaseShader>& shader, const FComPointer<FRHIBaseShaderCB>& state) const
{
    if (!shader || !state)
        return;
    // Only own entries are applied, so keys held only by the parent are not sent.
    for (const FTweakableValue& value : Values)
    {
        // A negative index means the shader has no such parameter, and that value is skipped.
        const int32_t index = shader->FindParameter(value.Key);
        if (index >= 0)
            shader->SetValueAt(index, state.Get(), value.Size ? value.Data() : nullptr, value.Size);
    }
    for (const FTweakableTexture& entry : Textures)
        shader->SetResourceAt(shader->FindParameter(entry.Key), state.Get(), entry.Texture.Get());
    for (const FTweakableSampler& entry : Samplers)
        shader->SetSamplerAt(shader->FindParameter(entry.Key), state.Get(), entry.Sampler.Get());
}

void FMaterialTweakables::ApplyToProgram(FRHILinkedProgram* program) const
{
    if (!program)
        return;
    for (const FTweakableValue& value : Values)
    {
        FRHILinkedProgramParameter parameter;
        program->FindParameter(parameter, value.Key);
        program->SetParameterValue(parameter, value.VarType, value.Components, value.Count, value.Size,
                                   value.Size ? value.Data() : nullptr);
    }
    // Textures and samplers are bound stage by stage: each stage whose shader exists and whose
    // index is not -1 gets the object, together with that stage's binding state.
    auto bindEach = [&](uint64_t key, auto bind) {
        FRHILinkedProgramParameter parameter;
        program->FindParameter(parameter, key);
        for (uint32_t stage = 0; stage < FRHILinkedProgram::StageCount; ++stage)
        {
            FRHIBaseShader* shader = program->GetShader(stage);
            if (parameter.Index[stage] != -1 && shader)
                bind(shader, parameter.Index[stage], program->GetBindingState(stage));
        }
    };
    for (const FTweakableTexture& entry : Textures)
        bindEach(entry.Key, [&](FRHIBaseShader* shader, int32_t index, FRHIBaseShaderCB* state) {
            shader->SetResourceAt(index, state, entry.Texture.Get());
        });
    for (const FTweakableSampler& entry : Samplers)
        bindEach(entry.Key, [&](FRHIBaseShader* shader, int32_t index, FRHIBaseShaderCB* state) {
            shader->SetSamplerAt(index, state, entry.Sampler.Get());
        });
}

const FTweakableParameterInfo* FMaterialTweakables::FindParameterInfo(uint64_t key) const
{
    for (const FTweakableParameterInfo& info : ParameterInfos)
        if (info.NameKey == key)
            return &info;
    return nullptr;
}

const FTweakableParameterInfo* FMaterialTweakables::GetParameterInfo(uint32_t index) const
{
    return index < ParameterInfos.size() ? &ParameterInfos[index] : nullptr;
}

bool FMaterialTweakables::GetValue(uint64_t key, void* out) const
{
    const FTweakableValue* value = FindOwnValue(key);
    if (!value && Parent)
        value = Parent->FindOwnValue(key);
    if (!value)
        return false;
    // A stored bool is read as an int32 from up to 4 bytes and returned as one byte, 1 or 0, so a
    // stored 2 reads back as 1.
    if (value->VarType == FRHIVT_Bool)
    {
        int32_t stored = 0;
        memcpy(&stored, value->Data(), std::min<uint32_t>(value->Size, 4));
        *static_cast<uint8_t*>(out) = stored != 0 ? 1 : 0;
        return true;
    }
    // Non-bool values copy all Size bytes, so out must have room for the whole stored value.
    if (value->Size)
        memcpy(out, value->Data(), value->Size);
    return true;
}

bool FMaterialTweakables::GetValue(uint64_t key, void* out, uint32_t size) const
{
    const FTweakableValue* value = FindOwnValue(key);
    if (!value && Parent)
        value = Parent->FindOwnValue(key);
    if (!value || !out)
        return false;
    if (value->VarType == FRHIVT_Bool)
    {
        uint8_t flag = 0;
        // This reuses the unsized overload, which finds the same value and writes just one byte.
        GetValue(key, &flag);
        if (size)
            memcpy(out, &flag, 1);
        return true;
    }
    // Copies the smaller of the stored and requested sizes and leaves the rest of out as it was.
    memcpy(out, value->Data(), std::min(value->Size, size));
    return true;
}

FComPointer<FRHITexture> FMaterialTweakables::GetTexture(uint64_t key) const
{
    // Returns a new reference to the own texture, else to the parent's own. The pointer is empty
    // when neither has the key or when the entry holds no texture.
    const FTweakableTexture* entry = FindEntry(Textures, key);
    if (!entry && Parent)
        entry = FindEntry(Parent->Textures, key);
    return entry ? entry->Texture : FComPointer<FRHITexture>();
}

FComPointer<FRHITextureSampler> FMaterialTweakables::GetSampler(uint64_t key) const
{
    const FTweakableSampler* entry = FindEntry(Samplers, key);
    if (!entry && Parent)
        entry = FindEntry(Parent->Samplers, key);
    return entry ? entry->Sampler : FComPointer<FRHITextureSampler>();
}
