// The simulations' records, read from bytes built by hand and written back byte for byte;
// records cut short or with lengths beyond their end are refused. No device: the
// constructors' clamps are checked on objects that cannot make resources.

#include "Filesystem/Archive.h"
#include "Player/AttractorSystem3D.h"
#include "Player/FluidSim3D.h"
#include "SceneManager/Tests/AnimationArchiveSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
template <typename T>
void Put(std::vector<uint8_t>& bytes, T value)
{
    // Appends the value's in-memory bytes exactly as they are, with no length and no padding.
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

void PutString(std::vector<uint8_t>& bytes, const std::string& text)
{
    // A string is its character count as a 32-bit length. When the count is above zero, the
    // characters and a terminating zero follow; an empty string is the length alone.
    Put(bytes, uint32_t(text.size()));
    if (!text.empty())
    {
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
    }
}

std::vector<uint8_t> FluidRecord(const std::string& initializator, uint32_t sizeX, uint32_t warmup)
{
    // Fluid layout: nine floats (36 bytes), then the initializator string, then the integrator
    // string (left empty), then four 32-bit values. Those values are size X, size Y (48), size Z
    // (500) and the warm-up count.
    std::vector<uint8_t> bytes;
    for (float value : {0.25f, 3.0f, 1.5f, 0.75f, 0.02f, 0.3f, -2.0f, 4.0f, 1.25f})
        Put(bytes, value);
    PutString(bytes, initializator);
    PutString(bytes, "");
    for (uint32_t value : {sizeX, 48u, 500u, warmup})
        Put(bytes, value);
    return bytes;
}

std::vector<uint8_t> AttractorRecord(const std::string& integrator, uint32_t sizeX, uint32_t sizeY)
{
    // Attractor layout: seven floats (28 bytes), then an empty initializator string, then the
    // integrator string, then size X, size Y and a warm-up count of 300, then one byte for full
    // precision.
    std::vector<uint8_t> bytes;
    for (float value : {2.0f, 0.5f, 1.5f, 0.2f, 0.0f, -9.81f, 1.0f})
        Put(bytes, value);
    PutString(bytes, "");
    PutString(bytes, integrator);
    for (uint32_t value : {sizeX, sizeY, 300u})
        Put(bytes, value);
    Put(bytes, uint8_t(1));
    return bytes;
}

template <typename T>
std::vector<uint8_t> Saved(const T& simulation)
{
    // Serialises through the simulation's Save, so the result can be compared byte for byte with
    // the record it was read from.
    return WriteToBytes([&](FArchiveWrite& archive) { simulation.Save(archive); });
}
} // namespace

TEST(GPUSimulationRecordTest, FluidRecordKeepsEveryValueAndWritesTheSameBytes)
{
    // A size of 0 and 1000 warm-up steps are both out of the constructor's range (0 becomes 32 and
    // 1000 becomes 256 in the clamp test). Reading the record keeps them unchanged.
    const std::vector<uint8_t> bytes = FluidRecord("Shaders/MyInit.efo.dx11", 0, 1000);
    FFluidSim3D fluid(*MakeReader(bytes));
    ASSERT_TRUE(fluid.IsLoaded());
    EXPECT_EQ(fluid.SurfaceTension, 0.25f);
    EXPECT_EQ(fluid.ForceCoefA, -2.0f);
    EXPECT_EQ(fluid.MaxVelocity, 1.25f);
    EXPECT_EQ(fluid.SimInitializator, "Shaders/MyInit.efo.dx11");
    EXPECT_EQ(fluid.SimIntegrator, "");
    // Stored values stay as they were until resources are made from them.
    EXPECT_EQ(fluid.SimSizeX, 0u);
    EXPECT_EQ(fluid.SimSizeZ, 500u);
    EXPECT_EQ(fluid.SimWarmupSteps, 1000u);
    // Saving writes back the exact input bytes, out-of-range values included.
    EXPECT_EQ(Saved(fluid), bytes);
    // Without a device nothing is made.
    EXPECT_FALSE(fluid.CreateResources());
    EXPECT_FALSE(fluid.CanRun());
}

TEST(GPUSimulationRecordTest, AttractorRecordKeepsEveryValueAndWritesTheSameBytes)
{
    const std::vector<uint8_t> bytes = AttractorRecord("Shaders/MyStep.efo.dx11", 100, 50);
    FAttractorSystem3D attractor(*MakeReader(bytes));
    ASSERT_TRUE(attractor.IsLoaded());
    EXPECT_EQ(attractor.LifeTime, 2.0f);
    EXPECT_EQ(attractor.ConeSpread, 0.2f);
    EXPECT_EQ(attractor.Gravity[1], -9.81f);
    EXPECT_EQ(attractor.SimInitializator, "");
    EXPECT_EQ(attractor.SimIntegrator, "Shaders/MyStep.efo.dx11");
    EXPECT_EQ(attractor.SimSizeX, 100u);
    EXPECT_EQ(attractor.SimSizeY, 50u);
    EXPECT_EQ(attractor.SimWarmupSteps, 300u);
    EXPECT_EQ(attractor.FullPrecision, 1u);
    EXPECT_EQ(Saved(attractor), bytes);
}

TEST(GPUSimulationRecordTest, RecordsCutShortOrWithLengthsBeyondTheirEndAreRefused)
{
    const std::vector<uint8_t> fluid = FluidRecord("Shaders/MyInit.efo.dx11", 64, 8);
    const std::vector<uint8_t> attractor = AttractorRecord("Shaders/MyStep.efo.dx11", 32, 32);
    // Every proper prefix of each record is refused, from the empty one up to the record missing
    // only its last byte.
    for (size_t size = 0; size < fluid.size(); ++size)
        EXPECT_FALSE(FFluidSim3D(*MakeReader(std::vector<uint8_t>(fluid.begin(), fluid.begin() + size))).IsLoaded()) << size;
    for (size_t size = 0; size < attractor.size(); ++size)
        EXPECT_FALSE(FAttractorSystem3D(*MakeReader(std::vector<uint8_t>(attractor.begin(), attractor.begin() + size))).IsLoaded())
            << size;
    // The first string's length claims far more than the record holds.
    std::vector<uint8_t> longFluid = fluid;
    // Offset 36 is just past the nine floats, which is the initializator string's length field.
    std::memcpy(&longFluid[36], "\xFF\xFF\xFF\x7F", 4);
    EXPECT_FALSE(FFluidSim3D(*MakeReader(longFluid)).IsLoaded());
    std::vector<uint8_t> longAttractor = attractor;
    // Offset 28 is just past the seven floats. It is the length field of the empty initializator
    // string, which held 0 before this overwrite.
    std::memcpy(&longAttractor[28], "\x00\x00\x00\xF0", 4);
    EXPECT_FALSE(FAttractorSystem3D(*MakeReader(longAttractor)).IsLoaded());
}

TEST(GPUSimulationRecordTest, ConstructorsClampSizesAndWarmupSteps)
{
    struct FCase
    {
        uint32_t Size, ExpectedSize, Warmup, ExpectedWarmup;
    };
    // Worked cases. Size 10 and size 0 rise to 32, 33 becomes 36, and 500 is capped at 128.
    // Warm-up 0 rises to 1, 1000 is capped at 256, and 7 and 1 stay as they are.
    for (const FCase& c : {FCase{10, 32, 0, 1}, FCase{33, 36, 1000, 256}, FCase{500, 128, 7, 7}, FCase{0, 32, 1, 1}})
    {
        // An empty integrator path and a null initializator both fall back to the default shader
        // paths checked below.
        FFluidSim3D fluid(nullptr, "", c.Size, c.Size, c.Size, c.Warmup);
        EXPECT_EQ(fluid.SimSizeX, c.ExpectedSize) << c.Size;
        EXPECT_EQ(fluid.SimSizeZ, c.ExpectedSize) << c.Size;
        EXPECT_EQ(fluid.SimWarmupSteps, c.ExpectedWarmup) << c.Warmup;
        EXPECT_EQ(fluid.SimInitializator, "Shaders/FXFluidSim3D_Initialization.efo.dx11");
        EXPECT_EQ(fluid.SimIntegrator, "Shaders/FXFluidSim3D_Integration.efo.dx11");
        EXPECT_FALSE(fluid.CanRun());
        // The simulation cannot run without a device, so the step count stays at 0.
        fluid.Simulate(0.1f, 1.0f, false); // inert: nothing to run, nothing changes
        EXPECT_EQ(fluid.StepCount, 0u);
    }
    // 300 warm-up steps are capped at 256. The empty initializator and the null integrator take
    // the attractor's default paths.
    FAttractorSystem3D attractor("", nullptr, 100, 50, 300, false);
    EXPECT_EQ(attractor.SimWarmupSteps, 256u);
    EXPECT_EQ(attractor.SimInitializator, "Shaders/FXAttractor_Initialization.efo.dx11");
    EXPECT_EQ(attractor.SimIntegrator, "Shaders/FXAttractor_Integration.efo.dx11");
    // A warm-up count of 0 is raised to 1, as with the fluid.
    EXPECT_EQ(FAttractorSystem3D(nullptr, nullptr, 8, 8, 0, true).SimWarmupSteps, 1u);
}
