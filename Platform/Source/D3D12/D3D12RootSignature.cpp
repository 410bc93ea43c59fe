/*
 * Turns Direct3D 12 root signature descriptions of version 1.0 or 1.1 into a flat blob of 32-bit
 * words, and parses such blobs back into FRootSignatureLayout, the one form the rest of the layer
 * reads. The serialisation entry points call SerializeRootSignature, which passes either
 * description version to the WriteLayout template along with lambdas that supply the 1.1 flags or
 * 0. FD3D12RootSignature::Create runs ParseRootSignature on a blob and keeps the layout only if
 * every check passes. Both directions apply the same count limits and the same 64-DWORD total
 * through RootDwords.
 */
#include "D3D12/D3D12RootSignature.h"

#include "D3D12/D3D12Blob.h"

namespace
{
constexpr uint32_t kRootSignatureMagic = 0x53525746; // "FWRS"
// These caps apply to counts read from a blob or a description; they bound the vector sizes the
// parser allocates before it reads the entries.
constexpr uint32_t kMaxRootParameters = 64;
constexpr uint32_t kMaxRanges = 4096;
constexpr uint32_t kMaxStaticSamplers = 2048;
constexpr uint64_t kMaxRootDwords = 64;

// DWORDs of the root signature a parameter takes: a table one, a root descriptor two,
// constants their count. The command list keeps root arguments in arrays of this size.
uint64_t RootDwords(D3D12_ROOT_PARAMETER_TYPE type, uint32_t num32BitValues)
{
    switch (type)
    {
    case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE: return 1;
    case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS: return num32BitValues;
    default: return 2;
    }
}

class FWriter
{
public:
    // Appends to the caller's vector, so several writes build one blob; only a reference is held,
    // so the vector must outlive the writer.
    explicit FWriter(std::vector<uint8_t>& bytes) : Bytes(bytes) {}
    // Copies the value's bytes in the host's byte order, and FReader reads them back the same way,
    // so the blob format is the host's byte order.
    void Put(uint32_t value)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
        Bytes.insert(Bytes.end(), p, p + 4);
    }
    // Floats are stored as their bit patterns, so negative zero, infinities and any other value
    // round-trip exactly.
    void PutFloat(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        Put(bits);
    }

private:
    std::vector<uint8_t>& Bytes;
};

class FReader
{
public:
    // A null pointer counts as an empty blob, so every Get on it fails instead of reading.
    FReader(const void* data, size_t size) : Data(static_cast<const uint8_t*>(data)), Remaining(data ? size : 0) {}
    // Fails without advancing when fewer than four bytes remain; every caller returns false at
    // once, so a truncated blob never yields a partial layout.
    bool Get(uint32_t& value)
    {
        if (Remaining < 4)
            return false;
        std::memcpy(&value, Data, 4);
        Data += 4;
        Remaining -= 4;
        return true;
    }
    bool GetFloat(float& value)
    {
        uint32_t bits;
        if (!Get(bits))
            return false;
        std::memcpy(&value, &bits, 4);
        return true;
    }
    // Lets callers bound a count by the bytes left before they resize a vector for it.
    size_t Left() const { return Remaining; }

private:
    const uint8_t* Data;
    size_t Remaining;
};

// Writes thirteen words, 52 bytes, in the order ReadStaticSampler expects; ParseRootSignature's
// size bound for samplers relies on that total.
void WriteStaticSampler(FWriter& writer, const D3D12_STATIC_SAMPLER_DESC& s)
{
    writer.Put(s.Filter);
    writer.Put(s.AddressU);
    writer.Put(s.AddressV);
    writer.Put(s.AddressW);
    writer.PutFloat(s.MipLODBias);
    writer.Put(s.MaxAnisotropy);
    writer.Put(s.ComparisonFunc);
    writer.Put(s.BorderColor);
    writer.PutFloat(s.MinLOD);
    writer.PutFloat(s.MaxLOD);
    writer.Put(s.ShaderRegister);
    writer.Put(s.RegisterSpace);
    writer.Put(s.ShaderVisibility);
}

// Reads all 13 words before checking or assigning anything, so s is unchanged whenever false is
// returned.
bool ReadStaticSampler(FReader& reader, D3D12_STATIC_SAMPLER_DESC& s)
{
    uint32_t v[13];
    float f;
    for (uint32_t& value : v)
        if (!reader.Get(value))
            return false;
    // Enumerations are range-checked before the casts, as the root parameters are.
    if (v[0] > D3D12_FILTER_MAXIMUM_ANISOTROPIC || v[1] > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE ||
        v[2] > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE || v[3] > D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE ||
        v[6] > D3D12_COMPARISON_FUNC_ALWAYS || v[7] > D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE_UINT ||
        v[12] > D3D12_SHADER_VISIBILITY_MESH)
        return false;
    s.Filter = D3D12_FILTER(v[0]);
    s.AddressU = D3D12_TEXTURE_ADDRESS_MODE(v[1]);
    s.AddressV = D3D12_TEXTURE_ADDRESS_MODE(v[2]);
    s.AddressW = D3D12_TEXTURE_ADDRESS_MODE(v[3]);
    // Words 4, 8 and 9 are float bit patterns written by PutFloat.
    std::memcpy(&f, &v[4], 4);
    s.MipLODBias = f;
    s.MaxAnisotropy = v[5];
    s.ComparisonFunc = D3D12_COMPARISON_FUNC(v[6]);
    s.BorderColor = D3D12_STATIC_BORDER_COLOR(v[7]);
    std::memcpy(&s.MinLOD, &v[8], 4);
    std::memcpy(&s.MaxLOD, &v[9], 4);
    s.ShaderRegister = v[10];
    s.RegisterSpace = v[11];
    s.ShaderVisibility = D3D12_SHADER_VISIBILITY(v[12]);
    return true;
}

// Writes the common layout of both versions; range and descriptor flags are 0 for 1.0.
template <typename TDesc, typename TRange, typename GetRangeFlags, typename GetDescriptorFlags>
bool WriteLayout(const TDesc& desc, uint32_t version, std::vector<uint8_t>& blob, std::string& error, GetRangeFlags rangeFlags,
    GetDescriptorFlags descriptorFlags)
{
    // Checked before anything is written: a count over its cap, or a nonzero count with a null
    // array, fails with a message.
    if (desc.NumParameters > kMaxRootParameters || (desc.NumParameters && !desc.pParameters) ||
        desc.NumStaticSamplers > kMaxStaticSamplers || (desc.NumStaticSamplers && !desc.pStaticSamplers))
    {
        error = "Invalid root signature description: parameter or static sampler array is missing or too large.";
        return false;
    }
    FWriter writer(blob);
    writer.Put(kRootSignatureMagic);
    writer.Put(version);
    writer.Put(desc.Flags);
    writer.Put(desc.NumParameters);
    // The running total is checked against kMaxRootDwords only after every parameter is written;
    // on failure the entry point discards the partly written blob.
    uint64_t dwords = 0;
    for (UINT i = 0; i < desc.NumParameters; ++i)
    {
        const auto& parameter = desc.pParameters[i];
        writer.Put(parameter.ParameterType);
        writer.Put(parameter.ShaderVisibility);
        switch (parameter.ParameterType)
        {
        case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        {
            const auto& table = parameter.DescriptorTable;
            // A table with zero ranges is accepted; only a count over the cap, or a nonzero count
            // with no array, fails.
            if (table.NumDescriptorRanges > kMaxRanges || (table.NumDescriptorRanges && !table.pDescriptorRanges))
            {
                error = "Invalid root signature description: descriptor table " + std::to_string(i) + " has no ranges.";
                return false;
            }
            writer.Put(table.NumDescriptorRanges);
            // Holds the running offset that ranges marked APPEND start from.
            uint32_t offset = 0;
            for (UINT r = 0; r < table.NumDescriptorRanges; ++r)
            {
                const TRange& range = table.pDescriptorRanges[r];
                if (range.RangeType > D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER)
                {
                    error = "Invalid root signature description: unknown descriptor range type.";
                    return false;
                }
                // For example, ranges of 4 and then 2 descriptors, both APPEND, start at 0 and 4;
                // a range of 3 at explicit offset 10 makes the next APPEND range start at 13.
                const uint32_t start = range.OffsetInDescriptorsFromTableStart == D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND
                    ? offset
                    : range.OffsetInDescriptorsFromTableStart;
                writer.Put(range.RangeType);
                writer.Put(range.NumDescriptors);
                writer.Put(range.BaseShaderRegister);
                writer.Put(range.RegisterSpace);
                writer.Put(rangeFlags(range));
                writer.Put(start);
                // An unbounded range of UINT(-1) descriptors leaves the offset at its own start,
                // because adding the count would wrap.
                offset = range.NumDescriptors == UINT(-1) ? start : start + range.NumDescriptors;
            }
            break;
        }
        case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
            writer.Put(parameter.Constants.ShaderRegister);
            writer.Put(parameter.Constants.RegisterSpace);
            writer.Put(parameter.Constants.Num32BitValues);
            break;
        case D3D12_ROOT_PARAMETER_TYPE_CBV:
        case D3D12_ROOT_PARAMETER_TYPE_SRV:
        case D3D12_ROOT_PARAMETER_TYPE_UAV:
            writer.Put(parameter.Descriptor.ShaderRegister);
            writer.Put(parameter.Descriptor.RegisterSpace);
            writer.Put(descriptorFlags(parameter.Descriptor));
            break;
        default:
            error = "Invalid root signature description: unknown root parameter type.";
            return false;
        }
        // Only constants pass a count, since the other types have a fixed size; a table, a root
        // CBV and 8 constants come to 1 + 2 + 8 = 11 DWORDs.
        dwords += RootDwords(parameter.ParameterType,
            parameter.ParameterType == D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS ? parameter.Constants.Num32BitValues : 0);
    }
    if (dwords > kMaxRootDwords)
    {
        error = "Root signature is larger than 64 DWORDs.";
        return false;
    }
    // Static samplers follow all parameters, at 52 bytes each.
    writer.Put(desc.NumStaticSamplers);
    for (UINT i = 0; i < desc.NumStaticSamplers; ++i)
        WriteStaticSampler(writer, desc.pStaticSamplers[i]);
    return true;
}
} // namespace

// Clears the blob first so that a reused vector never carries old bytes; the version word written
// is 1 for 1.0 and 2 for 1.1.
bool SerializeRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc, std::vector<uint8_t>& blob, std::string& error)
{
    blob.clear();
    if (desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_0)
        return WriteLayout<D3D12_ROOT_SIGNATURE_DESC, D3D12_DESCRIPTOR_RANGE>(
            desc.Desc_1_0, 1, blob, error, [](const D3D12_DESCRIPTOR_RANGE&) { return 0u; },
            [](const D3D12_ROOT_DESCRIPTOR&) { return 0u; });
    if (desc.Version == D3D_ROOT_SIGNATURE_VERSION_1_1)
        return WriteLayout<D3D12_ROOT_SIGNATURE_DESC1, D3D12_DESCRIPTOR_RANGE1>(
            desc.Desc_1_1, 2, blob, error, [](const D3D12_DESCRIPTOR_RANGE1& range) { return uint32_t(range.Flags); },
            [](const D3D12_ROOT_DESCRIPTOR1& descriptor) { return uint32_t(descriptor.Flags); });
    error = "Unsupported root signature version.";
    return false;
}

// Builds a local layout and moves it into out only after the whole blob has been read, so out is
// unchanged on any failure.
bool ParseRootSignature(const void* data, size_t size, FRootSignatureLayout& out)
{
    FReader reader(data, size);
    uint32_t magic = 0, count = 0;
    FRootSignatureLayout layout;
    if (!reader.Get(magic) || magic != kRootSignatureMagic || !reader.Get(layout.Version) || (layout.Version != 1 && layout.Version != 2) ||
        !reader.Get(layout.Flags) || !reader.Get(count) || count > kMaxRootParameters)
        return false;
    // The count is at most 64 here, so this resize is bounded before any parameter is read.
    layout.Parameters.resize(count);
    uint64_t dwords = 0;
    for (FRootParameter& parameter : layout.Parameters)
    {
        uint32_t type = 0, visibility = 0;
        // Checked before the casts: a value outside an enumeration's range is not one of its values.
        if (!reader.Get(type) || type > D3D12_ROOT_PARAMETER_TYPE_UAV || !reader.Get(visibility) ||
            visibility > D3D12_SHADER_VISIBILITY_MESH)
            return false;
        parameter.Type = D3D12_ROOT_PARAMETER_TYPE(type);
        parameter.Visibility = D3D12_SHADER_VISIBILITY(visibility);
        switch (parameter.Type)
        {
        case D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
        {
            uint32_t ranges = 0;
            // Each range takes 24 bytes: a count larger than what remains is malformed.
            if (!reader.Get(ranges) || ranges > kMaxRanges || ranges > reader.Left() / 24)
                return false;
            parameter.Ranges.resize(ranges);
            for (FRootRange& range : parameter.Ranges)
            {
                uint32_t rangeType = 0;
                if (!reader.Get(rangeType) || rangeType > D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER || !reader.Get(range.Count) ||
                    !reader.Get(range.BaseRegister) || !reader.Get(range.Space) || !reader.Get(range.Flags) ||
                    !reader.Get(range.OffsetInTable))
                    return false;
                range.Type = D3D12_DESCRIPTOR_RANGE_TYPE(rangeType);
            }
            break;
        }
        case D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
            if (!reader.Get(parameter.Register) || !reader.Get(parameter.Space) || !reader.Get(parameter.Num32BitValues))
                return false;
            break;
        case D3D12_ROOT_PARAMETER_TYPE_CBV:
        case D3D12_ROOT_PARAMETER_TYPE_SRV:
        case D3D12_ROOT_PARAMETER_TYPE_UAV:
            if (!reader.Get(parameter.Register) || !reader.Get(parameter.Space) || !reader.Get(parameter.Flags))
                return false;
            break;
        default:
            return false;
        }
        // The same 64-DWORD limit as serialisation: the command list's root arrays hold no more.
        dwords += RootDwords(parameter.Type, parameter.Num32BitValues);
        if (dwords > kMaxRootDwords)
            return false;
    }
    // Each static sampler takes 52 bytes, so this bound keeps a large count from sizing the vector
    // past what the blob holds; for example, 104 bytes left allow at most 2 samplers.
    if (!reader.Get(count) || count > kMaxStaticSamplers || count > reader.Left() / 52)
        return false;
    layout.StaticSamplers.resize(count);
    for (D3D12_STATIC_SAMPLER_DESC& sampler : layout.StaticSamplers)
        if (!ReadStaticSampler(reader, sampler))
            return false;
    // Trailing bytes make the blob malformed, so only an exact-length blob parses.
    if (reader.Left() != 0)
        return false;
    out = std::move(layout);
    return true;
}

// Parses before allocating, so a malformed blob returns E_INVALIDARG and creates no object.
HRESULT FD3D12RootSignature::Create(FD3D12Device* device, const void* blob, size_t size, FD3D12RootSignature** out)
{
    FRootSignatureLayout layout;
    if (!ParseRootSignature(blob, size, layout))
        return E_INVALIDARG;
    FD3D12RootSignature* signature = new FD3D12RootSignature(device);
    signature->Layout = std::move(layout);
    *out = signature;
    return S_OK;
}

bool FD3D12RootSignature::AnswersInterface(REFIID riid) const
{
    // Answers for the root signature interface and the two interfaces it derives from.
    return SameGuid(riid, IID_ID3D12RootSignature) || SameGuid(riid, IID_ID3D12DeviceChild) || SameGuid(riid, IID_ID3D12Object);
}

// Entry points: serialisation into our own blob format.

HRESULT WINAPI D3D12SerializeVersionedRootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc, ID3DBlob** blob, ID3DBlob** errorBlob)
{
    // The output pointers are cleared first, so callers see null on these failures; a missing blob
    // pointer fails before desc is examined.
    if (errorBlob)
        *errorBlob = nullptr;
    if (!blob)
        return E_INVALIDARG;
    *blob = nullptr;
    if (!desc)
        return E_INVALIDARG;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!SerializeRootSignature(*desc, bytes, error))
    {
        // The message from SerializeRootSignature is returned through the error blob only when the
        // caller asked for one.
        if (errorBlob)
            *errorBlob = FD3D12Blob::FromText(error);
        return E_INVALIDARG;
    }
    *blob = new FD3D12Blob(std::move(bytes));
    return S_OK;
}

// Wraps a 1.0 description in a versioned one and defers to D3D12SerializeVersionedRootSignature;
// any other version is refused with a message.
HRESULT WINAPI D3D12SerializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC* desc, D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
    ID3DBlob** errorBlob)
{
    if (version != D3D_ROOT_SIGNATURE_VERSION_1_0)
    {
        if (errorBlob)
            *errorBlob = FD3D12Blob::FromText("D3D12SerializeRootSignature takes version 1.0 descriptions.");
        return E_INVALIDARG;
    }
    if (!desc)
        return E_INVALIDARG;
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC versioned{};
    versioned.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
    versioned.Desc_1_0 = *desc;
    return D3D12SerializeVersionedRootSignature(&versioned, blob, errorBlob);
}
