// The shader-based object on the GPU over the built archive: the sample ".efs" loads its effect
// and parameters, and the scene renderer draws the disc with those parameters (pixels against
// the shader's formula evaluated in the test); a changed parameter changes the pixels, saved
// parameters come back without the description, and a missing effect draws nothing and says so.

#include "Renderer/Tests/SceneRendererFixture.h"

#include "Core/Log.h"
#include "SceneEffects/SceneEffectTypes.h"
#include "SceneEffects/ShaderBasedEffect.h"
#include "SceneEffects/Tests/SceneEffectRecordSupport.h"
#include "SceneManager/MaterialTweakables.h"

#include <cmath>
#include <string>

namespace
{
constexpr uint32_t ImageWidth = 96, ImageHeight = 64;
// The disc: centre (10, 1, -2), facing the camera (object x along world z, y along world y),
// radius 3.
constexpr double CentreY = 1.0, CentreZ = -2.0, Radius = 3.0;

std::vector<std::string> GLogged;
void Collect(uint8_t, const char*, int32_t, const char* message)
{
    GLogged.push_back(message);
}

class FShaderBasedEffectTest : public FSceneRendererTest
{
protected:
    FComPointer<FShaderBasedEffect> MakeOrb(const char* description)
    {
        FComPointer<FShaderBasedEffect> orb;
        orb.Attach(new FShaderBasedEffect(nullptr, "Orb"));
        Place(*orb);
        orb->SetEffectName(description);
        return orb;
    }
    static void Place(FShaderBasedEffect& orb)
    {
        FGenericMatrixXMV4x4 transform;
        transform.Rows[0] = VectorSet(0.0f, 0.0f, float(Radius), 0.0f);
        transform.Rows[1] = VectorSet(0.0f, float(Radius), 0.0f, 0.0f);
        transform.Rows[2] = VectorSet(-float(Radius), 0.0f, 0.0f, 0.0f);
        transform.Rows[3] = VectorSet(10.0f, float(CentreY), float(CentreZ), 1.0f);
        orb.SetLocalTransform(transform);
        orb.Update(nullptr, 0.0f, 0.0f, FSceneGizmoTransformHook());
    }
    std::vector<std::array<float, 4>> Draw(FShaderBasedEffect& orb)
    {
        BeginFrame(MakeTestCamera(FOV, float(ImageWidth) / float(ImageHeight)));
        FGenericMatrixXMV4x4 root = MatrixIdentity();
        orb.CollectRenderables(*Renderer, root);
        Frame.ClearColor = VectorSet(0.0f, 0.0f, 0.0f, 0.0f);
        Frame.Render(FrontEnd, Renderer.Get());
        return ReadOutput();
    }
    // The shader's colour at the centre of pixel (x, y): where the ray through it meets the
    // plane x = 10, in disc units from the centre.
    static std::array<double, 3> Expected(uint32_t x, uint32_t y, const double color[3], double intensity, double rings)
    {
        const double t = std::tan(FOV * M_PI / 360.0), aspect = double(ImageWidth) / ImageHeight;
        const double worldZ = ((x + 0.5) / ImageWidth * 2.0 - 1.0) * t * aspect * 10.0;
        const double worldY = (1.0 - (y + 0.5) / ImageHeight * 2.0) * t * 10.0;
        const double r = std::hypot(worldZ - CentreZ, worldY - CentreY) / Radius;
        const double fall = std::max(0.0, 1.0 - r);
        const double value = intensity * fall * fall * (1.0 + r * std::cos(2.0 * M_PI * r * rings));
        return {color[0] * value, color[1] * value, color[2] * value};
    }
    void ExpectDisc(const std::vector<std::array<float, 4>>& texels, const double color[3], double intensity, double rings)
    {
        int lit = 0;
        for (uint32_t y = 0; y < ImageHeight; ++y)
            for (uint32_t x = 0; x < ImageWidth; ++x)
            {
                const std::array<double, 3> expected = Expected(x, y, color, intensity, rings);
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(At(texels, x, y)[c], expected[c], 0.01 + 0.01 * expected[c]) << "pixel " << x << ", " << y << " channel " << c;
                lit += expected[0] + expected[1] + expected[2] > 0.05 ? 1 : 0;
            }
        EXPECT_GT(lit, 200) << "the disc covers a good part of the image";
    }
};
} // namespace

TEST_F(FShaderBasedEffectTest, TheSampleDrawsWithItsDescribedParameters)
{
    if (!Start(ImageWidth, ImageHeight, 1))
        return;
    FComPointer<FShaderBasedEffect> orb = MakeOrb("Shaders/FXShaderOrb.efs");
    ASSERT_TRUE(orb->GetEffect());
    EXPECT_EQ(orb->GetIsSolid(), 0) << "CFG_IsSolid 0";
    EXPECT_EQ(orb->GetPriority(), 5) << "CFG_Priority 5";
    FMaterialTweakables* parameters = orb->GetTweakables();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->GetParameterInfoCount(), 4u);
    // The description's speed is 0.5: the rings would move with the renderer's clock. Still them.
    const float still = 0.0f;
    parameters->SetValue(ComputeNameKey("IN_Speed"), FRHIVT_Float, 1, 1, 4, &still);

    // Colour (0.3, 0.7, 1), intensity 2 and 6 rings, as "Shaders/FXShaderOrb.efs" declares.
    const double described[3] = {0.3, 0.7, 1.0};
    std::vector<std::array<float, 4>> texels = Draw(*orb);
    ASSERT_EQ(Scene->TransparentInstances.size(), 1u) << "drawn after the opaque scene";
    EXPECT_EQ(Scene->TransparentInstances[0]->SortPriority, 5);
    ExpectDisc(texels, described, 2.0, 6.0);

    // Other values, other pixels.
    const float red[4] = {1.0f, 0.25f, 0.0f, 1.0f}, quarter = 0.25f, two = 2.0f;
    parameters->SetValue(ComputeNameKey("IN_Color"), FRHIVT_Float, 4, 1, 16, red);
    parameters->SetValue(ComputeNameKey("IN_Intensity"), FRHIVT_Float, 1, 1, 4, &quarter);
    parameters->SetValue(ComputeNameKey("IN_Rings"), FRHIVT_Float, 1, 1, 4, &two);
    const double changed[3] = {1.0, 0.25, 0.0};
    ExpectDisc(Draw(*orb), changed, 0.25, 2.0);

    // Saved with those values and loaded again: the record's parameters, not the description's.
    const std::vector<uint8_t> record = SaveObject(*orb);
    const FComPointer<FArchiveRead> reader = MakeReader(record);
    const FComPointer<FSceneGizmo> loaded = CreateSceneEffectFromArchive(nullptr, *reader, FSRT_ShaderEffect, "", false);
    ASSERT_TRUE(loaded);
    FShaderBasedEffect& again = static_cast<FShaderBasedEffect&>(*loaded);
    again.ResolveReferences(nullptr);
    Place(again);
    ExpectDisc(Draw(again), changed, 0.25, 2.0);
    EXPECT_EQ(SaveObject(again), record);

    // Invisible: nothing submitted.
    again.SetVisible(false, false);
    BeginFrame(MakeTestCamera(FOV, float(ImageWidth) / float(ImageHeight)));
    FGenericMatrixXMV4x4 root = MatrixIdentity();
    again.CollectRenderables(*Renderer, root);
    EXPECT_TRUE(Renderer->MeshInstances.empty());
}

TEST_F(FShaderBasedEffectTest, AMissingEffectLeavesTheObjectUndrawnWithALogLine)
{
    if (!Start(ImageWidth, ImageHeight, 1))
        return;
    GLogged.clear();
    SetLogHooks(Collect, nullptr);
    FComPointer<FShaderBasedEffect> orb = MakeOrb("Shaders/NoSuchEffect.efs");
    EXPECT_TRUE(!orb->GetEffect() || orb->GetEffect()->GetTechniques().empty());
    EXPECT_FALSE(orb->GetTweakables()) << "no description either";
    std::vector<std::array<float, 4>> texels;
    for (int frame = 0; frame < 3; ++frame)
        texels = Draw(*orb);
    ClearLogHooks();
    EXPECT_TRUE(Renderer->MeshInstances.empty());
    for (const std::array<float, 4>& texel : texels)
        ASSERT_EQ(texel[0] + texel[1] + texel[2], 0.0f);
    int lines = 0;
    for (const std::string& line : GLogged)
        lines += line.find("Shaders/NoSuchEffect.efs") != std::string::npos ? 1 : 0;
    EXPECT_EQ(lines, 1) << "one line, not one a frame";
}
