// Samplers: filter encoding, reductions, anisotropy, the 63-byte record and descriptors.

#include "RHITestSupport.h"

#include "Core/NameKey.h"
#include "Filesystem/Archive.h"
#include "Filesystem/FilesystemManager.h"
#include "RHI/RHITextureSampler.h"

#include <cfloat>
#include <cstring>
#include <vector>

namespace
{
// Tests texture samplers made by the device fixture: the byte layout of the 63-byte record written
// by Save, the D3D12 filter value that UpdateDescriptor derives from the stages, comparison,
// anisotropy and reductions, how Load restores a record, and when setters mark a sampler dirty.
// SaveRecord and LoadRecord move a record through in-memory archives, and At and Poke read and
// patch fields at byte offsets, so a test can build records that Save would never write.
// UpdateDescriptor clears the dirty flag and returns a nonzero index, and samplers with equal
// descriptions get the same index.
std::vector<uint8_t> SaveRecord(const FRHITextureSampler& sampler)
{
    FComPointer<FFileSystemManager> files;
    files.Attach(new FFileSystemManager);
    std::vector<uint8_t> bytes;
    {
        // The archive lives only inside this block, so it has been destroyed before the byte
        // vector is returned.
        FComPointer<FArchiveWrite> archive = files->OpenArchiveWriteMemory(bytes);
        sampler.Save(*archive);
    }
    return bytes;
}

// Takes the bytes by value, so the caller's vector is left untouched and the local copy outlives
// the archive that reads it.
void LoadRecord(FRHITextureSampler& sampler, std::vector<uint8_t> bytes)
{
    FComPointer<FFileSystemManager> files;
    files.Attach(new FFileSystemManager);
    FComPointer<FArchiveRead> archive = files->OpenArchiveReadMemory(bytes);
    sampler.Load(*archive);
}

template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    // memcpy reads fields at unaligned offsets such as 50 and 54 without an aligned access; the
    // caller must keep offset plus sizeof(T) within the vector.
    T value{};
    memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void Poke(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    memcpy(bytes.data() + offset, &value, sizeof(T));
}
} // namespace

class FRHISamplerTest : public FRHIDeviceTest
{
protected:
    FComPointer<FRHITextureSampler> Make() { return Device->CreateTextureSampler(); }
};

TEST_F(FRHISamplerTest, DefaultRecordBytes)
{
    FComPointer<FRHITextureSampler> sampler = Make();
    const std::vector<uint8_t> record = SaveRecord(*sampler);
    // The fields are packed without padding: the three uint32 values at 50, 54 and 58 sit at
    // unaligned offsets, and a single byte at 62 closes the 63 bytes.
    ASSERT_EQ(record.size(), 63u);
    EXPECT_EQ(At<uint32_t>(record, 0), 0u);
    EXPECT_EQ(At<uint32_t>(record, 4), 1u);
    EXPECT_EQ(At<uint32_t>(record, 8), 1u);
    EXPECT_EQ(At<uint32_t>(record, 12), 1u);
    EXPECT_EQ(At<float>(record, 16), 0.0f);
    EXPECT_EQ(At<uint32_t>(record, 20), 1u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(At<float>(record, 24 + 4 * i), 1.0f);
    // Offsets 40 and 44 hold the two ends of the float range, the same -FLT_MAX and FLT_MAX LOD
    // bounds that leave a default sampler clean in a later test.
    EXPECT_EQ(At<float>(record, 40), -FLT_MAX);
    EXPECT_EQ(At<float>(record, 44), FLT_MAX);
    EXPECT_EQ(record[48], 0);
    EXPECT_EQ(record[49], 0);
    EXPECT_EQ(At<uint32_t>(record, 50), 2u);
    EXPECT_EQ(At<uint32_t>(record, 54), 2u);
    EXPECT_EQ(At<uint32_t>(record, 58), 2u);
    EXPECT_EQ(record[62], 0);

    // The hash is fed exactly the record's bytes.
    FMD5Context a;
    FMD5Context::Begin(&a);
    sampler->AppendToHash(a);
    FMD5Context b;
    FMD5Context::Begin(&b);
    b.UpdateBytes(record.data(), record.size());
    EXPECT_EQ(a.FinishKey(), b.FinishKey());
}

TEST_F(FRHISamplerTest, FilterEncodingForEveryStageCombination)
{
    struct FCase
    {
        uint32_t Min, Mag, Mip, Compare, Expected;
    } cases[] = {
        {FRHITF_Point, FRHITF_Point, FRHITF_Point, FRHICF_Never, 0x00},
        {FRHITF_Point, FRHITF_Linear, FRHITF_Point, FRHICF_Never, 0x04},
        {FRHITF_Linear, FRHITF_Point, FRHITF_Linear, FRHICF_Less, 0x91},
        {FRHITF_Linear, FRHITF_Linear, FRHITF_Linear, FRHICF_Always, 0x15},
        {FRHITF_Point, FRHITF_Point, FRHITF_Linear, FRHICF_Never, 0x01},
        {FRHITF_Linear, FRHITF_Point, FRHITF_Point, FRHICF_Never, 0x10},
        {FRHITF_Anisotropic, FRHITF_Point, FRHITF_Point, FRHICF_Never, 0x10}, // anisotropy 1: linear
        {0, 0, 0, FRHICF_Never, 0x00},
    };
    std::vector<FComPointer<FRHITextureSampler>> samplers;
    for (const FCase& c : cases)
    {
        FComPointer<FRHITextureSampler> sampler = Make();
        sampler->SetFilter(c.Min, c.Mag, c.Mip);
        sampler->SetComparisonFunction(c.Compare);
        const uint32_t index = sampler->UpdateDescriptor();
        EXPECT_NE(index, 0u);
        // Each linear stage adds its own bit, as the single-stage rows show: min 0x10, mag 0x04,
        // mip 0x01. A comparison adds 0x80, so linear min and mip with LESS give 0x10 + 0x01 +
        // 0x80 = 0x91.
        EXPECT_EQ(uint32_t(sampler->GetDesc().Filter), c.Expected) << c.Min << c.Mag << c.Mip;
        EXPECT_FALSE(sampler->IsDirty());
        // Kept in the vector so samplers[1] is still there for the twin comparison at the end.
        samplers.push_back(sampler);
    }
    // Anisotropic with anisotropy 8, and with a comparison.
    FComPointer<FRHITextureSampler> sampler = Make();
    sampler->SetFilter(FRHITF_Anisotropic, FRHITF_Linear, FRHITF_Linear);
    sampler->SetMaxAnisotropy(8);
    EXPECT_NE(sampler->UpdateDescriptor(), 0u);
    // With anisotropy 8 the anisotropic min stage gives 0x55; adding the LessEqual comparison then
    // sets 0x80, for 0xD5.
    EXPECT_EQ(uint32_t(sampler->GetDesc().Filter), 0x55u);
    sampler->SetComparisonFunction(FRHICF_LessEqual);
    sampler->UpdateDescriptor();
    EXPECT_EQ(uint32_t(sampler->GetDesc().Filter), 0xD5u);
    // Equal descriptions share one descriptor.
    FComPointer<FRHITextureSampler> twin = Make();
    twin->SetFilter(FRHITF_Point, FRHITF_Linear, FRHITF_Point);
    // The twin has the same stages as samplers[1] (point, linear, point) and the default
    // comparison, so both calls return the same index.
    EXPECT_EQ(twin->UpdateDescriptor(), samplers[1]->UpdateDescriptor());
}

TEST_F(FRHISamplerTest, AutoAnisotropyFollowsTheDevice)
{
    FComPointer<FRHITextureSampler> sampler = Make();
    sampler->SetFilter(FRHITF_Point, FRHITF_Point, FRHITF_Point);
    sampler->SetAutoAnisotropy(true);
    sampler->UpdateDescriptor();
    // Auto anisotropy overrides the point stages in the descriptor, and the descriptor takes its
    // anisotropy from the device rather than from the sampler.
    EXPECT_EQ(uint32_t(sampler->GetDesc().Filter), 0x55u);
    EXPECT_EQ(sampler->GetDesc().MaxAnisotropy, Device->GetMaxAnisotropy()); // 4 in the fixture
    EXPECT_EQ(sampler->GetMinFilter(), uint32_t(FRHITF_Point)); // the stored stages stay
}

TEST_F(FRHISamplerTest, RecordRoundTripAndReductionRules)
{
    FComPointer<FRHITextureSampler> source = Make();
    source->SetFilter(FRHITF_Point, FRHITF_Anisotropic, FRHITF_Linear);
    source->SetAddressMode(FRHIAM_Wrap, FRHIAM_Mirror, FRHIAM_Border);
    source->SetBorderColor(0.25f, 0.5f, 0.75f, 0.0f);
    source->SetMaxAnisotropy(6);
    source->SetLOD(0.5f, 1.0f, 7.0f);
    source->SetAutoAnisotropy(true);
    source->SetComparisonFunction(FRHICF_GreaterEqual);
    const std::vector<uint8_t> record = SaveRecord(*source);
    ASSERT_EQ(record.size(), 63u);
    EXPECT_EQ(At<uint32_t>(record, 0), uint32_t(FRHICF_GreaterEqual));
    // Offset 0 holds the comparison function and offset 8 the second address mode, which is set to
    // Mirror above.
    EXPECT_EQ(At<uint32_t>(record, 8), uint32_t(FRHIAM_Mirror));

    FComPointer<FRHITextureSampler> copy = Make();
    LoadRecord(*copy, record);
    // Saving the loaded copy reproduces every byte, and Load leaves the sampler dirty, so the next
    // update rebuilds its descriptor.
    EXPECT_EQ(SaveRecord(*copy), record);
    EXPECT_TRUE(copy->IsDirty());
    EXPECT_EQ(copy->GetDesc().AddressW, D3D12_TEXTURE_ADDRESS_MODE_BORDER);

    // Reductions survive only when the record's comparison equals the sampler's (NEVER).
    std::vector<uint8_t> minimum = SaveRecord(*Make());
    // Byte 48 is the flag that GetMinimumReduction reports; on the default record (linear stages,
    // filter 0x15) it adds 0x100, which gives 0x115.
    minimum[48] = 1;
    FComPointer<FRHITextureSampler> kept = Make();
    LoadRecord(*kept, minimum);
    EXPECT_TRUE(kept->GetMinimumReduction());
    kept->UpdateDescriptor();
    EXPECT_EQ(uint32_t(kept->GetDesc().Filter), 0x115u);
    // Writing ALWAYS into the comparison makes it differ from the loading sampler's NEVER, so Load
    // drops the flag.
    Poke<uint32_t>(minimum, 0, FRHICF_Always);
    FComPointer<FRHITextureSampler> dropped = Make();
    LoadRecord(*dropped, minimum);
    EXPECT_FALSE(dropped->GetMinimumReduction());
    // Comparison wins over a reduction flag.
    std::vector<uint8_t> both = SaveRecord(*Make());
    both[48] = 1;
    FComPointer<FRHITextureSampler> compared = Make();
    LoadRecord(*compared, both);
    compared->SetMaxAnisotropy(1);
    compared->UpdateDescriptor();
    compared->SetComparisonFunction(FRHICF_Never); // unchanged: reductions kept
    EXPECT_TRUE(compared->GetMinimumReduction());
    // Filters 0 load as point.
    std::vector<uint8_t> zero = SaveRecord(*Make());
    // Stage fields of 0 are read back as the point stage, so the filter encodes as 0 rather than
    // failing as an unknown stage.
    Poke<uint32_t>(zero, 50, 0);
    Poke<uint32_t>(zero, 54, 0);
    Poke<uint32_t>(zero, 58, 0);
    FComPointer<FRHITextureSampler> points = Make();
    LoadRecord(*points, zero);
    EXPECT_EQ(points->GetMinFilter(), uint32_t(FRHITF_Point));
    EXPECT_EQ(points->GetMipFilter(), uint32_t(FRHITF_Point));
    points->UpdateDescriptor();
    EXPECT_EQ(uint32_t(points->GetDesc().Filter), 0u);
}

TEST_F(FRHISamplerTest, EqualValuesLeaveDirtyClear)
{
    FComPointer<FRHITextureSampler> sampler = Make();
    sampler->UpdateDescriptor();
    ASSERT_FALSE(sampler->IsDirty());
    sampler->SetAddressMode(FRHIAM_Clamp, FRHIAM_Clamp, FRHIAM_Clamp);
    sampler->SetFilter(FRHITF_Linear, FRHITF_Linear, FRHITF_Linear);
    sampler->SetBorderColor(1, 1, 1, 1);
    sampler->SetLOD(0.00003f, -FLT_MAX, FLT_MAX); // within 2^-14
    sampler->SetComparisonFunction(FRHICF_Never);
    sampler->SetMaxAnisotropy(1);
    EXPECT_FALSE(sampler->IsDirty());
    // 2^-14 is about 0.000061, so a bias of 0.00003 still counts as equal to the default 0, while
    // 0.0001 differs: it marks the sampler dirty and is stored.
    sampler->SetLOD(0.0001f, -FLT_MAX, FLT_MAX);
    EXPECT_TRUE(sampler->IsDirty());
    EXPECT_FLOAT_EQ(sampler->GetDesc().MipLODBias, 0.0001f);
}

TEST_F(FRHISamplerTest, UnsupportedStageIsFatal)
{
    // For the scope of this test a fatal error throws FFatalError, so EXPECT_THROW can catch it.
    FScopedFatalThrow fatal;
    FComPointer<FRHITextureSampler> sampler = Make();
    // SetFilter accepts stage 7; the bad value is only caught when UpdateDescriptor encodes it.
    sampler->SetFilter(7, FRHITF_Point, FRHITF_Point);
    EXPECT_THROW(sampler->UpdateDescriptor(), FFatalError);
}
