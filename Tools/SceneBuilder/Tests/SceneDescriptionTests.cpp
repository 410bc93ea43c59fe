// Scene descriptions: what a well-formed one holds, the project's own descriptions read, and
// a table of broken ones, each refused with the reason a writer needs.

#include "SceneBuilder/SceneDescription.h"
#include "SceneEffects/SceneEffectTypes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
// The description reads without error and uses each object kind: a gizmo with a nested mesh,
// lights, a camera, post-processing, fog, and a tube bound to two gizmos. Each Broken case changes
// the first match of a fragment, so every fragment it searches for must appear here exactly as
// written.
const char* const GGood = R"(<Scene name="Test" start="0" end="4">
  <Material name="Red" effect="Shaders/FXDefault.efo"><Parameter name="IN_AlbedoTint" value="1 0 0 1"/></Material>
  <Gizmo name="Pivot" position="1 2 3" rotation="0 90 0">
    <Mesh name="Ball" shape="sphere" radius="2" segments="10" rings="5" material="Red" bulge="0 2 0" bulgeAmount="0.5">
      <Track property="BlendWeight"><Key time="0" value="0"/><Key time="2" value="1"/></Track>
    </Mesh>
    <Track property="Position"><Key time="0" value="0 0 0"/><Key time="4" value="4 0 0"/></Track>
  </Gizmo>
  <Light name="Sun" kind="directional" color="1 0.9 0.8" intensity="3" target="0 0 0" position="0 10 0"/>
  <Light name="Spot" kind="spot" inner="20" outer="40"><Track property="Intensity"><Key time="1" value="5"/></Track></Light>
  <Camera name="Eye" fov="60" near="0.5" far="100"/>
  <PostprocessingVolume name="Grade" exposure="1.5" tonemapper="2"/>
  <FogVolume name="Haze" density="0.25" color="0.5 0.6 0.7"/>
  <Gizmo name="Bone0"/><Gizmo name="Bone1" position="0 1 0"/>
  <Mesh name="Stem" shape="tube" bones="Bone0 Bone1" length="2"/>
</Scene>)";

// Returns the good description with the first occurrence of from replaced by to. A from that is
// not found fails the test and returns the text unchanged.
std::string Broken(const std::string& from, const std::string& to)
{
    std::string text = GGood;
    // An empty to deletes the fragment; this is how the cases remove an attribute.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}
} // namespace

TEST(SceneDescription, AWellFormedDescriptionHoldsWhatItSays)
{
    FSceneDescription scene;
    std::string error;
    // ASSERT stops here on failure, since every check below indexes into the parsed vectors.
    ASSERT_TRUE(ReadSceneDescription(GGood, scene, error)) << error;
    EXPECT_EQ(scene.Name, "Test");
    EXPECT_EQ(scene.EndTime, 4.0f);
    ASSERT_EQ(scene.Materials.size(), 1u);
    EXPECT_EQ(scene.Materials[0].Effect, "Shaders/FXDefault.efo");
    ASSERT_EQ(scene.Materials[0].Parameters.size(), 1u);
    EXPECT_EQ(scene.Materials[0].Parameters[0].Value, (std::vector<float>{1, 0, 0, 1}));
    // Nine top-level objects in document order: Pivot, Sun, Spot, Eye, Grade, Haze, Bone0, Bone1
    // and Stem. Ball is counted only as Pivot's child, and the material is held in Materials.
    ASSERT_EQ(scene.Objects.size(), 9u);
    const FSceneDescriptionObject& pivot = scene.Objects[0];
    EXPECT_EQ(pivot.Type, uint32_t(FSRT_Gizmo));
    EXPECT_EQ(pivot.Position[2], 3.0f);
    EXPECT_EQ(pivot.Rotation[1], 90.0f);
    ASSERT_EQ(pivot.Children.size(), 1u);
    const FSceneDescriptionObject& ball = pivot.Children[0];
    EXPECT_EQ(ball.Type, uint32_t(FSRT_Mesh));
    EXPECT_EQ(ball.Mesh.Shape, "sphere");
    EXPECT_EQ(ball.Mesh.Segments, 10u);
    // The bulge direction is stored at unit length: "0 2 0" has length 2, so its y becomes 2 / 2 =
    // 1.
    EXPECT_EQ(ball.Mesh.Bulge[1], 1.0f); // normalised
    ASSERT_NE(ball.FindTrack("BlendWeight"), nullptr);
    ASSERT_NE(pivot.FindTrack("Position"), nullptr);
    // Keys keep their written order, so index 1 is the key at time 4 with value 4 0 0.
    EXPECT_EQ(pivot.FindTrack("Position")->Keys[1].Value[0], 4.0f);
    // Objects[1] is Sun, and HasTarget is set because Sun gives a target attribute.
    EXPECT_EQ(scene.Objects[1].Light.Kind, FRLT_Directional);
    EXPECT_TRUE(scene.Objects[1].HasTarget);
    EXPECT_EQ(scene.Objects[2].Light.OuterAngleDeg, 40.0f);
    EXPECT_EQ(scene.Objects[3].Camera.FOV, 60.0f);
    // The exposure attribute lands in ExposureCtrl, and tonemapper is kept as an integer.
    EXPECT_EQ(scene.Objects[4].Postprocessing.ExposureCtrl, 1.5f);
    EXPECT_EQ(scene.Objects[4].Postprocessing.Tonemapper, 2);
    EXPECT_EQ(scene.Objects[5].Fog.Density, 0.25f);
    // The bones attribute is split on spaces into names, kept in order.
    EXPECT_EQ(scene.Objects[8].Mesh.Bones, (std::vector<std::string>{"Bone0", "Bone1"}));
}

// Every .xml file in the scene source directory must parse and must carry a scene name equal to
// its file stem, so Intro.xml has to say name="Intro".
TEST(SceneDescription, TheProjectsOwnDescriptionsRead)
{
    size_t read = 0;
    // directory_iterator throws if the directory cannot be opened, and an exception fails the
    // test.
    for (const auto& entry : std::filesystem::directory_iterator(FWS_SCENE_SOURCES))
    {
        if (entry.path().extension() != ".xml")
            continue;
        // Names the file in any failure reported below.
        SCOPED_TRACE(entry.path().string());
        // Binary mode gives the reader the bytes as stored, with no line-ending translation.
        std::ifstream input(entry.path(), std::ios::binary);
        std::stringstream text;
        text << input.rdbuf();
        FSceneDescription scene;
        std::string error;
        EXPECT_TRUE(ReadSceneDescription(text.str(), scene, error)) << error;
        EXPECT_EQ(scene.Name, entry.path().stem().string()); // the file it is built into is named after it
        ++read;
    }
    // At least two descriptions must be found, so a wrong or empty directory cannot pass by
    // reading none.
    EXPECT_GE(read, 2u);
}

// Each case is a text the reader must refuse and a fragment that its error message must contain.
// Most cases are the good description with one attribute, element or key changed, so that single
// edit is the only thing wrong.
TEST(SceneDescription, BrokenDescriptionsAreRefusedWithTheirReason)
{
    struct FCase
    {
        std::string Text;
        const char* Reason;
    };
    // Notes for adding cases: "Root" is refused as reserved even though no object uses it. A scale
    // of 0 on any axis is refused, and that includes a Scale track whose first key is 0 0 0. Keys
    // at 0 and 0.01 count as not increasing, so keys need a wider gap. Removing bulgeAmount
    // refuses the BlendWeight track. A light has no animated FOV.
    const std::vector<FCase> cases = {
        {"<Scene", "not XML"},
        {"<Composition/>", "root element is not <Scene>"},
        {Broken("name=\"Test\"", ""), "needs a name"},
        {Broken("name=\"Test\"", "name=\"../Test\""), "file name without a path"},
        {Broken("end=\"4\"", "end=\"0\""), "ends after it starts"},
        {Broken("<Camera", "<Teapot"), "unknown element <Teapot>"},
        {Broken("shape=\"sphere\"", "shape=\"teapot\""), "unknown mesh shape \"teapot\""},
        {Broken("segments=\"10\"", "segments=\"100000\""), "segments: not a whole number from 3 to 256"},
        {Broken("radius=\"2\"", "radius=\"nan\""), "radius: not a number"},
        {Broken("material=\"Red\"", "material=\"Blue\""), "no material \"Blue\""},
        {Broken("bones=\"Bone0 Bone1\"", "bones=\"Bone0 Bone9\""), "no bone \"Bone9\""},
        {Broken("kind=\"spot\"", "kind=\"laser\""), "unknown light kind \"laser\""},
        {Broken("name=\"Eye\"", "name=\"Sun\""), "\"Sun\" used twice"},
        {Broken("name=\"Eye\"", "name=\"Root\""), "\"Root\" used twice or reserved"},
        {Broken("near=\"0.5\" far=\"100\"", "near=\"10\" far=\"5\""), "far plane must lie beyond"},
        {Broken("position=\"1 2 3\"", "position=\"1 2\""), "position: not 3 numbers"},
        {Broken("position=\"1 2 3\"", "position=\"1e9 2 3\""), "position: not 3 numbers within 100000"},
        {Broken("position=\"1 2 3\"", "scale=\"1 0 1\""), "object Pivot: scales are above 0.0001"},
        {Broken("property=\"Position\"", "property=\"Scale\""), "track Scale: scales are above 0.0001"},
        {Broken("value=\"4 0 0\"", "value=\"4 0 1e30\""), "3 numbers within 100000"},
        {Broken("property=\"Position\"", "property=\"Wobble\""), "no animated property \"Wobble\""},
        {Broken("property=\"Intensity\"", "property=\"FOV\""), "no animated property \"FOV\""},
        {Broken("<Key time=\"4\" value=\"4 0 0\"/>", "<Key time=\"0\" value=\"4 0 0\"/>"), "key times do not increase"},
        {Broken("<Key time=\"4\" value=\"4 0 0\"/>", "<Key time=\"9\" value=\"4 0 0\"/>"), "outside the scene's time"},
        {Broken("<Key time=\"4\" value=\"4 0 0\"/>", "<Key time=\"4\" value=\"4 0\"/>"), "a key needs a time and 3 numbers"},
        {Broken("<Key time=\"4\" value=\"4 0 0\"/>", "<Key time=\"0.01\" value=\"4 0 0\"/>"), "key times do not increase"},
        {Broken("bulgeAmount=\"0.5\"", ""), "BlendWeight track needs a bulge"},
        {Broken("effect=\"Shaders/FXDefault.efo\"", "effect=\"Shaders/FXDefault.hlsl\""), "ending in \".efo\""},
        {Broken("value=\"1 0 0 1\"", "value=\"1 0 0 1 0\""), "1 to 4 numbers"},
        {Broken("kind=\"directional\"", "kind=\"directional\" castsShadows=\"maybe\""), "castsShadows: not true or false"},
        {Broken("<Camera name=\"Eye\"", "<Gizmo name=\"Eye\" target=\"0 0 0\""), "only cameras and lights take a target"},
        {Broken("tonemapper=\"2\"", "tonemapper=\"9\""), "tonemapper outside 0 to 6"},
        {Broken("<Mesh name=\"Stem\" shape=\"tube\" bones=\"Bone0 Bone1\"", "<Mesh name=\"Stem\" shape=\"tube\""), "a tube names 1 to 4 bones"},
    };
    for (const FCase& entry : cases)
    {
        // Labels each failure with the case's reason, since the texts themselves are long.
        SCOPED_TRACE(entry.Reason);
        FSceneDescription scene;
        std::string error;
        // The check is a substring search, so Reason can be any fragment of the message, such as
        // its ending.
        EXPECT_FALSE(ReadSceneDescription(entry.Text, scene, error));
        EXPECT_NE(error.find(entry.Reason), std::string::npos) << error;
    }
}

// Builds SceneDescriptionMaxDepth + 1 nested gizmos, one level past the limit. Each gizmo gets its
// own name (G0, G1 and so on) so the duplicate-name check cannot refuse the text first.
TEST(SceneDescription, NestingDeeperThanTheLimitIsRefused)
{
    std::string text = "<Scene name=\"Deep\" end=\"1\">";
    for (uint32_t depth = 0; depth <= SceneDescriptionMaxDepth; ++depth)
        text += "<Gizmo name=\"G" + std::to_string(depth) + "\">";
    for (uint32_t depth = 0; depth <= SceneDescriptionMaxDepth; ++depth)
        text += "</Gizmo>";
    text += "</Scene>";
    FSceneDescription scene;
    std::string error;
    EXPECT_FALSE(ReadSceneDescription(text, scene, error));
    // The expected message names 64, so this text and SceneDescriptionMaxDepth must change
    // together.
    EXPECT_NE(error.find("nest deeper than 64"), std::string::npos) << error;
}

namespace
{
// One of each procedural object. The Sprites material and the Hand gizmo exist so that Dust and
// the second ball have something to name.
const char* const ProceduralText = R"(<Scene name="Lab" start="0" end="4">
  <Material name="Sprites" effect="Shaders/FXParticleSprite.efo"/>
  <Gizmo name="Hand" position="1 0 0"/>
  <NoiseVolume name="Cloud" grid="16 32 48" frequency="3" timeScale="0.5" lacunarity="2" gain="0.25" outputScale="0.75"
               outputBias="-0.125" albedo="0.5 0.25 1" emission="0 1 2" absorption="10 20 30 4" tracingSteps="40"/>
  <MetaBalls name="Blob" grid="24" albedo="1 0.5 0.25 1" castsShadows="true">
    <Ball position="0.5 0 0" radius="0.25"/>
    <Ball position="0 0 0" radius="0.5" gizmo="Hand"/>
  </MetaBalls>
  <ParticleAttractor name="Ring" points="1 0 0  0 1 0"/>
  <ParticleSystem name="Dust" material="Sprites" attractor="Ring" count="500" boxMin="-1 -2 -3" boxMax="1 2 3" size="0.1 0.2"
                  attraction="0.75" swirl="2"/>
  <ShaderEffect name="Disc" description="Shaders/FXShaderOrb.efs" position="0 2 5"/>
</Scene>)";

// Unlike Broken, a from that is not found yields an empty string, and the case loop refuses that
// with its own assertion.
std::string BrokenProcedural(const std::string& from, const std::string& to)
{
    std::string text = ProceduralText;
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}
} // namespace

TEST(SceneDescription, ProceduralObjectsHoldWhatTheySay)
{
    FSceneDescription scene;
    std::string error;
    ASSERT_TRUE(ReadSceneDescription(ProceduralText, scene, error)) << error;
    // Six objects: Hand, Cloud, Blob, Ring, Dust and Disc; the Sprites material is not an object.
    ASSERT_EQ(scene.Objects.size(), 6u);
    const FSceneDescriptionProcedural& cloud = scene.Objects[1].Procedural;
    // A NoiseVolume element reads as FSRT_AerosolVolume.
    EXPECT_EQ(scene.Objects[1].Type, uint32_t(FSRT_AerosolVolume));
    EXPECT_EQ(std::vector<uint32_t>(cloud.Grid, cloud.Grid + 3), (std::vector<uint32_t>{16, 32, 48}));
    EXPECT_EQ((std::vector<float>{cloud.Frequency, cloud.TimeScale, cloud.Lacunarity, cloud.Gain, cloud.OutputScale, cloud.OutputBias}),
        (std::vector<float>{3.0f, 0.5f, 2.0f, 0.25f, 0.75f, -0.125f}));
    EXPECT_EQ(std::vector<float>(cloud.Absorption, cloud.Absorption + 4), (std::vector<float>{10, 20, 30, 4}));
    EXPECT_EQ(cloud.TracingSteps, 40u);
    const FSceneDescriptionProcedural& blob = scene.Objects[2].Procedural;
    EXPECT_EQ(scene.Objects[2].Type, uint32_t(FSRT_MetaBalls));
    // MetaBalls take a single grid number, which is kept in Grid[0].
    EXPECT_EQ(blob.Grid[0], 24u);
    EXPECT_TRUE(blob.CastsShadows);
    ASSERT_EQ(blob.Balls.size(), 2u);
    // A ball packs its position in the first three values and its radius in the fourth.
    EXPECT_EQ(std::vector<float>(blob.Balls[0].Value, blob.Balls[0].Value + 4), (std::vector<float>{0.5f, 0, 0, 0.25f}));
    // A ball without a gizmo attribute has an empty Gizmo.
    EXPECT_EQ(blob.Balls[0].Gizmo, "");
    EXPECT_EQ(blob.Balls[1].Gizmo, "Hand");
    EXPECT_EQ(scene.Objects[3].Type, uint32_t(FSRT_ParticleAttractor));
    // The points attribute is flattened into consecutive x, y, z triples.
    EXPECT_EQ(scene.Objects[3].Procedural.Points, (std::vector<float>{1, 0, 0, 0, 1, 0}));
    const FSceneDescriptionProcedural& dust = scene.Objects[4].Procedural;
    EXPECT_EQ(scene.Objects[4].Type, uint32_t(FSRT_ParticleSystem));
    EXPECT_EQ(dust.Material, "Sprites");
    EXPECT_EQ(dust.Attractor, "Ring");
    EXPECT_EQ(dust.Count, 500u);
    EXPECT_EQ(std::vector<float>(dust.BoxMin, dust.BoxMin + 3), (std::vector<float>{-1, -2, -3}));
    EXPECT_EQ((std::vector<float>{dust.Size[0], dust.Size[1], dust.Attraction, dust.Swirl}), (std::vector<float>{0.1f, 0.2f, 0.75f, 2.0f}));
    EXPECT_EQ(scene.Objects[5].Type, uint32_t(FSRT_ShaderEffect));
    EXPECT_EQ(scene.Objects[5].Procedural.Description, "Shaders/FXShaderOrb.efs");
}

TEST(SceneDescription, BrokenProceduralObjectsAreRefusedWithTheirReason)
{
    struct FCase
    {
        std::string Text;
        const char* Reason;
    };
    // The sixteen balls replace the first ball while the second stays, giving 17, one past the
    // limit.
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += "<Ball radius=\"0.1\"/>";
    // The first grid fragment belongs to the NoiseVolume, and grid="24" belongs to the MetaBalls.
    // The fragment material="Sprites" attractor occurs only on the particle system. inf fails the
    // triples check just as a missing number does, and a missing description gives the same ".efs"
    // message as a wrong extension.
    const std::vector<FCase> cases = {
        {BrokenProcedural("grid=\"16 32 48\"", "grid=\"16 32 256\""), "grid sides are whole numbers from 4 to 128"},
        {BrokenProcedural("grid=\"16 32 48\"", "grid=\"16 32.5 48\""), "grid sides are whole numbers"},
        {BrokenProcedural("tracingSteps=\"40\"", "tracingSteps=\"0\""), "tracingSteps: not a whole number from 1 to 512"},
        {BrokenProcedural("grid=\"24\"", "grid=\"1000\""), "grid: not a whole number from 4 to 128"},
        {BrokenProcedural("<Ball position=\"0.5 0 0\" radius=\"0.25\"/>", sixteen), "at most 16 balls"},
        {BrokenProcedural("gizmo=\"Hand\"", "gizmo=\"Foot\""), "no gizmo \"Foot\""},
        {BrokenProcedural("<Ball position=\"0.5 0 0\" radius=\"0.25\"/>\n    <Ball position=\"0 0 0\" radius=\"0.5\" gizmo=\"Hand\"/>", ""),
            "metaballs need a <Ball>"},
        {BrokenProcedural("radius=\"0.25\"", "radius=\"0\""), "radius: not a number from"},
        {BrokenProcedural("points=\"1 0 0  0 1 0\"", "points=\"1 0 0  0 1\""), "triples of numbers"},
        {BrokenProcedural("points=\"1 0 0  0 1 0\"", "points=\"1 0 inf\""), "triples of numbers"},
        {BrokenProcedural("count=\"500\"", "count=\"70000\""), "count: not a whole number from 1 to 65535"},
        {BrokenProcedural("count=\"500\"", "count=\"0\""), "count: not a whole number from 1 to 65535"},
        {BrokenProcedural("material=\"Sprites\" attractor", "attractor"), "a particle system needs a material"},
        {BrokenProcedural("material=\"Sprites\" attractor", "material=\"Glass\" attractor"), "no material \"Glass\""},
        {BrokenProcedural("attractor=\"Ring\"", "attractor=\"Hoop\""), "no attractor \"Hoop\""},
        {BrokenProcedural("boxMin=\"-1 -2 -3\"", "boxMin=\"2 -2 -3\""), "minimum lies above its maximum"},
        {BrokenProcedural("size=\"0.1 0.2\"", "size=\"0.3 0.2\""), "a smallest and a largest"},
        {BrokenProcedural("attraction=\"0.75\"", "attraction=\"2\""), "attraction: not a number from 0"},
        {BrokenProcedural("description=\"Shaders/FXShaderOrb.efs\"", "description=\"Shaders/FXShaderOrb.efo\""), "ending in \".efs\""},
        {BrokenProcedural("description=\"Shaders/FXShaderOrb.efs\"", ""), "ending in \".efs\""},
    };
    for (const FCase& entry : cases)
    {
        SCOPED_TRACE(entry.Reason);
        // Catches a fragment that BrokenProcedural did not find, which would otherwise test an
        // empty text.
        ASSERT_FALSE(entry.Text.empty()) << "the case's text was not found";
        FSceneDescription scene;
        std::string error;
        EXPECT_FALSE(ReadSceneDescription(entry.Text, scene, error));
        EXPECT_NE(error.find(entry.Reason), std::string::npos) << error;
    }
}
