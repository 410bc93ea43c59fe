/*
 * Turns the XML text of a scene description into an FSceneDescription, failing at the first thing
 * it rejects with a readable reason in the caller's error string. ReadSceneDescription checks the
 * <Scene> root, then reads each top-level <Material> and object element in document order;
 * ReadObject recurses into nested objects and tracks, and hands type-specific attributes to one
 * reader per object kind. All readers share one FReader, which carries the error string and the
 * set of object names seen so far. Only after the whole document is read does CheckReferences walk
 * the tree, so materials, bones, attractors and gizmos may be named before the element that
 * defines them.
 */
#include "SceneBuilder/SceneDescription.h"

#include "SceneBuilder/ProceduralMesh.h"
#include "SceneEffects/SceneEffectTypes.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace
{
using tinyxml2::XMLElement;
using tinyxml2::XML_SUCCESS;

// Longest name of an object or material.
constexpr size_t MaxNameLength = 200;

// State shared by every reader for one document; it lives only for one ReadSceneDescription call.
struct FReader
{
    // Bound to the caller's error string, so a message set here is what ReadSceneDescription
    // reports.
    std::string& Error;
    // Every object name in the document at any depth; it makes names unique scene-wide and answers
    // name lookups in CheckReferences.
    std::set<std::string> ObjectNames;

    // Returns false so that a reader can write "return reader.Fail(...)" and stop the whole read
    // in one step.
    bool Fail(const std::string& reason)
    {
        Error = reason;
        return false;
    }
};

// Numbers separated by spaces; false for anything that is not a finite number or a count
// other than one of the allowed ones.
bool ParseFloats(const char* text, std::vector<float>& values)
{
    // Cleared first, so a failed or empty parse never leaves numbers from an earlier call.
    values.clear();
    // A missing attribute reads as empty text and yields true with no values; callers check the
    // count themselves.
    std::istringstream stream(text ? text : "");
    std::string token;
    while (stream >> token)
    {
        char* end = nullptr;
        // The whole token must be consumed: "1.5x" leaves end short of the token's end and fails,
        // and so does "nan" or "inf" through the isfinite test.
        const float value = std::strtof(token.c_str(), &end);
        // A seventeenth number fails before it is stored, so values never holds more than 16
        // entries.
        if (end != token.c_str() + token.size() || !std::isfinite(value) || values.size() >= 16)
            return false;
        values.push_back(value);
    }
    return true;
}

// Positions, angles, scales and key values stay small enough that transforms built from them
// stay finite.
bool WithinLimit(const std::vector<float>& values)
{
    // Checks magnitude only, so negative values are limited the same way as positive ones.
    for (float value : values)
        if (std::fabs(value) > SceneDescriptionMaxMagnitude)
            return false;
    return true;
}

// A transform splits into scale, rotation and translation only with a scale above 0.
bool PositiveScale(const float* scale)
{
    // Expects three floats; 0.0001 itself is rejected, since each test is strictly greater.
    return scale[0] > 0.0001f && scale[1] > 0.0001f && scale[2] > 0.0001f;
}

// An optional attribute of exactly count numbers.
bool ReadVector(FReader& reader, const XMLElement& element, const char* name, float* out, uint32_t count)
{
    // An absent attribute keeps whatever out already holds, so defaults set by the description
    // types survive.
    const char* text = element.Attribute(name);
    if (!text)
        return true;
    std::vector<float> values;
    // Example: count 3 with "1 2" fails on the count, "1 2 1e9" fails on the limit; in both cases
    // out is left untouched because the copy comes after the checks.
    if (!ParseFloats(text, values) || values.size() != count || !WithinLimit(values))
        return reader.Fail(std::string("<") + element.Name() + "> attribute " + name + ": not " + std::to_string(count) +
                           " numbers within " + std::to_string(int(SceneDescriptionMaxMagnitude)));
    std::copy(values.begin(), values.end(), out);
    return true;
}

bool ReadFloat(FReader& reader, const XMLElement& element, const char* name, float& out, float minimum, float maximum)
{
    // As with ReadVector, absence keeps the default in out and is not an error.
    if (!element.Attribute(name))
        return true;
    float value = 0.0f;
    // Both bounds are inclusive; text that tinyxml2 cannot read as a float fails here instead of
    // being clamped.
    if (element.QueryFloatAttribute(name, &value) != XML_SUCCESS || !std::isfinite(value) || value < minimum || value > maximum)
        return reader.Fail(std::string("<") + element.Name() + "> attribute " + name + ": not a number from " +
                           std::to_string(minimum) + " to " + std::to_string(maximum));
    out = value;
    return true;
}

bool ReadCount(FReader& reader, const XMLElement& element, const char* name, uint32_t& out, uint32_t minimum, uint32_t maximum)
{
    if (!element.Attribute(name))
        return true;
    unsigned value = 0;
    // QueryUnsignedAttribute rejects text that is not an unsigned number, so "-3" fails rather
    // than wrapping; the range is inclusive.
    if (element.QueryUnsignedAttribute(name, &value) != XML_SUCCESS || value < minimum || value > maximum)
        return reader.Fail(std::string("<") + element.Name() + "> attribute " + name + ": not a whole number from " +
                           std::to_string(minimum) + " to " + std::to_string(maximum));
    out = value;
    return true;
}

bool ReadBool(FReader& reader, const XMLElement& element, const char* name, bool& out)
{
    // The bool is written only when the attribute is present and parses; otherwise out keeps its
    // default.
    if (element.Attribute(name) && element.QueryBoolAttribute(name, &out) != XML_SUCCESS)
        return reader.Fail(std::string("<") + element.Name() + "> attribute " + name + ": not true or false");
    return true;
}

bool ReadName(FReader& reader, const XMLElement& element, std::string& name)
{
    const char* text = element.Attribute("name");
    // Length is counted in bytes by strlen; an empty name or a missing attribute fails the same
    // way.
    if (!text || !*text || std::strlen(text) > MaxNameLength)
        return reader.Fail(std::string("<") + element.Name() + "> needs a name of 1 to " + std::to_string(MaxNameLength) +
                           " characters");
    name = text;
    return true;
}

// One animatable property: its name as written in a <Track property="...">, which object type may
// carry it, and how many numbers each key holds.
struct FPropertyKind
{
    const char* Name;
    uint32_t Type; // the object type that has it; FSRT_Gizmo: every object
    uint32_t Components;
};

// Lookup table for ReadTrack; a property marked FSRT_Gizmo is accepted on any object, the others
// only on the one type named.
const FPropertyKind GProperties[] = {
    {"Position", FSRT_Gizmo, 3}, {"Rotation", FSRT_Gizmo, 3}, {"Scale", FSRT_Gizmo, 3},
    {"Color", FSRT_Light, 3}, {"Intensity", FSRT_Light, 1}, {"AttenuationFar", FSRT_Light, 1},
    {"InnerAngleDeg", FSRT_Light, 1}, {"OuterAngleDeg", FSRT_Light, 1},
    {"FOV", FSRT_Camera, 1}, {"FocusDistance", FSRT_Camera, 1}, {"FocalRegion", FSRT_Camera, 1},
    {"BlendWeight", FSRT_Mesh, 1},
};

// Reads one <Track> of <Key> children into object.Tracks, checking the property against
// GProperties and each key's time and values.
bool ReadTrack(FReader& reader, const XMLElement& element, const FSceneDescription& scene, FSceneDescriptionObject& object)
{
    const char* property = element.Attribute("property");
    const FPropertyKind* kind = nullptr;
    // The loop runs over the whole table; a missing property attribute never matches, which leaves
    // kind null and reports an empty name.
    for (const FPropertyKind& entry : GProperties)
        if (property && std::strcmp(property, entry.Name) == 0 && (entry.Type == FSRT_Gizmo || entry.Type == object.Type))
            kind = &entry;
    if (!kind)
        return reader.Fail("object " + object.Name + ": no animated property \"" + (property ? property : "") + "\"");
    // Each property may be animated by one track per object only.
    if (object.FindTrack(kind->Name))
        return reader.Fail("object " + object.Name + ": two tracks of " + kind->Name);
    FSceneDescriptionTrack track;
    track.Property = kind->Name;
    track.Components = kind->Components;
    for (const XMLElement* key = element.FirstChildElement(); key; key = key->NextSiblingElement())
    {
        if (std::strcmp(key->Name(), "Key") != 0)
            return reader.Fail(std::string("unknown element <") + key->Name() + "> in a track");
        FSceneDescriptionKey entry;
        std::vector<float> values;
        // A key needs a float time and exactly the property's component count, e.g. three numbers
        // for Position and one for Intensity.
        if (key->QueryFloatAttribute("time", &entry.Time) != XML_SUCCESS || !std::isfinite(entry.Time) ||
            !ParseFloats(key->Attribute("value"), values) || values.size() != track.Components || !WithinLimit(values))
            return reader.Fail("object " + object.Name + ", track " + track.Property + ": a key needs a time and " +
                               std::to_string(track.Components) + " numbers within " +
                               std::to_string(int(SceneDescriptionMaxMagnitude)));
        // Key times are relative to the scene's start, so they run from 0 up to EndTime minus
        // StartTime inclusive.
        if (entry.Time < 0.0f || entry.Time > scene.EndTime - scene.StartTime)
            return reader.Fail("object " + object.Name + ", track " + track.Property + ": a key outside the scene's time");
        // Keys land on whole frames: two in one frame cannot both be kept.
        if (!track.Keys.empty() && std::lround(entry.Time * SceneDescriptionFramesPerSecond) <=
                                       std::lround(track.Keys.back().Time * SceneDescriptionFramesPerSecond))
            return reader.Fail("object " + object.Name + ", track " + track.Property + ": key times do not increase");
        // Tested before the push, so a track holds at most SceneDescriptionMaxKeys keys.
        if (track.Keys.size() >= SceneDescriptionMaxKeys)
            return reader.Fail("object " + object.Name + ", track " + track.Property + ": too many keys");
        // Scale keys must stay positive like the object's rest scale, so every keyed transform
        // still splits into scale, rotation and translation.
        if (track.Property == "Scale" && !PositiveScale(values.data()))
            return reader.Fail("object " + object.Name + ", track Scale: scales are above 0.0001");
        std::copy(values.begin(), values.end(), entry.Value);
        track.Keys.push_back(entry);
    }
    // A track element with no <Key> children is rejected rather than stored empty.
    if (track.Keys.empty())
        return reader.Fail("object " + object.Name + ", track " + track.Property + ": no keys");
    object.Tracks.push_back(std::move(track));
    return true;
}

// Reads the shape and its parameters into mesh; which size attribute applies depends on the shape,
// and any other attribute is read for every shape.
bool ReadMesh(FReader& reader, const XMLElement& element, FSceneDescriptionMesh& mesh)
{
    const char* shape = element.Attribute("shape");
    // A missing shape becomes the empty string and fails the list check below.
    mesh.Shape = shape ? shape : "";
    if (mesh.Shape != "box" && mesh.Shape != "sphere" && mesh.Shape != "torus" && mesh.Shape != "plane" &&
        mesh.Shape != "terrain" && mesh.Shape != "tube")
        return reader.Fail("unknown mesh shape \"" + mesh.Shape + "\"");
    // An empty material means none; a non-empty one is resolved later by CheckReferences.
    mesh.Material = element.Attribute("material") ? element.Attribute("material") : "";
    const float big = 10000.0f;
    const uint32_t most = ProceduralMeshMaxDivisions;
    if (mesh.Shape == "box" && !ReadVector(reader, element, "size", mesh.Size, 3))
        return false;
    if (mesh.Shape == "plane")
    {
        // A plane's "size" gives two numbers that go to the X and Z components, leaving Y as it
        // was.
        float size[2] = {mesh.Size[0], mesh.Size[2]};
        if (!ReadVector(reader, element, "size", size, 2))
            return false;
        mesh.Size[0] = size[0];
        mesh.Size[2] = size[1];
    }
    // A terrain's size is one number and sets only the X component.
    if (mesh.Shape == "terrain" && !ReadFloat(reader, element, "size", mesh.Size[0], 0.001f, big))
        return false;
    // Runs over all three components whatever the shape, so unused defaults must also lie in
    // range; the negated test also rejects NaN.
    for (float value : mesh.Size)
        if (!(value > 0.0f) || value > big)
            return reader.Fail("mesh size not above 0 or too large");
    if (!ReadFloat(reader, element, "radius", mesh.Radius, 0.001f, big) ||
        !ReadFloat(reader, element, "minorRadius", mesh.MinorRadius, 0.001f, big) ||
        !ReadFloat(reader, element, "length", mesh.Length, 0.001f, big) ||
        !ReadFloat(reader, element, "height", mesh.Height, 0.0f, big) ||
        !ReadCount(reader, element, "segments", mesh.Segments, 3, most) ||
        !ReadCount(reader, element, "rings", mesh.Rings, mesh.Shape == "tube" ? 1 : 2, most) ||
        !ReadCount(reader, element, "sides", mesh.Sides, 3, most) ||
        !ReadCount(reader, element, "cells", mesh.Cells, 1, most) || !ReadCount(reader, element, "seed", mesh.Seed, 0, ~0u) ||
        !ReadVector(reader, element, "bulge", mesh.Bulge, 3) || !ReadFloat(reader, element, "bulgeAmount", mesh.BulgeAmount, -big, big) ||
        !ReadBool(reader, element, "castsShadows", mesh.CastsShadows))
        return false;
    // The bulge direction is only checked and normalised when an amount is given; with a zero
    // amount it is stored as read.
    if (mesh.BulgeAmount != 0.0f)
    {
        const float length = std::sqrt(mesh.Bulge[0] * mesh.Bulge[0] + mesh.Bulge[1] * mesh.Bulge[1] + mesh.Bulge[2] * mesh.Bulge[2]);
        if (mesh.Shape != "sphere" || !(length > 0.0f))
            return reader.Fail("a bulge needs a sphere and a direction");
        // Example: bulge "0 3 4" has length 5 and becomes 0, 0.6, 0.8.
        for (float& value : mesh.Bulge)
            value /= length;
    }
    // Bones are names separated by whitespace; CheckReferences later requires each one to name an
    // object in the scene.
    std::istringstream bones(element.Attribute("bones") ? element.Attribute("bones") : "");
    for (std::string bone; bones >> bone;)
        mesh.Bones.push_back(bone);
    // The comparison is true exactly when a tube has no bones or a non-tube has some; beyond that,
    // more than four bones fail.
    if ((mesh.Shape == "tube") != !mesh.Bones.empty() || mesh.Bones.size() > 4)
        return reader.Fail("a tube names 1 to 4 bones, and only a tube has bones");
    return true;
}

bool ReadLight(FReader& reader, const XMLElement& element, FSceneDescriptionLight& light)
{
    // The kind is required; a missing attribute reads as empty text and is reported as an unknown
    // kind.
    const char* kind = element.Attribute("kind");
    const std::string text = kind ? kind : "";
    if (text == "point")
        light.Kind = FRLT_Point;
    else if (text == "spot")
        light.Kind = FRLT_Spot;
    else if (text == "directional")
        light.Kind = FRLT_Directional;
    else if (text == "rect")
        light.Kind = FRLT_Rect;
    else
        return reader.Fail("unknown light kind \"" + text + "\"");
    // The chain stops at the first failing attribute, and attributes read before it have already
    // been written into light.
    return ReadVector(reader, element, "color", light.Color, 3) &&
           ReadFloat(reader, element, "intensity", light.Intensity, 0.0f, 1e6f) &&
           ReadFloat(reader, element, "far", light.AttenuationFar, 0.0f, 1e6f) &&
           ReadFloat(reader, element, "inner", light.InnerAngleDeg, 0.0f, 179.0f) &&
           ReadFloat(reader, element, "outer", light.OuterAngleDeg, 0.0f, 179.0f) &&
           ReadFloat(reader, element, "sourceRadius", light.SourceRadius, 0.0f, 1e4f) &&
           ReadFloat(reader, element, "sourceLength", light.SourceLength, 0.0f, 1e4f) &&
           ReadBool(reader, element, "castsShadows", light.CastsShadows) && ReadBool(reader, element, "volumetric", light.Volumetric);
}

bool ReadCamera(FReader& reader, const XMLElement& element, FSceneDescriptionCamera& camera)
{
    // Near and far are compared only after both are read, so either may fall back to its default.
    if (!ReadFloat(reader, element, "fov", camera.FOV, 1.0f, 179.0f) ||
        !ReadFloat(reader, element, "near", camera.NearPlane, 0.001f, 1e5f) ||
        !ReadFloat(reader, element, "far", camera.FarPlane, 0.001f, 1e6f) ||
        !ReadFloat(reader, element, "focusDistance", camera.FocusDistance, 0.0f, 1e6f) ||
        !ReadFloat(reader, element, "focalRegion", camera.FocalRegion, 0.0f, 1e6f))
        return false;
    // The negated test also fails when the two are equal.
    if (!(camera.FarPlane > camera.NearPlane))
        return reader.Fail("a camera's far plane must lie beyond its near plane");
    return true;
}

bool ReadPostprocessing(FReader& reader, const XMLElement& element, FSceneDescriptionObject& object)
{
    // Postprocessing and ambient occlusion attributes share one element and are written into two
    // separate members of object.
    FPostprocessingSettings& settings = object.Postprocessing;
    // Starts from the current tonemapper, so an absent attribute stores the default back
    // unchanged.
    int tonemapper = settings.Tonemapper;
    if (element.Attribute("tonemapper") &&
        (element.QueryIntAttribute("tonemapper", &tonemapper) != XML_SUCCESS || tonemapper < 0 || tonemapper > 6))
        return reader.Fail("tonemapper outside 0 to 6");
    settings.Tonemapper = tonemapper;
    return ReadFloat(reader, element, "exposure", settings.ExposureCtrl, 0.001f, 128.0f) &&
           ReadFloat(reader, element, "bloomIntensity", settings.BloomIntensity, 0.0f, 1.0f) &&
           ReadFloat(reader, element, "chromaticAberration", settings.ChromaticAberration, 0.0f, 1.0f) &&
           ReadFloat(reader, element, "saturation", settings.GlobalSaturation, 0.0f, 4.0f) &&
           ReadFloat(reader, element, "contrast", settings.GlobalContrast, 0.0f, 4.0f) &&
           ReadFloat(reader, element, "gain", settings.GlobalGain, 0.0f, 4.0f) &&
           ReadFloat(reader, element, "aoIntensity", object.AmbientOcclusion.Intensity, 0.0f, 16.0f) &&
           ReadFloat(reader, element, "aoDistance", object.AmbientOcclusion.Distance, 0.0f, 1e4f);
}

bool ReadFog(FReader& reader, const XMLElement& element, FFogSettings& fog)
{
    // The color's three numbers are written to consecutive floats starting at the x component.
    return ReadFloat(reader, element, "density", fog.Density, 0.0f, 16.0f) &&
           ReadVector(reader, element, "color", &fog.InscatteringColor.x, 3) &&
           ReadFloat(reader, element, "height", fog.Height, -1e5f, 1e5f) &&
           ReadFloat(reader, element, "heightFalloff", fog.HeightFalloff, 0.0f, 1e3f) &&
           ReadFloat(reader, element, "maxOpacity", fog.MaxOpacity, 0.0f, 1.0f) &&
           ReadFloat(reader, element, "startDistance", fog.StartDistance, 0.0f, 1e6f);
}

// Grids of the volumes the description may ask for, per side.
constexpr uint32_t MaxProceduralGrid = 128;
// Most attraction points and particles of one object.
constexpr uint32_t MaxAttractionPoints = 4096;
constexpr uint32_t MaxParticles = 65535;

// Reads a noise volume's grid and shading parameters into the shared procedural member.
bool ReadNoiseVolume(FReader& reader, const XMLElement& element, FSceneDescriptionProcedural& noise)
{
    // The grid is read as floats so that ReadVector can parse it, starting from the current sides
    // so an absent attribute validates the defaults.
    float grid[3] = {float(noise.Grid[0]), float(noise.Grid[1]), float(noise.Grid[2])};
    if (!ReadVector(reader, element, "grid", grid, 3))
        return false;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Example: "32 32 16.5" fails because 16.5 is not whole, and "2 8 8" fails because 2 is
        // below 4.
        if (!(grid[axis] >= 4.0f && grid[axis] <= float(MaxProceduralGrid)) || grid[axis] != std::floor(grid[axis]))
            return reader.Fail("grid sides are whole numbers from 4 to " + std::to_string(MaxProceduralGrid));
        noise.Grid[axis] = uint32_t(grid[axis]);
    }
    return ReadFloat(reader, element, "timeScale", noise.TimeScale, -100.0f, 100.0f) &&
           ReadFloat(reader, element, "frequency", noise.Frequency, 0.0f, 1000.0f) &&
           ReadFloat(reader, element, "lacunarity", noise.Lacunarity, 0.0f, 16.0f) &&
           ReadFloat(reader, element, "gain", noise.Gain, 0.0f, 16.0f) &&
           ReadFloat(reader, element, "outputScale", noise.OutputScale, -100.0f, 100.0f) &&
           ReadFloat(reader, element, "outputBias", noise.OutputBias, -100.0f, 100.0f) &&
           ReadVector(reader, element, "albedo", noise.Albedo, 3) && ReadVector(reader, element, "emission", noise.Emission, 3) &&
           ReadVector(reader, element, "absorption", noise.Absorption, 4) &&
           ReadCount(reader, element, "tracingSteps", noise.TracingSteps, 1, 512);
}

// Reads metaballs: one grid count used for all three axes, colours, and one or more <Ball>
// children.
bool ReadMetaBalls(FReader& reader, const XMLElement& element, FSceneDescriptionProcedural& balls)
{
    if (!ReadCount(reader, element, "grid", balls.Grid[0], 4, MaxProceduralGrid) || !ReadVector(reader, element, "albedo", balls.Albedo, 4) ||
        !ReadVector(reader, element, "emission", balls.Emission, 4) || !ReadBool(reader, element, "castsShadows", balls.CastsShadows))
        return false;
    // The single grid attribute makes the volume cubic.
    balls.Grid[1] = balls.Grid[2] = balls.Grid[0];
    for (const XMLElement* child = element.FirstChildElement("Ball"); child; child = child->NextSiblingElement("Ball"))
    {
        if (balls.Balls.size() >= 16)
            return reader.Fail("metaballs hold at most 16 balls");
        FSceneDescriptionBall ball;
        // Value holds the ball's position in its first three entries and its radius in the fourth.
        if (!ReadVector(reader, *child, "position", ball.Value, 3) || !ReadFloat(reader, *child, "radius", ball.Value[3], 0.001f, 1000.0f))
            return false;
        // An optional gizmo name, resolved later by CheckReferences.
        ball.Gizmo = child->Attribute("gizmo") ? child->Attribute("gizmo") : "";
        balls.Balls.push_back(ball);
    }
    if (balls.Balls.empty())
        return reader.Fail("metaballs need a <Ball>");
    return true;
}

// Reads attraction points as one flat list of numbers taken three at a time.
bool ReadAttractor(FReader& reader, const XMLElement& element, FSceneDescriptionProcedural& attractor)
{
    std::istringstream stream(element.Attribute("points") ? element.Attribute("points") : "");
    std::string token;
    while (stream >> token)
    {
        char* end = nullptr;
        const float value = std::strtof(token.c_str(), &end);
        // Applies the same finiteness and magnitude rules as ParseFloats and WithinLimit, but
        // allows up to 4096 triples instead of 16 numbers.
        if (end != token.c_str() + token.size() || !std::isfinite(value) || std::fabs(value) > SceneDescriptionMaxMagnitude ||
            attractor.Points.size() >= size_t(MaxAttractionPoints) * 3)
            return reader.Fail("attraction points are up to " + std::to_string(MaxAttractionPoints) + " triples of numbers");
        attractor.Points.push_back(value);
    }
    // Example: seven numbers fail since 7 is not a multiple of 3; six numbers give two points.
    if (attractor.Points.empty() || attractor.Points.size() % 3 != 0)
        return reader.Fail("attraction points are triples of numbers, at least one");
    return true;
}

bool ReadParticleSystem(FReader& reader, const XMLElement& element, FSceneDescriptionProcedural& particles)
{
    // The material is required here, unlike for meshes, and CheckReferences later requires it to
    // exist.
    particles.Material = element.Attribute("material") ? element.Attribute("material") : "";
    // An empty attractor means none; a named one must be an object somewhere in the scene.
    particles.Attractor = element.Attribute("attractor") ? element.Attribute("attractor") : "";
    if (particles.Material.empty())
        return reader.Fail("a particle system needs a material");
    if (!ReadCount(reader, element, "count", particles.Count, 1, MaxParticles) || !ReadVector(reader, element, "boxMin", particles.BoxMin, 3) ||
        !ReadVector(reader, element, "boxMax", particles.BoxMax, 3) || !ReadVector(reader, element, "size", particles.Size, 2) ||
        !ReadFloat(reader, element, "attraction", particles.Attraction, 0.0f, 1.0f) ||
        !ReadFloat(reader, element, "swirl", particles.Swirl, -100.0f, 100.0f))
        return false;
    for (int axis = 0; axis < 3; ++axis)
        if (!(particles.BoxMin[axis] <= particles.BoxMax[axis]))
            return reader.Fail("a particle box's minimum lies above its maximum");
    // Size holds the smallest and then the largest particle size; equal values are allowed.
    if (!(particles.Size[0] >= 0.0f && particles.Size[1] >= particles.Size[0]))
        return reader.Fail("particle sizes are a smallest and a largest, not below 0");
    return true;
}

bool ReadShaderEffect(FReader& reader, const XMLElement& element, FSceneDescriptionProcedural& effect)
{
    const char* description = element.Attribute("description");
    effect.Description = description ? description : "";
    // The path needs at least one character before ".efs", hence the minimum length of 5.
    if (effect.Description.size() < 5 || effect.Description.size() > MaxNameLength ||
        effect.Description.compare(effect.Description.size() - 4, 4, ".efs") != 0)
        return reader.Fail("a description path ending in \".efs\"");
    return ReadBool(reader, element, "castsShadows", effect.CastsShadows);
}

// Maps an element name to its object type; FSRT_ResourceBase stands for "not an object element",
// which callers test for to reject unknown elements.
uint32_t ObjectTypeOf(const char* element)
{
    static const std::pair<const char*, uint32_t> types[] = {{"Gizmo", FSRT_Gizmo}, {"Mesh", FSRT_Mesh}, {"Light", FSRT_Light},
        {"Camera", FSRT_Camera}, {"PostprocessingVolume", FSRT_VolumePostprocessing}, {"FogVolume", FSRT_VolumeFog},
        {"NoiseVolume", FSRT_AerosolVolume}, {"MetaBalls", FSRT_MetaBalls}, {"ParticleAttractor", FSRT_ParticleAttractor},
        {"ParticleSystem", FSRT_ParticleSystem}, {"ShaderEffect", FSRT_ShaderEffect}};
    for (const auto& [name, type] : types)
        if (std::strcmp(element, name) == 0)
            return type;
    return FSRT_ResourceBase;
}

// Reads one object element and, recursively, its tracks and nested objects into object; top-level
// objects start at depth 1.
bool ReadObject(FReader& reader, const XMLElement& element, const FSceneDescription& scene, uint32_t depth,
    FSceneDescriptionObject& object)
{
    if (depth > SceneDescriptionMaxDepth)
        return reader.Fail("objects nest deeper than " + std::to_string(SceneDescriptionMaxDepth));
    // Set before the name is read so that type-specific checks below know the kind; a plain Gizmo
    // has no reader of its own.
    object.Type = ObjectTypeOf(element.Name());
    if (!ReadName(reader, element, object.Name))
        return false;
    // "Root" is taken by the root gizmo that the assembler creates, and the name set is shared by
    // every depth, so a nested object cannot reuse a sibling's or ancestor's name.
    if (object.Name == "Root" || !reader.ObjectNames.insert(object.Name).second)
        return reader.Fail("object name \"" + object.Name + "\" used twice or reserved");
    if (!ReadVector(reader, element, "position", object.Position, 3) || !ReadVector(reader, element, "rotation", object.Rotation, 3) ||
        !ReadVector(reader, element, "scale", object.Scale, 3) || !ReadBool(reader, element, "visible", object.Visible) ||
        !ReadBool(reader, element, "enabled", object.Enabled))
        return false;
    // Checks the rest scale, whether read or left at its default.
    if (!PositiveScale(object.Scale))
        return reader.Fail("object " + object.Name + ": scales are above 0.0001");
    if (element.Attribute("target"))
    {
        // Checked first, so a target on any other type fails even when its value would parse.
        if (object.Type != FSRT_Camera && object.Type != FSRT_Light)
            return reader.Fail("object " + object.Name + ": only cameras and lights take a target");
        object.HasTarget = true;
        if (!ReadVector(reader, element, "target", object.Target, 3))
            return false;
    }
    // Types without an entry below keep read true and go straight to the children.
    bool read = true;
    if (object.Type == FSRT_Mesh)
        read = ReadMesh(reader, element, object.Mesh);
    else if (object.Type == FSRT_Light)
        read = ReadLight(reader, element, object.Light);
    else if (object.Type == FSRT_Camera)
        read = ReadCamera(reader, element, object.Camera);
    else if (object.Type == FSRT_VolumePostprocessing)
        read = ReadPostprocessing(reader, element, object);
    else if (object.Type == FSRT_VolumeFog)
        read = ReadFog(reader, element, object.Fog);
    else if (object.Type == FSRT_AerosolVolume)
        read = ReadNoiseVolume(reader, element, object.Procedural);
    else if (object.Type == FSRT_MetaBalls)
        read = ReadMetaBalls(reader, element, object.Procedural);
    else if (object.Type == FSRT_ParticleAttractor)
        read = ReadAttractor(reader, element, object.Procedural);
    else if (object.Type == FSRT_ParticleSystem)
        read = ReadParticleSystem(reader, element, object.Procedural);
    else if (object.Type == FSRT_ShaderEffect)
        read = ReadShaderEffect(reader, element, object.Procedural);
    if (!read)
    {
        // Prefixes the reason the type reader set, so messages name the object, e.g. "object Lamp:
        // unknown light kind ...".
        reader.Error = "object " + object.Name + ": " + reader.Error;
        return false;
    }
    for (const XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
    {
        // Balls were already read by ReadMetaBalls; on any other object type a <Ball> falls
        // through to the unknown-element case.
        if (object.Type == FSRT_MetaBalls && std::strcmp(child->Name(), "Ball") == 0)
            continue;
        if (std::strcmp(child->Name(), "Track") == 0)
        {
            if (!ReadTrack(reader, *child, scene, object))
                return false;
        }
        else if (ObjectTypeOf(child->Name()) != FSRT_ResourceBase)
        {
            // The child is added before it is read, so on failure a partly read child stays in
            // Children; the caller discards the description in that case.
            object.Children.emplace_back();
            if (!ReadObject(reader, *child, scene, depth + 1, object.Children.back()))
                return false;
        }
        else
            return reader.Fail("object " + object.Name + ": unknown element <" + child->Name() + ">");
    }
    // BlendWeight tracks are only accepted on meshes, so reading Mesh here is meaningful; the
    // check waits until all tracks have been read.
    if (object.FindTrack("BlendWeight") && object.Mesh.BulgeAmount == 0.0f)
        return reader.Fail("object " + object.Name + ": a BlendWeight track needs a bulge");
    return true;
}

// Reads one material and appends it to the scene; material names form their own namespace, apart
// from object names.
bool ReadMaterial(FReader& reader, const XMLElement& element, FSceneDescription& scene)
{
    FSceneDescriptionMaterial material;
    if (!ReadName(reader, element, material.Name))
        return false;
    for (const FSceneDescriptionMaterial& other : scene.Materials)
        if (other.Name == material.Name)
            return reader.Fail("material name \"" + material.Name + "\" used twice");
    const char* effect = element.Attribute("effect");
    material.Effect = effect ? effect : "";
    // The effect path needs at least one character before ".efo" and at most MaxNameLength
    // characters.
    if (material.Effect.size() < 5 || material.Effect.size() > MaxNameLength ||
        material.Effect.compare(material.Effect.size() - 4, 4, ".efo") != 0)
        return reader.Fail("material " + material.Name + ": an effect path ending in \".efo\"");
    for (const XMLElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
    {
        FSceneDescriptionParameter parameter;
        // Every child must be a named <Parameter> with 1 to 4 finite numbers; any other element
        // fails the whole material.
        if (std::strcmp(child->Name(), "Parameter") != 0 || !child->Attribute("name") ||
            !ParseFloats(child->Attribute("value"), parameter.Value) || parameter.Value.empty() || parameter.Value.size() > 4)
            return reader.Fail("material " + material.Name + ": a <Parameter> needs a name and 1 to 4 numbers");
        parameter.Name = child->Attribute("name");
        material.Parameters.push_back(std::move(parameter));
    }
    scene.Materials.push_back(std::move(material));
    return true;
}

// Resolves the names an object refers to, then recurses into its children; it runs after the whole
// document is read, so every name is already known.
bool CheckReferences(FReader& reader, const FSceneDescription& scene, const FSceneDescriptionObject& object)
{
    if (object.Type == FSRT_Mesh && !object.Mesh.Material.empty())
    {
        bool found = false;
        for (const FSceneDescriptionMaterial& material : scene.Materials)
            found = found || material.Name == object.Mesh.Material;
        if (!found)
            return reader.Fail("mesh " + object.Name + ": no material \"" + object.Mesh.Material + "\"");
    }
    // Runs for every type, but only meshes read bones, so for the others the list is empty.
    for (const std::string& bone : object.Mesh.Bones)
        if (!reader.ObjectNames.count(bone))
            return reader.Fail("mesh " + object.Name + ": no bone \"" + bone + "\"");
    if (object.Type == FSRT_ParticleSystem)
    {
        bool found = false;
        for (const FSceneDescriptionMaterial& material : scene.Materials)
            found = found || material.Name == object.Procedural.Material;
        if (!found)
            return reader.Fail("particle system " + object.Name + ": no material \"" + object.Procedural.Material + "\"");
        if (!object.Procedural.Attractor.empty() && !reader.ObjectNames.count(object.Procedural.Attractor))
            return reader.Fail("particle system " + object.Name + ": no attractor \"" + object.Procedural.Attractor + "\"");
    }
    // Only metaballs fill Balls; a ball without a gizmo is skipped.
    for (const FSceneDescriptionBall& ball : object.Procedural.Balls)
        if (!ball.Gizmo.empty() && !reader.ObjectNames.count(ball.Gizmo))
            return reader.Fail("metaballs " + object.Name + ": no gizmo \"" + ball.Gizmo + "\"");
    for (const FSceneDescriptionObject& child : object.Children)
        if (!CheckReferences(reader, scene, child))
            return false;
    return true;
}
} // namespace

// A linear search by exact property name; null when the object has no such track.
const FSceneDescriptionTrack* FSceneDescriptionObject::FindTrack(const char* property) const
{
    for (const FSceneDescriptionTrack& track : Tracks)
        if (track.Property == property)
            return &track;
    return nullptr;
}

bool ReadSceneDescription(const std::string& text, FSceneDescription& description, std::string& error)
{
    // Reset first, so a failed read returns a partly filled description and never leftovers from
    // an earlier call.
    description = FSceneDescription();
    tinyxml2::XMLDocument document;
    // Parses with the given length, so the text need not stop at its first NUL byte.
    if (document.Parse(text.c_str(), text.size()) != XML_SUCCESS)
    {
        error = std::string("not XML: ") + (document.ErrorStr() ? document.ErrorStr() : "");
        return false;
    }
    const XMLElement* root = document.RootElement();
    if (!root || std::strcmp(root->Name(), "Scene") != 0)
    {
        error = "the root element is not <Scene>";
        return false;
    }
    // The name set starts empty for each document.
    FReader reader{error, {}};
    if (!ReadName(reader, *root, description.Name))
        return false;
    // The name becomes Scenes/<name>.zv when written, so separators, dots and colons are refused.
    if (description.Name.find_first_of("/\\.:") != std::string::npos)
        return reader.Fail("a scene name is a file name without a path or extension");
    // Both times are read in seconds and default to the description's values when absent.
    if (!ReadFloat(reader, *root, "start", description.StartTime, 0.0f, SceneDescriptionMaxSeconds) ||
        !ReadFloat(reader, *root, "end", description.EndTime, 0.0f, SceneDescriptionMaxSeconds))
        return false;
    // The negated test also fails for equal times, leaving every scene a span of positive length.
    if (!(description.EndTime > description.StartTime))
        return reader.Fail("a scene ends after it starts");
    // Materials and objects may appear in any order and mixed; anything else at the top level
    // fails.
    for (const XMLElement* element = root->FirstChildElement(); element; element = element->NextSiblingElement())
    {
        if (std::strcmp(element->Name(), "Material") == 0)
        {
            if (!ReadMaterial(reader, *element, description))
                return false;
        }
        else if (ObjectTypeOf(element->Name()) != FSRT_ResourceBase)
        {
            description.Objects.emplace_back();
            if (!ReadObject(reader, *element, description, 1, description.Objects.back()))
                return false;
        }
        else
            return reader.Fail(std::string("unknown element <") + element->Name() + ">");
    }
    // References are resolved only once everything is read, so a mesh may name a material defined
    // further down.
    for (const FSceneDescriptionObject& object : description.Objects)
        if (!CheckReferences(reader, description, object))
            return false;
    return true;
}
