// Materials over real effect files: the configuration the effect declares, the main-view
// technique, and the record with the effect's name.

#include "EffectSystem/Tests/EffectTestSupport.h"
#include "RHI/Tests/RHITestSupport.h"

#include "SceneManager/SceneMaterial.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

namespace
{
// int32 parameters of a compiled effect: 7 = "BwAAAA==", 0 = "AAAAAA==", 0x25 = "JQAAAA==", 1 = "AQAAAA==".
const char* GConfiguration = R"(<Parameter Name="CFG_Priority" DALType="7" DALData="4" RAWValue="BwAAAA=="/>
<Parameter Name="CFG_IsSolid" DALType="7" DALData="4" RAWValue="AAAAAA=="/>
<Parameter Name="CFG_VertexRequest" DALType="8" DALData="4" RAWValue="JQAAAA=="/>
<Parameter Name="CFG_NeedsHalfResolution" DALType="1" DALData="4" RAWValue="AQAAAA=="/>
<Parameter Name="CFG_HasInstancing" DALType="7" DALData="4"/>
</Effect>)";

// Effect-manager fixture on a real device: setup serves FXDefault as the compiled copy effect and
// Configured as that effect with GConfiguration in place of its closing tag and its name changed
// to MainViewRendering.
class FSceneMaterialEffectTest : public FRHIDeviceTest
{
protected:
    void SetUp() override
    {
        // The device must exist before Files.Sources can hand the manager sources bound to it.
        FRHIDeviceTest::SetUp();
        Manager = MakeComPointer<FEffectManager>();
        Manager->SetSources(Files.Sources(Device.Get()));
        const std::string copy = CompileSystemCopyEffect();
        (*Files.Files)["Shaders/FXDefault.efo.dx11"] = copy;
        (*Files.Files)["Shaders/Configured.efo.dx11"] =
            Patch(Patch(copy, "</Effect>", GConfiguration), "Name=\"Copy\"", "Name=\"MainViewRendering\"");
    }
    void TearDown() override
    {
        // The manager is shut down and released before the device is torn down beneath it.
        Manager->Shutdown();
        Manager = nullptr;
        FRHIDeviceTest::TearDown();
    }

    FEffectFiles Files;
    FComPointer<FEffectManager> Manager;
};
} // namespace

TEST_F(FSceneMaterialEffectTest, ConfigurationComesFromTheEffectAndTheRecordNamesIt)
{
    FComPointer<FSceneMaterial> material = MakeComPointer<FSceneMaterial>("Configured", "Shaders/Configured.efo", false, Manager.Get());
    ASSERT_TRUE(material->Effect);
    EXPECT_EQ(material->Priority, 7);
    EXPECT_EQ(material->IsSolid, 0);
    EXPECT_EQ(material->VertexRequest, 0x25u);
    EXPECT_EQ(material->NeedsHalfResolution, 1);
    EXPECT_EQ(material->HasInstancing, 0); // declared without a default value
    // Set because the configured effect was renamed to MainViewRendering.
    EXPECT_EQ(material->HasMainViewTechnique, 1);
    EXPECT_EQ(material->GetDatabaseKey(), material->Effect->GetKey() ^ material->Tweakables->ContentHash);

    const float gain = 0.5f;
    // Adds Gain to the set, so the record written next carries a parameter value as well.
    material->Tweakables->AddValue(ComputeNameKey("Gain"), FRHIVT_Float, 1, 1, 4, &gain, nullptr);
    const std::vector<uint8_t> first = WriteToBytes([&](FArchiveWrite& a) { material->Save(a, false); });
    FComPointer<FSceneMaterial> loaded = MakeComPointer<FSceneMaterial>(*MakeReader(first), Manager.Get(), nullptr);
    EXPECT_FALSE(loaded->IsDamaged());
    EXPECT_EQ(loaded->Effect, material->Effect);
    EXPECT_EQ(loaded->Priority, 7);
    EXPECT_EQ(loaded->VertexRequest, 0x25u);
    EXPECT_EQ(loaded->HasMainViewTechnique, 0); // not looked for in records
    // The loaded key matches the original, and saving the loaded material gives the same bytes as
    // the first save.
    EXPECT_EQ(loaded->GetDatabaseKey(), material->GetDatabaseKey());
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& a) { loaded->Save(a, false); }), first);

    // An effect without the configuration keeps the defaults.
    FComPointer<FSceneMaterial> plain = MakeComPointer<FSceneMaterial>("Plain", "Shaders/FXDefault.efo", false, Manager.Get());
    // FXDefault has no CFG parameters, so IsSolid 1, Priority 0 and no main-view technique are the
    // constructor's defaults.
    EXPECT_EQ(plain->IsSolid, 1);
    EXPECT_EQ(plain->Priority, 0);
    EXPECT_EQ(plain->HasMainViewTechnique, 0);
}
