// The engine API as scripts see it, read back through the script engine's own type queries:
// every type with its kind and size, properties, behaviours and methods, the enumerations
// and the global function; and what scripts can and cannot name.

#include "ASTestSupport.h"

#include <map>
#include <set>

using namespace AngelScript;

namespace
{
// One scripted property reached through a Set/Get pair; both fields are spelled as script types,
// for example "uint" or "FVector4DFloat".
struct FAccessor
{
    const char* Name;
    const char* Type;
};

// Set<Name>(<Type> v) and <Type> Get<Name>() const, in registration order.
std::vector<std::string> AccessorDeclarations(const std::vector<FAccessor>& accessors)
{
    std::vector<std::string> declarations;
    for (const FAccessor& a : accessors)
    {
        // The setter comes before the getter, two entries per accessor: {"Intensity", "float"}
        // gives "void SetIntensity(float v)" then "float GetIntensity() const".
        declarations.push_back(std::string("void Set") + a.Name + "(" + a.Type + " v)");
        declarations.push_back(std::string(a.Type) + " Get" + a.Name + "() const");
    }
    return declarations;
}

// Builds the declarations the script engine should report for a vector value type named v, 24 in
// all: four arithmetic operators against the same type and four against a float, negation, eight
// compound assignments, then Abs, length, normalize, cross product, dot, Equal and Clamp. When
// four is true the length, normalize, cross and dot names take a 3D suffix, so the four-component
// type offers Length3D where the three-component one offers Length.
std::vector<std::string> VectorMethods(const std::string& v, bool four)
{
    // Spelled exactly as the engine writes a const reference input, for example "const
    // FVector3DFloat &in", because each declaration is later matched by text through
    // GetMethodByDecl.
    const std::string in = "const " + v + " &in";
    return {v + " opAdd(" + in + ") const", v + " opSub(" + in + ") const", v + " opMul(" + in + ") const", v + " opDiv(" + in + ") const",
            v + " opAdd(float) const", v + " opSub(float) const", v + " opMul(float) const", v + " opDiv(float) const",
            v + " opNeg() const", v + " &opAddAssign(" + in + ")", v + " &opSubAssign(" + in + ")", v + " &opMulAssign(" + in + ")",
            v + " &opDivAssign(" + in + ")", v + " &opAddAssign(float)", v + " &opSubAssign(float)", v + " &opMulAssign(float)",
            v + " &opDivAssign(float)", "void Abs()", four ? "float Length3D()" : "float Length()",
            four ? "void Normalize3D()" : "void Normalize()",
            std::string(four ? "void CrossProduct3D(" : "void CrossProduct(") + in + " V1, " + in + " V2)",
            std::string(four ? "float Dot3D(" : "float Dot(") + in + " Other) const", "bool Equal(" + in + " Other, float Epsilon) const",
            "void Clamp(float MinVal, float MaxVal)"};
}

// Expected methods of FPostprocessingSettings: 65 accessor pairs give 130 declarations, and the
// colour LUT pair makes 132.
std::vector<std::string> PostprocessingMethods()
{
    std::vector<std::string> methods = AccessorDeclarations({{"PassThruOnly", "bool"},
        {"ExposureCtrl", "float"},
        {"BloomClamp", "float"},
        {"Tonemapper", "int"},
        {"ChromaticAberration", "float"},
        {"ChromaticFlares", "float"},
        {"ChromaticFlaresTID", "uint"},
        {"ChromaticFlaresThreshold", "float"},
        {"SharpenMask", "float"},
        {"KuwaharaFactor", "float"},
        {"KuwaharaRadius", "int"},
        {"DOFFocalDistance", "float"},
        {"DOFFocalRegion", "float"},
        {"DOFNearTransitionRegion", "float"},
        {"DOFFarTransitionRegion", "float"},
        {"DOFScale", "float"},
        {"DOFBokehThreshold", "float"},
        {"DOFBokehSpriteScale", "float"},
        {"DOFBokehIntensity", "float"},
        {"DirectionalBloomIntensity", "float"},
        {"DirectionalBloomSteps", "uint"},
        {"BloomIntensity", "float"},
        {"FFTBloomKernelID", "uint"},
        {"FFTBloomKernelTint", "FVector4DFloat"},
        {"FFTBloomColor", "FVector4DFloat"},
        {"FFTBloomKernelOffAndSize", "FVector4DFloat"},
        {"FFTBloomKernelDistanceExp", "float"},
        {"FFTBloomKernelDistanceExpClampMin", "float"},
        {"FFTBloomKernelDistanceExpScale", "float"},
        {"LargeBloomColor", "FVector4DFloat"},
        {"SmallBloomColor", "FVector4DFloat"},
        {"DirectionalBloomColor", "FVector4DFloat"},
        {"DirectionalBloomCenter", "FVector3DFloat"},
        {"TonemapperContrast", "float"},
        {"TonemapperShoulder", "float"},
        {"TonemapperHDRMax", "float"},
        {"TonemapperMidIn", "float"},
        {"TonemapperMidOut", "float"},
        {"TonemapperSaturation", "FVector3DFloat"},
        {"TonemapperCrosstalk", "FVector3DFloat"},
        {"TonemapperCrosstalkSaturation", "FVector3DFloat"},
        {"DOFDistanceFromCamera", "bool"},
        {"FFTBloom", "bool"},
        {"FFTBloomKernelImageUseLuminanceAsRGB", "bool"},
        {"DOFHexaBlur", "bool"},
        {"ShadowEnd", "float"},
        {"HighlightStart", "float"},
        {"RangeSoftness", "float"},
        {"GlobalSaturation", "float"},
        {"GlobalContrast", "float"},
        {"GlobalGain", "float"},
        {"GlobalHue", "float"},
        {"ShadowsSaturation", "float"},
        {"ShadowsContrast", "float"},
        {"ShadowsGain", "float"},
        {"ShadowsHue", "float"},
        {"MidsSaturation", "float"},
        {"MidsContrast", "float"},
        {"MidsGain", "float"},
        {"MidsHue", "float"},
        {"HighsSaturation", "float"},
        {"HighsContrast", "float"},
        {"HighsGain", "float"},
        {"HighsHue", "float"},
        {"ContrastPivot", "float"}});
    // The colour LUT pair is added by hand because its setter returns bool and takes a const
    // string reference, which the Set/Get pattern cannot express; it is also not one of the 65
    // pairs the refused-registration test counts.
    methods.push_back("bool SetColorLUT(const string &in)");
    methods.push_back("string GetColorLUT() const");
    return methods;
}

// Expected methods of FSceneLight: the light type pair, 28 accessor pairs and one cast, 59
// declarations.
std::vector<std::string> LightMethods()
{
    // The light type pair comes first and uses the FRendererLightType enumeration, so with the 28
    // pairs below the light has 29 getter/setter pairs.
    std::vector<std::string> methods = {"void SetLightType(FRendererLightType v)", "FRendererLightType GetLightType() const"};
    const std::vector<std::string> rest = AccessorDeclarations({{"CastsShadows", "bool"},
        {"DebugMarked", "bool"},
        {"ShadowHiLo", "float"},
        {"ShadowSoftness", "float"},
        {"Color", "FVector4DFloat"},
        {"Intensity", "float"},
        {"AttenuationExp", "float"},
        {"AttenuationFar", "float"},
        {"SourceRadius", "float"},
        {"SourceLength", "float"},
        {"InnerAngleDeg", "float"},
        {"OuterAngleDeg", "float"},
        {"VolumetricLight", "bool"},
        {"VolumeSamplesCount", "uint"},
        {"ScatteringCoef", "float"},
        {"ExtinctionCoef", "float"},
        {"SkyExtinctionCoef", "float"},
        {"MieG", "float"},
        {"HeightFog", "bool"},
        {"HeightScale", "float"},
        {"GroundLevel", "float"},
        {"VolumetricNoise", "bool"},
        {"VolumetricNoiseVelocity", "FVector3DFloat"},
        {"VolumetricNoiseFrequency", "float"},
        {"VolumetricNoiseLacunarity", "float"},
        {"VolumetricNoiseGain", "float"},
        {"VolumetricNoiseOutputScale", "float"},
        {"VolumetricNoiseOutputBias", "float"}});
    methods.insert(methods.end(), rest.begin(), rest.end());
    // An implicit handle cast lets a light handle be used where an FSceneGizmo handle is expected.
    methods.push_back("FSceneGizmo@ opImplCast()");
    return methods;
}

// How a type must be registered. Value means a plain-old-data value type whose size is checked.
// Uncounted means a reference type flagged asOBJ_NOCOUNT with no behaviours. Counted means a
// reference type whose only behaviours are AddRef and Release.
enum EKind
{
    Value,
    Uncounted,
    Counted,
};

// Size is checked only for Value kinds. Properties are listed in registration order, and the
// property at position i must sit at byte offset 4 * i. Constructors are written as "void f(...)"
// and renamed to the type before comparison. Methods are full declarations, each looked up by
// text, and their count must equal the type's method count.
struct FTypeExpectation
{
    std::string Name;
    EKind Kind;
    asUINT Size;
    std::vector<std::string> Properties;
    std::vector<std::string> Constructors;
    std::vector<std::string> Methods;
};

std::vector<FTypeExpectation> ExpectedTypes()
{
    // Sixteen float properties named row then column, xx, xy, … ww; row-major order puts zw at
    // index 11 and so at offset 44.
    std::vector<std::string> matrixProperties;
    for (const char* row : {"x", "y", "z", "w"})
        for (const char* column : {"x", "y", "z", "w"})
            matrixProperties.push_back(std::string("float ") + row + column);
    // Value sizes follow four bytes per float: 3 floats give 12, 4 give 16 and 16 give 64.
    // Reference types carry 0, which is never checked.
    return {
        {"FVector3DFloat", Value, 12, {"float x", "float y", "float z"}, {"void f()", "void f(float x, float y, float z)"},
         VectorMethods("FVector3DFloat", false)},
        {"FVector4DFloat", Value, 16, {"float x", "float y", "float z", "float w"}, {"void f()", "void f(float x, float y, float z, float w)"},
         VectorMethods("FVector4DFloat", true)},
        {"FMatrix4X4Float", Value, 64, matrixProperties,
         {"void f()", "void f(float xx, float xy, float xz, float xw, float yx, float yy, float yz, float yw, float zx, float zy, float zz, "
                      "float zw, float wx, float wy, float wz, float ww)"},
         {"FMatrix4X4Float opMul(const FMatrix4X4Float &in) const", "FMatrix4X4Float &opMulAssign(const FMatrix4X4Float &in)",
          "void Identity()", "void Inverse()"}},
        {"FPostprocessingSettings", Uncounted, 0, {}, {}, PostprocessingMethods()},
        {"FAOSettings", Uncounted, 0, {}, {},
         AccessorDeclarations({{"Distance", "float"}, {"Coverage", "float"}, {"Exponent", "float"}, {"Intensity", "float"}})},
        {"FFogSettings", Uncounted, 0, {}, {},
         AccessorDeclarations({{"Density", "float"},
             {"Height", "float"},
             {"HeightFalloff", "float"},
             {"MaxOpacity", "float"},
             {"StartDistance", "float"},
             {"CutoffDistance", "float"},
             {"DirectionalInscatteringExponent", "float"},
             {"DirectionalInscatteringStartDistance", "float"},
             {"SkylightForce", "float"},
             {"InscatteringColor", "FVector4DFloat"},
             {"DirectionalInscatteringColor", "FVector4DFloat"},
             {"DirectionalInscatteringDirection", "FVector4DFloat"},
             {"UseDirectionalInscattering", "float"}})},
        {"FSceneGizmo", Counted, 0, {}, {},
         {"FSceneResourceType GetType() const", "bool GetVisible() const", "void SetVisible(bool v, bool r)",
          "const FMatrix4X4Float &GetLocalTransform()", "void SetLocalTransform(const FMatrix4X4Float &in)", "FSceneMesh@ opImplCast()",
          "FSceneLight@ opImplCast()", "FSceneCamera@ opImplCast()"}},
        {"FSceneMaterial", Counted, 0, {}, {}, {"bool GetIsTwoSided() const", "bool GetIsSolid() const"}},
        {"FSceneMaterialTweakables", Counted, 0, {}, {},
         {"bool HasNumericParameter(const string &in, FRHIVarType ExpectedType, int ExpectedComponents) const",
          "bool SetFloatProperty(const string &in, float v)", "bool SetIntProperty(const string &in, int v)",
          "bool SetUIntProperty(const string &in, uint v)", "bool SetBoolProperty(const string &in, bool v)",
          "bool SetVector3Property(const string &in name, const FVector3DFloat &in)",
          "bool SetVector4Property(const string &in name, const FVector4DFloat &in)"}},
        {"FSceneMesh", Counted, 0, {}, {},
         {"FSceneMaterial@ GetMaterial() const", "FSceneMaterialTweakables@ GetTweakablesList() const", "void SetCastsShadows(bool v)",
          "bool GetCastsShadows() const", "FSceneGizmo@ opImplCast()"}},
        {"FSceneLight", Counted, 0, {}, {}, LightMethods()},
        {"FSceneCamera", Counted, 0, {}, {},
         {"void SetFOV(float v)", "float GetFOV() const", "void SetNearPlane(float v)", "float GetNearPlane() const",
          "void SetFarPlane(float v)", "float GetFarPlane() const", "void SetShadowsFarPlane(float v)", "float GetShadowsFarPlane() const",
          "void SetFocusDistance(float v)", "float GetFocusDistance() const", "void SetFocalRegion(float v)",
          "float GetFocalRegion() const", "FSceneGizmo@ opImplCast()"}},
        {"FScene", Counted, 0, {}, {},
         {"float GetStartTime() const", "float GetEndTime() const", "float GetFPS() const", "uint GetAnimationFrames() const",
          "FSceneGizmo@ GetObjectByName(const string &in name) const"}},
    };
}

// Empty fixture; Manager and Load are used through FScriptTest.
class FScriptAPITest : public FScriptTest
{
};
} // namespace

TEST_F(FScriptAPITest, EveryTypeHasItsKindPropertiesBehavioursAndMethods)
{
    asIScriptEngine* engine = Manager->GetEngine();
    for (const FTypeExpectation& expected : ExpectedTypes())
    {
        SCOPED_TRACE(expected.Name);
        asITypeInfo* type = engine->GetTypeInfoByName(expected.Name.c_str());
        // ASSERT stops this type's checks when the name is unknown, since every later line
        // dereferences type.
        ASSERT_TRUE(type);
        const asDWORD flags = type->GetFlags();
        switch (expected.Kind)
        {
        case Value:
            // Only the three kind flags are compared, so other flags may be set; a value type must
            // be POD and must not also be a reference type.
            EXPECT_EQ(flags & (asOBJ_VALUE | asOBJ_POD | asOBJ_REF), asDWORD(asOBJ_VALUE | asOBJ_POD));
            EXPECT_EQ(type->GetSize(), expected.Size);
            break;
        // A reference type with no count must not be a value type.
        case Uncounted: EXPECT_EQ(flags & (asOBJ_VALUE | asOBJ_REF | asOBJ_NOCOUNT), asDWORD(asOBJ_REF | asOBJ_NOCOUNT)); break;
        // A counted reference type must have asOBJ_NOCOUNT cleared.
        case Counted: EXPECT_EQ(flags & (asOBJ_VALUE | asOBJ_REF | asOBJ_NOCOUNT), asDWORD(asOBJ_REF)); break;
        }
        // No reference type can be made by a script.
        EXPECT_EQ(type->GetFactoryCount(), 0u);

        // ASSERT rather than EXPECT, because the loop below indexes expected.Properties by the
        // engine's count and would overrun on a mismatch.
        ASSERT_EQ(type->GetPropertyCount(), expected.Properties.size());
        for (asUINT i = 0; i < type->GetPropertyCount(); ++i)
        {
            int offset = -1;
            // Only the byte offset is requested; every other output pointer is null.
            type->GetProperty(i, nullptr, nullptr, nullptr, nullptr, &offset);
            EXPECT_EQ(std::string(type->GetPropertyDeclaration(i)), expected.Properties[i]);
            // Properties must be packed floats with no padding, for example w of FVector4DFloat at
            // index 3 and offset 12.
            EXPECT_EQ(offset, int(i * 4)) << expected.Properties[i];
        }

        // Multisets make the comparison ignore registration order while still counting duplicates,
        // so two AddRef behaviours would fail.
        std::multiset<std::string> constructors;
        std::multiset<asEBehaviours> behaviours;
        for (asUINT i = 0; i < type->GetBehaviourCount(); ++i)
        {
            asEBehaviours behaviour;
            asIScriptFunction* function = type->GetBehaviourByIndex(i, &behaviour);
            behaviours.insert(behaviour);
            // GetDeclaration(false, false, true) leaves out the object name and namespace but
            // keeps parameter names, which is why the expected constructors carry names such as
            // "float x".
            if (behaviour == asBEHAVE_CONSTRUCT)
                constructors.insert(function->GetDeclaration(false, false, true));
        }
        std::multiset<std::string> expectedConstructors;
        for (const std::string& constructor : expected.Constructors)
        {
            // The engine spells a constructor with the type's name.
            std::string spelled = constructor;
            // Replaces the six characters "void f" with the type's name: "void f(float x, float y,
            // float z)" becomes "FVector3DFloat(float x, float y, float z)", and "void f()"
            // becomes "FVector3DFloat()".
            spelled.replace(0, 6, expected.Name);
            expectedConstructors.insert(spelled);
        }
        EXPECT_EQ(constructors, expectedConstructors);
        // Value types have their constructors checked but no other behaviours; reference types
        // must have no constructors at all.
        if (expected.Kind == Counted)
        {
            EXPECT_EQ(behaviours, (std::multiset<asEBehaviours>{asBEHAVE_ADDREF, asBEHAVE_RELEASE}));
        }
        else if (expected.Kind == Uncounted)
        {
            EXPECT_TRUE(behaviours.empty());
        }

        // The count check catches extra registrations that the per-declaration lookups below would
        // miss.
        EXPECT_EQ(type->GetMethodCount(), expected.Methods.size());
        for (const std::string& declaration : expected.Methods)
            EXPECT_TRUE(type->GetMethodByDecl(declaration.c_str())) << declaration;
    }
}

TEST_F(FScriptAPITest, EnumerationsHoldTheirNamesAndValues)
{
    // Values are listed in the order the engine reports them. FRHIVarType skips 1, and FSRT_Custom
    // stands at 1000 after 9.
    const std::map<std::string, std::vector<std::pair<std::string, int>>> expected = {
        {"FSceneResourceType",
         {{"FSRT_ResourceBase", 0}, {"FSRT_Gizmo", 1}, {"FSRT_Mesh", 2}, {"FSRT_Light", 3}, {"FSRT_Camera", 4}, {"FSRT_VolumeBase", 5},
          {"FSRT_VolumeFog", 6}, {"FSRT_VolumePostprocessing", 7}, {"FSRT_Material", 8}, {"FSRT_MeterialTweakable", 9},
          {"FSRT_Custom", 1000}}},
        {"FRendererLightType", {{"FRLT_Spot", 0}, {"FRLT_Point", 1}, {"FRLT_Directional", 2}, {"FRLT_Rect", 3}}},
        {"FRHIVarType",
         {{"FRHIVT_Unknown", 0}, {"FRHIVT_Int8", 2}, {"FRHIVT_UInt8", 3}, {"FRHIVT_Int16", 4}, {"FRHIVT_UInt16", 5}, {"FRHIVT_Float16", 6},
          {"FRHIVT_Int32", 7}, {"FRHIVT_UInt32", 8}, {"FRHIVT_Float", 9}, {"FRHIVT_Int64", 10}, {"FRHIVT_UInt64", 11},
          {"FRHIVT_Double", 12}, {"FRHIVT_Matrix4x4", 13}}}};
    for (const auto& [name, values] : expected)
    {
        asITypeInfo* type = Manager->GetEngine()->GetTypeInfoByName(name.c_str());
        ASSERT_TRUE(type) << name;
        // An enumeration is recognised by the asOBJ_ENUM flag alone.
        EXPECT_TRUE(type->GetFlags() & asOBJ_ENUM);
        std::vector<std::pair<std::string, int>> found;
        for (asUINT i = 0; i < type->GetEnumValueCount(); ++i)
        {
            // Starts at -1 so that a value the engine does not fill in cannot pass as 0.
            int value = -1;
            const char* valueName = type->GetEnumValueByIndex(i, &value);
            found.emplace_back(valueName, value);
        }
        // Comparing whole vectors checks the count, order, names and values together.
        EXPECT_EQ(found, values) << name;
    }
    // The single global function must exist with exactly this declaration.
    EXPECT_TRUE(Manager->GetEngine()->GetGlobalFunctionByDecl("void Print(const string &in)"));
}

// What a script may name and make: the three value types, not the reference types; the
// enumerations' names but no name for the procedural ids or for FRHIVarType 1.
TEST_F(FScriptAPITest, ScriptsConstructValueTypesButNoReferenceTypes)
{
    // The captured entries are read after the loop below to show that Print wrote nothing.
    FLogCapture log;
    struct FCase
    {
        const char* Script;
        bool Builds;
    };
    // Builds is true when the script must compile. FSceneResourceType(id) with 1005 compiles even
    // though no name has that value. FRHIVT_Bool and FSRT_Custom1 are names that do not exist.
    // Declaring a variable of a reference type, or calling one as a factory, fails because none
    // has a factory.
    const FCase cases[] = {
        {"void F() { FVector3DFloat a; FVector3DFloat b(1, 2, 3); FVector4DFloat c(1, 2, 3, 4); FMatrix4X4Float m; m.Identity(); }", true},
        {"void F() { Print(\"anything\"); Print(\"\"); }", true},
        {"void F() { FSceneResourceType t = FSRT_MeterialTweakable; t = FSRT_Custom; int id = 1005; bool b = t == FSceneResourceType(id); }",
         true},
        {"void F() { FRHIVarType t = FRHIVT_Matrix4x4; t = FRHIVT_Unknown; }", true},
        {"void F() { FRHIVarType t = FRHIVT_Bool; }", false},
        {"void F() { FSceneResourceType t = FSRT_Custom1; }", false},
        {"void F() { FSceneGizmo g; }", false},
        {"void F() { FScene@ s = FScene(); }", false},
        {"void F() { FPostprocessingSettings p; }", false},
        {"void F() { FAOSettings@ a = FAOSettings(); }", false},
        {"void F() { FSceneLight l; }", false},
    };
    int index = 0;
    for (const FCase& c : cases)
    {
        // Gives each case its own script path, Scripts/Case0.as, Scripts/Case1.as and so on.
        const std::string path = "Scripts/Case" + std::to_string(index++) + ".as";
        FASContext* context = Load(path, c.Script);
        // Load returns null when the script fails to build, so the null test is compared directly
        // with Builds.
        EXPECT_EQ(context != nullptr, c.Builds) << c.Script;
        if (context)
        {
            // Each script that builds is also run to the end; FASAT_End closes the argument list
            // because F takes none.
            EXPECT_EQ(context->Call("void F()", FASAT_End), asEXECUTION_FINISHED) << c.Script;
        }
    }
    // Print printed nothing: the only lines are the compiler's reports of the failing cases.
    for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
        EXPECT_EQ(entry.Message.find("anything"), std::string::npos);
}

// Registering the API a second time on the same engine: every one of its calls is refused, and
// each refusal is a fatal report from the registration naming the line of its call; getters
// registered with their setters use the pair's format.
TEST_F(FScriptAPITest, EveryRefusedRegistrationIsReported)
{
    FLogCapture log;
    // A second registration on an engine that already holds the API; every call should be refused
    // and reported.
    Manager->RegisterEngineAPI();
    size_t reports = 0, getterReports = 0;
    for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
    {
        // Only fatal entries are counted; other levels in the capture are skipped.
        if (entry.Level != FLL_Fatal)
            continue;
        EXPECT_EQ(entry.File, "DemoEffects/Source/ASManager/ASRegister");
        EXPECT_GT(entry.Line, 0);
        // A getter registered together with its setter reports as "AS Fatal[" with no space, and
        // every other call reports as "AS Fatal [".
        const bool getter = entry.Message.rfind("AS Fatal[", 0) == 0;
        EXPECT_TRUE(getter || entry.Message.rfind("AS Fatal [", 0) == 0) << entry.Message;
        // Every report must end in " !".
        EXPECT_EQ(entry.Message.substr(entry.Message.size() - 2), " !");
        ++reports;
        getterReports += getter ? 1 : 0;
    }
    // 1 global function, 3 enumerations of 28 values, the value types (30, 31 and 23 calls),
    // the settings (133, 9 and 27), the scene types (8, 5, 10, 7, 61, 15 and 8) and 6 casts:
    // 405 calls, of which the library takes the six constructors a second time.
    EXPECT_EQ(reports, 405u - 6u);
    // 65 pairs of the post-processing settings, 4 of ambient occlusion, 13 of fog, 1 of the
    // mesh, 29 of the light and 6 of the camera.
    EXPECT_EQ(getterReports, 118u);
    // The global list of fatals must hold exactly the counted reports, so no fatal came from
    // anywhere else. The value-type figures are the type plus its properties, constructors and
    // methods, for example 1 + 3 + 2 + 24 = 30 for FVector3DFloat.
    EXPECT_EQ(FLogCapture::Fatals().size(), 405u - 6u);
}
