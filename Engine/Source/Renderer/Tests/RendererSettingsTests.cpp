/*
 * Tests the byte layout of the fog, ambient-occlusion and SSR settings records through the Save
 * and Load helpers and the FBytes builder. Fog and AO records begin with a 32-bit version that
 * Load ignores and Save always writes as 1. The SSR record has no version. A stream too short for
 * a whole record makes Load return false and leaves the record unchanged.
 */
#include "Filesystem/Archive.h"
#include "Filesystem/StreamMEM.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/SSRSettings.h"
#include "SettingsTestBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// The default fog record is laid out as the version, ten floats, a one-byte flag and eleven more
// floats: 4 + 40 + 1 + 44 = 89 bytes.
FBytes DefaultFogBytes(uint32_t version)
{
    FBytes b;
    b.U32(version).F32(0.01f).F32(0.6f).F32(0.6f).F32(0.7f).F32(0).F32(0).F32(0.2f).F32(0).F32(0).F32(0).U8(0);
    b.F32(4.0f).F32(1000.0f).F32(0.6f).F32(0.7f).F32(0.5f).F32(0).F32(0).F32(-1).F32(0).F32(0).F32(0.1f);
    return b;
}
} // namespace

TEST(RendererSettingsTest, DefaultRecordsSaveTheirExactBytes)
{
    EXPECT_EQ(Save(FFogSettings()), DefaultFogBytes(1).Data);
    EXPECT_EQ(Save(FFogSettings()).size(), 89u);
    EXPECT_EQ(Save(FAOSettings()), FBytes().U32(1).F32(10).F32(1).F32(2).F32(0.6f).Data);
    const std::vector<uint8_t> ssr = Save(FSSRSettings());
    EXPECT_EQ(ssr, FBytes().F32(0.5f).F32(2).F32(8).U32(64).F32(32).Data);
    // IntegerParam 64 sits at offset 12 after three floats, lowest byte first.
    EXPECT_EQ(std::vector<uint8_t>(ssr.begin() + 12, ssr.begin() + 16), (std::vector<uint8_t>{0x40, 0, 0, 0}));
}

TEST(RendererSettingsTest, RecordsRoundTripAndIgnoreTheVersion)
{
    FBytes fogBytes;
    fogBytes.U32(7).F32(0.5f).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).F32(9).U8(1);
    fogBytes.F32(10).F32(11).F32(12).F32(13).F32(14).F32(15).F32(16).F32(17).F32(18).F32(19).F32(20);
    FFogSettings fog;
    ASSERT_TRUE(Load(fog, fogBytes.Data));
    EXPECT_EQ(fog.Density, 0.5f);
    EXPECT_EQ(fog.InscatteringColor.w, 4.0f);
    EXPECT_EQ(fog.UseDirectionalInscattering, 1);
    EXPECT_EQ(fog.DirectionalInscatteringDirection.w, 19.0f);
    EXPECT_EQ(fog.SkylightForce, 20.0f);
    std::vector<uint8_t> expected = fogBytes.Data;
    // Byte 0 is the low byte of the version, so the 7 read in is saved as 1 and no other byte
    // changes.
    expected[0] = 1; // written back as version 1
    EXPECT_EQ(Save(fog), expected);

    FAOSettings ao;
    ASSERT_TRUE(Load(ao, FBytes().U32(3).F32(1.5f).F32(2.5f).F32(3.5f).F32(4.5f).Data));
    EXPECT_EQ(Save(ao), FBytes().U32(1).F32(1.5f).F32(2.5f).F32(3.5f).F32(4.5f).Data);

    FSSRSettings ssr;
    const std::vector<uint8_t> ssrBytes = FBytes().F32(1).F32(2).F32(3).U32(0xDEADBEEF).F32(5).Data;
    ASSERT_TRUE(Load(ssr, ssrBytes));
    // The bit pattern survives the round trip unchanged, with no conversion through float.
    EXPECT_EQ(uint32_t(ssr.IntegerParam), 0xDEADBEEFu);
    EXPECT_EQ(Save(ssr), ssrBytes);
}

// A record never takes half of a short stream.
TEST(RendererSettingsTest, ShortStreamsLeaveTheRecordUnchanged)
{
    std::vector<uint8_t> fogBytes = DefaultFogBytes(1).Data;
    // Byte 4 starts the Density float; changing it would show in the saved bytes if a failed load
    // had kept part of the record.
    fogBytes[4] = 0x7F;
    fogBytes.pop_back();
    FFogSettings fog;
    EXPECT_FALSE(Load(fog, fogBytes));
    EXPECT_EQ(Save(fog), DefaultFogBytes(1).Data);

    FAOSettings ao;
    // AO needs 20 bytes and gets 12, so Distance keeps its default of 10.
    EXPECT_FALSE(Load(ao, FBytes().U32(1).F32(99).F32(99).Data));
    EXPECT_EQ(ao.Distance, 10.0f);
    FSSRSettings ssr;
    // SSR needs 20 bytes and gets 4, so the first parameter stays 0.5.
    EXPECT_FALSE(Load(ssr, FBytes().F32(9).Data));
    EXPECT_EQ(ssr.Params[0], 0.5f);
}
