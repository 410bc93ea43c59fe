// An edited description read again in place: what it keeps, removes and adds, the bound
// parameters' renumbering into declaration order, and the comparison of bound ids.

#include "Player/Tests/DemoPlayerEffectShaderTestSupport.h"
#include "SceneManager/MaterialTweakables.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using FShaderEffect = FDemoPlayerEffectShader;
// The id the first bound tweakable takes on a fresh effect; the tests name later ids as offsets
// from it, while ids 0 and 1 belong to parameters the effect has without any description.
constexpr uint32_t First = 0x0F800000u;

// Passes the string's length with its pointer, so the refresh reads exactly the characters of the
// text and not its terminator.
void Refresh(FShaderEffect& effect, const std::string& text)
{
    effect.RefreshDescriptionText(text.c_str(), text.size());
}

// Collects each tweakable info's name key in storage order, so a test can compare that order with
// the order of the declarations in the file.
std::vector<uint64_t> InfoOrder(const FMaterialTweakables& tweakables)
{
    std::vector<uint64_t> keys;
    for (const FTweakableParameterInfo& info : tweakables.ParameterInfos)
        keys.push_back(info.NameKey);
    return keys;
}

// Three passes, two instance counts and three tweakables: two numeric ones, which become
// animatable parameters, and a video texture, which gets no parameter id.
const char* const Original = R"(<Effect>
  <Camera Name="Orbit" PositionAndFOV="CamPos" TargetAndRotation="CamTarget"/>
  <CustomPass Name="Glow" ParamName="IN_Glow" RTFormat="1" RTSizeX="128" RTSizeY="64"/>
  <CustomPass Name="Trail" ParamName="IN_Trail" RTSizeX="256" RTSizeY="256"/>
  <CustomPass Name="Old" ParamName="IN_Old"/>
  <CustomInstances Name="Glow" Count="3"/>
  <CustomInstances Name="Old" Count="7"/>
  <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
  <Parameter Name="IN_Gone" UIName="Gone" Type="Int" VMin="0" VMax="5" Default="1"/>
  <Parameter Name="IN_Clip" Type="TextureVideo"/>
</Effect>)";

// Against the original, this drops the pass Old, IN_Gone and the video, resizes Trail and makes it
// persistent, adds the pass New and IN_Tint, and changes the speed default and the camera.
const char* const Edited = R"(<Effect>
  <Camera Name="Other" PositionAndFOV="P" TargetAndRotation="T"/>
  <CustomPass Name="Glow" ParamName="IN_Glow" RTFormat="1" RTSizeX="128" RTSizeY="64"/>
  <CustomPass Name="Trail" ParamName="IN_Trail" RTSizeX="512" RTSizeY="256" Persistent="true"/>
  <CustomPass Name="New" ParamName="IN_New" RTFormat="3"/>
  <CustomInstances Name="Glow" Count="5"/>
  <CustomInstances Name="New"/>
  <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="9"/>
  <Parameter Name="IN_Tint" UIName="Tint" Type="Color4" VMin="0" VMax="1" Default="0.5,0.25,1,1"/>
</Effect>)";
} // namespace

TEST(FShaderDescriptionRefresh, EditedDescriptionKeepsUnchangedDeclarationsAndTakesTheRest)
{
    FShaderEffect effect(0, 300);
    Refresh(effect, Original);
    // Tweakables exist only once a description has parsed.
    ASSERT_TRUE(effect.Tweakables);
    // Starting from nothing, the tweakables become parameters in declaration order.
    ASSERT_NE(effect.FindParameter(First), nullptr);
    EXPECT_EQ(effect.FindParameter(First)->Name, "Speed");
    ASSERT_NE(effect.FindParameter(First + 1), nullptr);
    EXPECT_EQ(effect.FindParameter(First + 1)->Name, "Gone");
    // Only the two numeric tweakables took ids, First and First + 1, so the counter stands one
    // past them.
    EXPECT_EQ(effect.NextParameterId, First + 2);
    ASSERT_EQ(effect.VideoTextures.size(), 1u);
    // Only the parameter, pass and instance elements are read again.
    EXPECT_TRUE(effect.Cameras.empty());

    // The user moved the speed away from its default.
    const float userSpeed = 7.0f;
    // Writes straight into the tweakables, so the later refresh has to keep this 7 rather than
    // take the edited default of 9.
    effect.Tweakables->SetValue(Key("IN_Speed"), FRHIVT_Float, 1, 1, 4, &userSpeed);
    // Kept so the test can later show that the refresh reuses this parameter object and does not
    // make a new one.
    const FDemoPlayerEffectParam* speedParameter = effect.FindParameter(First);

    Refresh(effect, Edited);

    struct FExpectedPass
    {
        const char* Name;
        const char* Param;
        uint32_t Format;
        int32_t Width, Height;
        uint8_t Persistent;
    };
    // The expected passes in file order. Trail has no RTFormat and reads as format 0; New has no
    // RTSize and reads as -1 by -1; Persistent="true" reads as 1.
    const FExpectedPass passes[] = {
        {"Glow", "IN_Glow", 1, 128, 64, 0},
        {"Trail", "IN_Trail", 0, 512, 256, 1},
        {"New", "IN_New", 3, -1, -1, 0},
    };
    ASSERT_EQ(effect.CustomPasses.size(), std::size(passes));
    for (size_t i = 0; i < std::size(passes); ++i)
    {
        SCOPED_TRACE(passes[i].Name);
        const FShaderEffect::FCustomPass& pass = effect.CustomPasses[i];
        EXPECT_EQ(pass.PassKey, Key(passes[i].Name));
        EXPECT_EQ(pass.ParamKey, Key(passes[i].Param));
        EXPECT_EQ(pass.FormatCode, passes[i].Format);
        EXPECT_EQ(pass.Width, passes[i].Width);
        EXPECT_EQ(pass.Height, passes[i].Height);
        EXPECT_EQ(pass.Persistent, passes[i].Persistent);
        // Each pass's ParamName is declared to the tweakables as a texture of type 1, so the
        // shader can sample the pass's target.
        EXPECT_EQ(effect.Tweakables->GetTextureType(Key(passes[i].Param)), 1u);
    }
    // The removed pass gives up its texture slot.
    EXPECT_EQ(effect.Tweakables->GetTextureType(Key("IN_Old")), 0u);

    // Glow takes its new count of 5, Old's entry goes with its pass, and New, which has no Count,
    // gets 0.
    ASSERT_EQ(effect.InstanceCounts.size(), 2u);
    EXPECT_EQ(effect.InstanceCounts[0].PassKey, Key("Glow"));
    EXPECT_EQ(effect.InstanceCounts[0].Count, 5u);
    EXPECT_EQ(effect.InstanceCounts[1].PassKey, Key("New"));
    EXPECT_EQ(effect.InstanceCounts[1].Count, 0u);

    // Kept: the speed with the user's value, its binding and the very same parameter.
    float speed = 0.0f;
    EXPECT_TRUE(effect.Tweakables->GetValue(Key("IN_Speed"), &speed, 4));
    EXPECT_EQ(speed, 7.0f);
    // The binding keeps its old id, so curves keyed on First still drive the speed.
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Speed")), First);
    EXPECT_EQ(effect.FindParameter(First), speedParameter);

    // Removed: the integer with its binding and parameter, the video with its size value.
    EXPECT_FALSE(effect.Tweakables->HasParameter(Key("IN_Gone")));
    // An unbound key reports id 0.
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Gone")), 0u);
    EXPECT_EQ(effect.FindParameter(First + 1), nullptr);
    EXPECT_TRUE(effect.VideoTextures.empty());
    EXPECT_FALSE(effect.Tweakables->HasParameter(Key("IN_Clip")));
    // The video tweakable has a companion size value, which is removed together with it.
    EXPECT_FALSE(effect.Tweakables->HasParameter(Key("IN_ClipSize")));

    // Added: the colour becomes the next parameter with the file's default.
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Tint")), First + 2);
    // The tint takes First + 2 from the counter; the id First + 1 that IN_Gone freed is not used
    // again.
    const FDemoPlayerEffectParam* tint = effect.FindParameter(First + 2);
    ASSERT_NE(tint, nullptr);
    EXPECT_EQ(tint->Name, "Tint");
    EXPECT_EQ(tint->IsColor, 1);
    const float tintDefault[4] = {0.5f, 0.25f, 1.0f, 1.0f};
    EXPECT_EQ(std::memcmp(tint->DefaultValue, tintDefault, 16), 0);
    EXPECT_EQ(effect.NextParameterId, First + 3);
    // Only the speed and the tint are bound; pass textures and instance counts take no binding.
    EXPECT_EQ(effect.TweakableBindings.size(), 2u);

    const std::vector<uint64_t> declared = {Key("IN_Speed"), Key("IN_Tint")};
    // The declared keys and the stored tweakable infos both follow the edited file's order.
    EXPECT_EQ(effect.DeclaredTweakableKeys, declared);
    EXPECT_EQ(InfoOrder(*effect.Tweakables), declared);
    // "Color" and "Rect" are not the description's.
    EXPECT_NE(effect.FindParameter(0), nullptr);
    EXPECT_NE(effect.FindParameter(1), nullptr);
}

TEST(FShaderDescriptionRefresh, ADeclarationThatChangesItsTypeIsMadeAnew)
{
    FShaderEffect effect(0, 300);
    Refresh(effect, R"(<Effect><Parameter Name="IN_Wave" Type="Float" Default="3"/></Effect>)");
    ASSERT_EQ(effect.FindBoundParameterId(Key("IN_Wave")), First);
    Refresh(effect, R"(<Effect><Parameter Name="IN_Wave" Type="Float4" Default="1,2,3,4"/></Effect>)");
    // The old Float parameter is deleted rather than reused, and the Float4 declaration is bound
    // under a fresh id from the counter.
    EXPECT_EQ(effect.FindParameter(First), nullptr);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Wave")), First + 1);
    EXPECT_TRUE(effect.Tweakables->HasNumericParameter(Key("IN_Wave"), FRHIVT_Float, 4));
    float wave[4] = {};
    // The new value is the file's Float4 default, 16 bytes, and nothing of the old scalar value
    // remains.
    EXPECT_TRUE(effect.Tweakables->GetValue(Key("IN_Wave"), wave, 16));
    const float expected[4] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(wave, expected, 16), 0);
}

TEST(FShaderDescriptionRefresh, BoundParametersAreRenumberedIntoDeclarationOrderOnlyWhenOutOfIt)
{
    FShaderEffect effect(0, 300);
    Refresh(effect, R"(<Effect>
      <Parameter Name="IN_A" UIName="A" Type="Float"/>
      <Parameter Name="IN_B" UIName="B" Type="Int"/>
    </Effect>)");
    ASSERT_EQ(effect.FindBoundParameterId(Key("IN_A")), First);
    ASSERT_EQ(effect.FindBoundParameterId(Key("IN_B")), First + 1);
    const FDemoPlayerEffectParam* a = effect.FindParameter(First);

    // A new declaration in front and the two swapped: C is made as First + 2, then all three
    // take ids from First + 3 in file order.
    const std::string reordered = R"(<Effect>
      <Parameter Name="IN_Flag" Type="Bool"/>
      <Parameter Name="IN_C" UIName="C" Type="Float4"/>
      <Parameter Name="IN_B" UIName="B" Type="Int"/>
      <Parameter Name="IN_A" UIName="A" Type="Float"/>
    </Effect>)";
    // IN_Flag is a Bool, which gets no binding. C is made at First + 2, giving a bound order of C,
    // B, A with ids First + 2, First + 1, First. That order is not ascending, so all three take
    // new ids First + 3 to First + 5.
    Refresh(effect, reordered);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_C")), First + 3);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_B")), First + 4);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_A")), First + 5);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Flag")), 0u);
    EXPECT_EQ(effect.NextParameterId, First + 6);
    // Renumbering leaves every old id empty, so a curve on an old id no longer reaches any
    // parameter.
    for (uint32_t id = First; id < First + 3; ++id)
        EXPECT_EQ(effect.FindParameter(id), nullptr) << id;
    ASSERT_NE(effect.FindParameter(First + 3), nullptr);
    EXPECT_EQ(effect.FindParameter(First + 3)->Name, "C");
    ASSERT_NE(effect.FindParameter(First + 4), nullptr);
    EXPECT_EQ(effect.FindParameter(First + 4)->Name, "B");
    EXPECT_EQ(effect.FindParameter(First + 5), a); // the parameter itself moves with its curve
    const std::vector<uint64_t> order = {Key("IN_Flag"), Key("IN_C"), Key("IN_B"), Key("IN_A")};
    EXPECT_EQ(InfoOrder(*effect.Tweakables), order);

    // In order already: nothing is renumbered and no id is used up.
    Refresh(effect, reordered);
    // The ids already ascend in file order, so the second refresh leaves them and the counter as
    // they were.
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_C")), First + 3);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_A")), First + 5);
    EXPECT_EQ(effect.NextParameterId, First + 6);
}

TEST(FShaderDescriptionRefresh, AnEditThatDoesNotParseChangesNothing)
{
    FShaderEffect effect(0, 300);
    Refresh(effect, Original);
    // Truncated XML fails to parse, and the effect keeps everything the original description gave
    // it.
    Refresh(effect, "<Effect><Parameter Name=\"IN_Speed\"");
    EXPECT_EQ(effect.CustomPasses.size(), 3u);
    EXPECT_EQ(effect.InstanceCounts.size(), 2u);
    // Three declared keys: the speed, IN_Gone and the video, which counts as declared although it
    // has no parameter.
    EXPECT_EQ(effect.DeclaredTweakableKeys.size(), 3u);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Gone")), First + 1);
}

TEST(FShaderDescriptionRefresh, CompareBoundParameterIdsOverATable)
{
    FShaderEffect effect(0, 300);
    // Bindings are set directly as id and key pairs; the top-bit id checks that ids compare as
    // unsigned numbers.
    effect.TweakableBindings = {{5, Key("K5")}, {9, Key("K9")}, {First, Key("KFirst")}, {0x80000000u, Key("KHigh")}};
    struct FCase
    {
        const char* A;
        const char* B;
        bool Greater;
    };
    const FCase cases[] = {
        {"K9", "K5", true},
        {"K5", "K9", false},
        {"K5", "K5", false},
        {"KFirst", "K9", true},
        {"KHigh", "KFirst", true}, // unsigned: the top bit is the largest
        {"KFirst", "KHigh", false},
        {"K5", "Unbound", true}, // an unbound key counts as 0
        {"Unbound", "K5", false},
        {"Unbound", "Other", false},
    };
    for (const FCase& c : cases)
        EXPECT_EQ(effect.CompareBoundParameterIds(Key(c.A), Key(c.B)), c.Greater) << c.A << " vs " << c.B;
}

// A record whose next id is already held, by a parameter of its own or by a binding: new
// declarations take the ids after them, and the record loads again to the same bytes.
TEST(FShaderDescriptionRefresh, NewDeclarationsSkipIdsARecordAlreadyHolds)
{
    FShaderEffect effect(0, 300);
    const float range[2] = {0, 1};
    // A parameter of the effect's own at First. The counter is then set back onto it, so the next
    // new declaration would collide with it.
    effect.CreateScalarParameter(First, "Mine", range, 0.75f, 1, true);
    effect.NextParameterId = First;
    // The speed skips the id its parameter holds and binds at First + 1.
    Refresh(effect, R"(<Effect>
      <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
    </Effect>)");
    ASSERT_NE(effect.FindParameter(First), nullptr);
    EXPECT_EQ(effect.FindParameter(First)->Name, "Mine");
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Speed")), First + 1);

    // The bound speed's id is the next one now.
    effect.NextParameterId = First + 1;
    // The counter now points at the speed binding's own id; the kept speed stays there and the new
    // tint skips to First + 2.
    Refresh(effect, R"(<Effect>
      <Parameter Name="IN_Speed" UIName="Speed" Type="Float" VMin="0" VMax="10" Default="2.5"/>
      <Parameter Name="IN_Tint" UIName="Tint" Type="Color4"/>
    </Effect>)");
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Speed")), First + 1);
    EXPECT_EQ(effect.FindBoundParameterId(Key("IN_Tint")), First + 2);
    ASSERT_NE(effect.FindParameter(First + 1), nullptr);
    EXPECT_EQ(effect.FindParameter(First + 1)->Name, "Speed");
    ASSERT_NE(effect.FindParameter(First + 2), nullptr);
    EXPECT_EQ(effect.FindParameter(First + 2)->Name, "Tint");
    EXPECT_EQ(effect.FindParameter(First)->Name, "Mine");
    EXPECT_EQ(effect.NextParameterId, First + 3);

    // Saving, loading and saving again must give identical bytes, so the parameters, the bindings
    // and the counter all survive the round trip.
    const std::vector<uint8_t> saved = WriteToBytes([&](FArchiveWrite& archive) { effect.Save(archive); });
    FShaderEffect loaded(0, 300);
    ASSERT_TRUE(loaded.Load(*MakeReader(saved)));
    EXPECT_EQ(WriteToBytes([&](FArchiveWrite& archive) { loaded.Save(archive); }), saved);
}
