// Volume renderers whose effect file is missing: the volume is left out of the frame with one
// log line (not one a frame), and one whose effect loads is submitted.

#include "Renderer/Tests/SceneRendererFixture.h"

#include "Core/Log.h"
#include "Renderer/HardVolumeRenderer.h"
#include "Renderer/SoftVolumeRenderer.h"
#include "RHI/RHIFormats.h"

#include <string>
#include <vector>

namespace
{
std::vector<std::string> GVolumeLog;
void CollectVolumeLog(uint8_t, const char*, int32_t, const char* message)
{
    GVolumeLog.push_back(message);
}

// Volumes that generate nothing: only their drawing records are looked at.
class FTestHardVolume : public FHardVolumeRenderer
{
public:
    explicit FTestHardVolume(const char* effect) : FHardVolumeRenderer(8, 8, 8, FRHIPF_R8UNorm, -1, effect) {}
    void GenerateVolume(const FComPointer<FRHIContext>&, FRHITexture3D*) override {}
};

class FTestSoftVolume : public FSoftVolumeRenderer
{
public:
    explicit FTestSoftVolume(const char* effect) : FSoftVolumeRenderer(8, 8, 8, FRHIPF_R8UNorm, effect) {}
    void GenerateVolume(const FComPointer<FRHIContext>&, FRHITexture3D*) override {}
};

class FVolumeEffectTest : public FSceneRendererTest
{
protected:
    // Records submitted over three frames, and the log lines that name the missing effect.
    template <typename TFill>
    std::pair<int, int> ThreeFrames(TFill&& fill, const char* words)
    {
        GVolumeLog.clear();
        SetLogHooks(CollectVolumeLog, nullptr);
        int submitted = 0;
        for (int frame = 0; frame < 3; ++frame)
        {
            FRendererMeshInstance record;
            submitted += fill(record) ? 1 : 0;
        }
        ClearLogHooks();
        int lines = 0;
        for (const std::string& line : GVolumeLog)
            lines += line.find(words) != std::string::npos ? 1 : 0;
        return {submitted, lines};
    }
};
} // namespace

TEST_F(FVolumeEffectTest, AVolumeWithoutItsEffectIsLeftOutWithOneLogLine)
{
    if (!Start(32, 32, 1))
        return;
    const FGenericMatrixXMV4x4 world = MatrixIdentity();
    const FRendererCamera camera = MakeTestCamera(60.0f, 1.0f);
    struct FCase
    {
        const char* Effect;
        int Submitted;
        int Lines;
    };
    for (const FCase& c : {FCase{"Shaders/NoSuchVolumeEffect.efo", 0, 1}, FCase{"Shaders/FXDefaultMarchingCubes.efo", 3, 0}})
    {
        SCOPED_TRACE(c.Effect);
        FComPointer<FTestHardVolume> hard;
        hard.Attach(new FTestHardVolume(c.Effect));
        const auto [hardSubmitted, hardLines] =
            ThreeFrames([&](FRendererMeshInstance& record) { return hard->FillMeshInstance(record, world, false); }, "Hard volume");
        EXPECT_EQ(hardSubmitted, c.Submitted);
        EXPECT_EQ(hardLines, c.Lines);
    }
    for (const FCase& c : {FCase{"Shaders/NoSuchVolumeEffect.efo", 0, 1}, FCase{"Shaders/FXSoftVolumeLitS.efo", 3, 0}})
    {
        SCOPED_TRACE(c.Effect);
        FComPointer<FTestSoftVolume> soft;
        soft.Attach(new FTestSoftVolume(c.Effect));
        const auto [softSubmitted, softLines] =
            ThreeFrames([&](FRendererMeshInstance& record) { return soft->FillMeshInstance(record, world, camera); }, "Soft volume");
        EXPECT_EQ(softSubmitted, c.Submitted);
        EXPECT_EQ(softLines, c.Lines);
    }
}
