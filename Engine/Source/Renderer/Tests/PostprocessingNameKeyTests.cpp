// The chain keys the names it looks up (passes and shader inputs) once, not on every frame:
// the test is linked with ComputeNameKey wrapped (Postprocessing.cmake), and counts its calls
// while frames run.

#include "PostprocessingChainFixture.h"

#include <atomic>

extern "C" FNameKey __real__Z14ComputeNameKeyPKcm(const char* name, size_t length);

namespace
{
std::atomic<uint64_t> GNamesKeyed{0};
} // namespace

extern "C" FNameKey __wrap__Z14ComputeNameKeyPKcm(const char* name, size_t length)
{
    GNamesKeyed.fetch_add(1, std::memory_order_relaxed);
    return __real__Z14ComputeNameKeyPKcm(name, length);
}

TEST_F(FPostprocessingChainTest, FramesKeyNoNames)
{
    // Every stage on in one record, depth of field in each of its forms, the FFT bloom and the
    // classic one, the pass-through compositions and FXAA.
    FComPointer<FRHITexture2D> source = MakeConstant(32, 32, 4.0f, 2.0f, 1.0f, 5000.0f);
    FComPointer<FPooledRendertarget> target = Target(32, 32);
    auto settings = [](bool passThrough, bool hexa, bool fft) {
        FPostprocessingSettings s;
        s.PassThruOnly = passThrough ? 1 : 0;
        s.DOFScale = 1.0f;
        s.DOFHexaBlur = hexa ? 1 : 0;
        s.DOFBokehIntensity = 1.0f;
        s.FFTBloom = fft ? 1 : 0;
        s.DirectionalBloomIntensity = 1.0f;
        s.KuwaharaFactor = 0.5f;
        return s;
    };
    auto frame = [&] {
        for (bool passThrough : {false, true})
            for (bool hexa : {false, true})
                for (bool fft : {false, true})
                {
                    FPostprocessingSettings s = settings(passThrough, hexa, fft);
                    Engine->Process(source.Get(), s, target->GetFramebuffer(), nullptr, false, false, 1.0f);
                }
        for (bool luma : {false, true})
            Engine->ApplyFXAA(source.Get(), target->GetFramebuffer(), luma);
    };
    GNamesKeyed = 0;
    frame();
    const uint64_t first = GNamesKeyed;
    frame(); // names used for the first time may be keyed on the first frame
    EXPECT_EQ(GNamesKeyed - first, 0u) << "names keyed again on the second frame";
    // The count sees the keying that does happen.
    ComputeNameKey("IN_BaseTexture");
    EXPECT_EQ(GNamesKeyed - first, 1u);
}
