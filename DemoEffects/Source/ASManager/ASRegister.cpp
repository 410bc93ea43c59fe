/*
 * Builds the whole script API on the manager's engine. Report and ReportGetter log any negative
 * result code against the line that made the registration. FTypeRegistrar binds one type name to
 * the engine, and its defaulted line argument records the caller's line. ValueType, UncountedType
 * and CountedType register a type and return a registrar for its members. RegisterEngineAPI calls
 * the groups in order: the print function, enumerations, value types, settings records, scene
 * objects, casts and the scene. Each group relies only on types registered before it, or on the
 * string type that Init registers first.
 */
#include "ASManager/ASAccessors.h"
#include "ASManager/ASManager.h"
#include "ASManager/ASSceneNatives.h"
#include "ASManager/ASSettingsNatives.h"
#include "ASManager/ASValueTypes.h"
#include "Core/Log.h"
#include "Renderer/AOSettings.h"
#include "Renderer/FogSettings.h"
#include "Renderer/PostprocessingSettings.h"
#include "SceneManager/Scene.h"
#include "SceneManager/SceneCamera.h"
#include "SceneManager/SceneLight.h"
#include "SceneManager/SceneMaterial.h"
#include "SceneManager/SceneMesh.h"

#include <cstddef>
#include <string>

using namespace AngelScript;

// The engine API that scripts see. Every registration call is checked: a refused one is a
// fatal report naming the line of the call (a getter registered with its setter as one
// accessor pair reports with the format "AS Fatal[% i] !", every other call with
// "AS Fatal [%i] !"). The order matters: a declaration names only types registered before it.

namespace
{
// AngelScript returns a negative code on failure. The line is passed in so the log names the
// registration site rather than this helper.
void Report(int result, int line)
{
    if (result < 0)
        LogMessage(FLL_Fatal, LOG_SOURCE, line, "AS Fatal [%i] !", result);
}

// Differs from Report only in its format text, so the getter half of a Pair can be told apart in
// the log.
void ReportGetter(int result, int line)
{
    if (result < 0)
        LogMessage(FLL_Fatal, LOG_SOURCE, line, "AS Fatal[% i] !", result);
}

// Prints nothing: scripts may call it freely.
void ScriptPrint(const std::string&)
{
}

// Registers the members of one type; natives take the object first unless said otherwise.
struct FTypeRegistrar
{
    // The registrar neither owns nor releases the engine.
    asIScriptEngine* Engine;
    // Stored as a pointer and not copied; every caller passes a string literal.
    const char* Type;

    // __builtin_LINE as a default argument is evaluated at the call site, so a refused property is
    // reported at the line of the Property call. The offset is the byte offset of the field in the
    // native object, through which scripts read and write the field in place.
    void Property(const char* declaration, size_t offset, int line = __builtin_LINE())
    {
        Report(Engine->RegisterObjectProperty(Type, declaration, int(offset)), line);
    }
    void Constructor(const char* declaration, const asSFuncPtr& native, int line = __builtin_LINE())
    {
        // With asCALL_CDECL_OBJFIRST, the native receives the memory to construct into first, then
        // the declared arguments.
        Report(Engine->RegisterObjectBehaviour(Type, asBEHAVE_CONSTRUCT, declaration, native, asCALL_CDECL_OBJFIRST), line);
    }
    // The reference counting of the counted scene types is the objects' own.
    void Counted(int line = __builtin_LINE())
    {
        // Script handles share the native object's own count: each handle a script takes or drops
        // goes through FComRefCounted's AddRef and Release.
        Report(Engine->RegisterObjectBehaviour(Type, asBEHAVE_ADDREF, "void f()", asMETHOD(FComRefCounted, AddRef), asCALL_THISCALL), line);
        Report(Engine->RegisterObjectBehaviour(Type, asBEHAVE_RELEASE, "void f()", asMETHOD(FComRefCounted, Release), asCALL_THISCALL),
               line);
    }
    // Calls a free native with the object pointer as its first argument.
    void Method(const char* declaration, const asSFuncPtr& native, int line = __builtin_LINE())
    {
        Report(Engine->RegisterObjectMethod(Type, declaration, native, asCALL_CDECL_OBJFIRST), line);
    }
    void GenericMethod(const char* declaration, const asSFuncPtr& native, int line = __builtin_LINE())
    {
        // asCALL_GENERIC hands the native an asIScriptGeneric, from which it reads the object and
        // its arguments and sets its return value.
        Report(Engine->RegisterObjectMethod(Type, declaration, native, asCALL_GENERIC), line);
    }
    void MemberMethod(const char* declaration, const asSFuncPtr& native, int line = __builtin_LINE())
    {
        // Calls a member function of the native class directly on the object.
        Report(Engine->RegisterObjectMethod(Type, declaration, native, asCALL_THISCALL), line);
    }
    void Cast(const char* declaration, const asSFuncPtr& native, int line = __builtin_LINE())
    {
        // asCALL_CDECL_OBJLAST puts the object pointer last. For the argument-free opImplCast
        // declarations it is the only argument.
        Report(Engine->RegisterObjectMethod(Type, declaration, native, asCALL_CDECL_OBJLAST), line);
    }

    // "void Set<name>(<type> v)" then "<type> Get<name>() const", one step; the setter may be
    // a member function of the engine class (asCALL_THISCALL).
    void Pair(const char* scriptType, const char* name, const asSFuncPtr& setter, const asSFuncPtr& getter, int line,
              asDWORD setterConvention = asCALL_CDECL_OBJFIRST)
    {
        // For example, Pair("float", "Density", ...) registers "void SetDensity(float v)" and
        // "float GetDensity() const".
        const std::string set = std::string("void Set") + name + "(" + scriptType + " v)";
        const std::string get = std::string(scriptType) + " Get" + name + "() const";
        // Only the setter's convention can vary; the getter is always a free native taking the
        // object first.
        Report(Engine->RegisterObjectMethod(Type, set.c_str(), setter, setterConvention), line);
        ReportGetter(Engine->RegisterObjectMethod(Type, get.c_str(), getter, asCALL_CDECL_OBJFIRST), line);
    }
    template <auto Member, const FASFloatRange& Range>
    void Float(const char* name, int line = __builtin_LINE())
    {
        // The range is bound into the setter as a template argument, so each property gets its own
        // setter instance; the getter needs no range.
        Pair("float", name, asFunctionPtr(ASSetFloat<Member, Range>), asFunctionPtr(ASGetFloat<Member>), line);
    }
    template <auto Member, auto Track, const FASFloatRange& Range>
    void TrackedFloat(const char* name, int line = __builtin_LINE())
    {
        // Same as Float, except the setter is also bound to the track member that goes with the
        // value.
        Pair("float", name, asFunctionPtr(ASSetTrackedFloat<Member, Track, Range>), asFunctionPtr(ASGetFloat<Member>), line);
    }
    template <auto Member, int32_t Low, int32_t High>
    void Int(const char* name, int line = __builtin_LINE())
    {
        // The bounds are bound into the setter. For example, Int<&P::Tonemapper, 0, 6> ties
        // Tonemapper to 0 and 6.
        Pair("int", name, asFunctionPtr(ASSetInt<Member, Low, High>), asFunctionPtr(ASGetInt<Member>), line);
    }
    template <auto Member, uint32_t Low, uint32_t High>
    void UInt(const char* name, int line = __builtin_LINE())
    {
        Pair("uint", name, asFunctionPtr(ASSetUInt<Member, Low, High>), asFunctionPtr(ASGetUInt<Member>), line);
    }
    template <auto Member>
    void Bool(const char* name, int line = __builtin_LINE())
    {
        // Bool, Vector4 and Vector3 bind only the member: their setters take no range.
        Pair("bool", name, asFunctionPtr(ASSetBool<Member>), asFunctionPtr(ASGetBool<Member>), line);
    }
    template <auto Member>
    void Vector4(const char* name, int line = __builtin_LINE())
    {
        Pair("FVector4DFloat", name, asFunctionPtr(ASSetVector4<Member>), asFunctionPtr(ASGetVector4<Member>), line);
    }
    template <auto Member>
    void Vector3(const char* name, int line = __builtin_LINE())
    {
        Pair("FVector3DFloat", name, asFunctionPtr(ASSetVector3<Member>), asFunctionPtr(ASGetVector3<Member>), line);
    }
};

// Value types hold floats only; the x86-64 calling convention passes and returns them in
// vector registers, which the engine must know (asOBJ_APP_CLASS_ALLFLOATS).
template <typename T>
FTypeRegistrar ValueType(asIScriptEngine* engine, const char* name, int line = __builtin_LINE())
{
    // asGetTypeTraits<T>() derives the application flags from the C++ type. asOBJ_POD lets the
    // engine copy values as plain memory, and the size comes from sizeof, so script values match
    // the native layout.
    Report(engine->RegisterObjectType(name, int(sizeof(T)), asOBJ_VALUE | asOBJ_POD | asGetTypeTraits<T>() | asOBJ_APP_CLASS_ALLFLOATS),
           line);
    return FTypeRegistrar{engine, name};
}

// Records the engine owns and hands to scripts: no reference counting, no factory.
FTypeRegistrar UncountedType(asIScriptEngine* engine, const char* name, int line = __builtin_LINE())
{
    // A reference type of size 0 with no factory cannot be created by scripts; they only receive
    // handles to it.
    Report(engine->RegisterObjectType(name, 0, asOBJ_REF | asOBJ_NOCOUNT), line);
    return FTypeRegistrar{engine, name};
}

FTypeRegistrar CountedType(asIScriptEngine* engine, const char* name, int line = __builtin_LINE())
{
    // A counted asOBJ_REF type needs ADDREF and RELEASE behaviours, so they are registered at once
    // and reported at the same line as the type.
    Report(engine->RegisterObjectType(name, 0, asOBJ_REF), line);
    FTypeRegistrar type{engine, name};
    type.Counted(line);
    return type;
}

void RegisterEnumerations(asIScriptEngine* engine)
{
    // One name and its value, as an enumeration constant gets them.
    struct FValue
    {
        const char* Name;
        int Value;
    };
    // The enum and each of its values report against the one line passed in, the line of the
    // registerEnum call.
    const auto registerEnum = [engine](const char* type, std::initializer_list<FValue> values, int line) {
        Report(engine->RegisterEnum(type), line);
        for (const FValue& value : values)
            Report(engine->RegisterEnumValue(type, value.Name, value.Value), line);
    };
    // The values are written out, so gaps stand as given: FSRT_Custom is 1000, not 10.
    registerEnum("FSceneResourceType",
                 {{"FSRT_ResourceBase", 0}, {"FSRT_Gizmo", 1}, {"FSRT_Mesh", 2}, {"FSRT_Light", 3}, {"FSRT_Camera", 4}, {"FSRT_VolumeBase", 5},
                  {"FSRT_VolumeFog", 6}, {"FSRT_VolumePostprocessing", 7}, {"FSRT_Material", 8}, {"FSRT_MeterialTweakable", 9},
                  {"FSRT_Custom", 1000}},
                 __LINE__);
    // Must be registered before FSceneLight, whose LightType pair uses this type.
    registerEnum("FRendererLightType", {{"FRLT_Spot", 0}, {"FRLT_Point", 1}, {"FRLT_Directional", 2}, {"FRLT_Rect", 3}}, __LINE__);
    // The value 1 (bool) has no name for scripts.
    registerEnum("FRHIVarType",
                 {{"FRHIVT_Unknown", 0}, {"FRHIVT_Int8", 2}, {"FRHIVT_UInt8", 3}, {"FRHIVT_Int16", 4}, {"FRHIVT_UInt16", 5},
                  {"FRHIVT_Float16", 6}, {"FRHIVT_Int32", 7}, {"FRHIVT_UInt32", 8}, {"FRHIVT_Float", 9}, {"FRHIVT_Int64", 10},
                  {"FRHIVT_UInt64", 11}, {"FRHIVT_Double", 12}, {"FRHIVT_Matrix4x4", 13}},
                 __LINE__);
}

void RegisterValueTypes(asIScriptEngine* engine)
{
    using namespace ASVector3;
    // Each property's offsetof gives the field's position, so scripts address x, y and z of the
    // native struct directly.
    FTypeRegistrar v3 = ValueType<FVector3DFloat>(engine, "FVector3DFloat");
    v3.Property("float x", offsetof(FVector3DFloat, x));
    v3.Property("float y", offsetof(FVector3DFloat, y));
    v3.Property("float z", offsetof(FVector3DFloat, z));
    // The default constructor and the one taking all components both run through free natives that
    // receive the memory first.
    v3.Constructor("void f()", asFUNCTION(ASVector3::Construct));
    v3.Constructor("void f(float x, float y, float z)", asFUNCTION(ASVector3::ConstructValues));
    // The binary operators are const and return a new value; the assignment forms below return the
    // object by reference, so a compound assignment yields the object itself.
    v3.Method("FVector3DFloat opAdd(const FVector3DFloat &in) const", asFUNCTION(ASVector3::Add));
    v3.Method("FVector3DFloat opSub(const FVector3DFloat &in) const", asFUNCTION(ASVector3::Sub));
    v3.Method("FVector3DFloat opMul(const FVector3DFloat &in) const", asFUNCTION(ASVector3::Mul));
    v3.Method("FVector3DFloat opDiv(const FVector3DFloat &in) const", asFUNCTION(ASVector3::Div));
    v3.Method("FVector3DFloat opAdd(float) const", asFUNCTION(ASVector3::AddScalar));
    v3.Method("FVector3DFloat opSub(float) const", asFUNCTION(ASVector3::SubScalar));
    v3.Method("FVector3DFloat opMul(float) const", asFUNCTION(ASVector3::MulScalar));
    v3.Method("FVector3DFloat opDiv(float) const", asFUNCTION(ASVector3::DivScalar));
    v3.Method("FVector3DFloat opNeg() const", asFUNCTION(ASVector3::Neg));
    v3.Method("FVector3DFloat &opAddAssign(const FVector3DFloat &in)", asFUNCTION(ASVector3::AddAssign));
    v3.Method("FVector3DFloat &opSubAssign(const FVector3DFloat &in)", asFUNCTION(ASVector3::SubAssign));
    v3.Method("FVector3DFloat &opMulAssign(const FVector3DFloat &in)", asFUNCTION(ASVector3::MulAssign));
    v3.Method("FVector3DFloat &opDivAssign(const FVector3DFloat &in)", asFUNCTION(ASVector3::DivAssign));
    v3.Method("FVector3DFloat &opAddAssign(float)", asFUNCTION(ASVector3::AddAssignScalar));
    v3.Method("FVector3DFloat &opSubAssign(float)", asFUNCTION(ASVector3::SubAssignScalar));
    v3.Method("FVector3DFloat &opMulAssign(float)", asFUNCTION(ASVector3::MulAssignScalar));
    v3.Method("FVector3DFloat &opDivAssign(float)", asFUNCTION(ASVector3::DivAssignScalar));
    // Abs, Normalize and Clamp are not const: they change the vector in place.
    v3.Method("void Abs()", asFUNCTION(ASVector3::Abs));
    v3.Method("float Length()", asFUNCTION(ASVector3::Length));
    v3.Method("void Normalize()", asFUNCTION(ASVector3::Normalize));
    v3.Method("void CrossProduct(const FVector3DFloat &in V1, const FVector3DFloat &in V2)", asFUNCTION(ASVector3::CrossProduct));
    v3.Method("float Dot(const FVector3DFloat &in Other) const", asFUNCTION(ASVector3::Dot));
    v3.Method("bool Equal(const FVector3DFloat &in Other, float Epsilon) const", asFUNCTION(ASVector3::Equal));
    v3.Method("void Clamp(float MinVal, float MaxVal)", asFUNCTION(ASVector3::Clamp));

    // Registered with the same pattern as the 3D vector, with a w field added. Length, Normalize,
    // CrossProduct and Dot take 3D names here.
    FTypeRegistrar v4 = ValueType<FVector4DFloat>(engine, "FVector4DFloat");
    v4.Property("float x", offsetof(FVector4DFloat, x));
    v4.Property("float y", offsetof(FVector4DFloat, y));
    v4.Property("float z", offsetof(FVector4DFloat, z));
    v4.Property("float w", offsetof(FVector4DFloat, w));
    v4.Constructor("void f()", asFUNCTION(ASVector4::Construct));
    v4.Constructor("void f(float x, float y, float z, float w)", asFUNCTION(ASVector4::ConstructValues));
    v4.Method("FVector4DFloat opAdd(const FVector4DFloat &in) const", asFUNCTION(ASVector4::Add));
    v4.Method("FVector4DFloat opSub(const FVector4DFloat &in) const", asFUNCTION(ASVector4::Sub));
    v4.Method("FVector4DFloat opMul(const FVector4DFloat &in) const", asFUNCTION(ASVector4::Mul));
    v4.Method("FVector4DFloat opDiv(const FVector4DFloat &in) const", asFUNCTION(ASVector4::Div));
    v4.Method("FVector4DFloat opAdd(float) const", asFUNCTION(ASVector4::AddScalar));
    v4.Method("FVector4DFloat opSub(float) const", asFUNCTION(ASVector4::SubScalar));
    v4.Method("FVector4DFloat opMul(float) const", asFUNCTION(ASVector4::MulScalar));
    v4.Method("FVector4DFloat opDiv(float) const", asFUNCTION(ASVector4::DivScalar));
    v4.Method("FVector4DFloat opNeg() const", asFUNCTION(ASVector4::Neg));
    v4.Method("FVector4DFloat &opAddAssign(const FVector4DFloat &in)", asFUNCTION(ASVector4::AddAssign));
    v4.Method("FVector4DFloat &opSubAssign(const FVector4DFloat &in)", asFUNCTION(ASVector4::SubAssign));
    v4.Method("FVector4DFloat &opMulAssign(const FVector4DFloat &in)", asFUNCTION(ASVector4::MulAssign));
    v4.Method("FVector4DFloat &opDivAssign(const FVector4DFloat &in)", asFUNCTION(ASVector4::DivAssign));
    v4.Method("FVector4DFloat &opAddAssign(float)", asFUNCTION(ASVector4::AddAssignScalar));
    v4.Method("FVector4DFloat &opSubAssign(float)", asFUNCTION(ASVector4::SubAssignScalar));
    v4.Method("FVector4DFloat &opMulAssign(float)", asFUNCTION(ASVector4::MulAssignScalar));
    v4.Method("FVector4DFloat &opDivAssign(float)", asFUNCTION(ASVector4::DivAssignScalar));
    v4.Method("void Abs()", asFUNCTION(ASVector4::Abs));
    v4.Method("float Length3D()", asFUNCTION(ASVector4::Length3D));
    v4.Method("void Normalize3D()", asFUNCTION(ASVector4::Normalize3D));
    v4.Method("void CrossProduct3D(const FVector4DFloat &in V1, const FVector4DFloat &in V2)", asFUNCTION(ASVector4::CrossProduct3D));
    v4.Method("float Dot3D(const FVector4DFloat &in Other) const", asFUNCTION(ASVector4::Dot3D));
    v4.Method("bool Equal(const FVector4DFloat &in Other, float Epsilon) const", asFUNCTION(ASVector4::Equal));
    v4.Method("void Clamp(float MinVal, float MaxVal)", asFUNCTION(ASVector4::Clamp));

    FTypeRegistrar m = ValueType<FMatrix4X4Float>(engine, "FMatrix4X4Float");
    // The offsets take the 16 floats as contiguous in this order. For example, "float zy" is i = 9
    // and lies at 9 * 4 = 36 bytes.
    static const char* const elements[16] = {"float xx", "float xy", "float xz", "float xw", "float yx", "float yy", "float yz", "float yw",
                                             "float zx", "float zy", "float zz", "float zw", "float wx", "float wy", "float wz", "float ww"};
    for (size_t i = 0; i < 16; ++i)
        m.Property(elements[i], i * sizeof(float));
    m.Constructor("void f()", asFUNCTION(ASMatrix::Construct));
    m.Constructor("void f(float xx, float xy, float xz, float xw, float yx, float yy, float yz, float yw, float zx, float zy, float zz, "
                  "float zw, float wx, float wy, float wz, float ww)",
                  asFUNCTION(ASMatrix::ConstructValues));
    // The matrix exposes only multiplication, identity and inverse; there is no addition or
    // negation.
    m.Method("FMatrix4X4Float opMul(const FMatrix4X4Float &in) const", asFUNCTION(ASMatrix::Mul));
    m.Method("FMatrix4X4Float &opMulAssign(const FMatrix4X4Float &in)", asFUNCTION(ASMatrix::MulAssign));
    m.Method("void Identity()", asFUNCTION(ASMatrix::Identity));
    m.Method("void Inverse()", asFUNCTION(ASMatrix::Inverse));
}

void RegisterPostprocessingSettings(asIScriptEngine* engine)
{
    using P = FPostprocessingSettings;
    using namespace ASRange;
    // The record handed to scripts is the engine's own in FScriptRecords, which is why this type
    // can go uncounted.
    FTypeRegistrar pp = UncountedType(engine, "FPostprocessingSettings");
    pp.Bool<&P::PassThruOnly>("PassThruOnly");
    pp.Float<&P::ExposureCtrl, Exposure>("ExposureCtrl");
    pp.Float<&P::BloomClamp, Exposure>("BloomClamp");
    pp.Int<&P::Tonemapper, 0, 6>("Tonemapper");
    pp.Float<&P::ChromaticAberration, Unit>("ChromaticAberration");
    pp.Float<&P::ChromaticFlares, Unit>("ChromaticFlares");
    // The unsigned bounds are uint32_t template arguments, so ChromaticFlaresTID is tied to 0 and
    // 2.
    pp.UInt<&P::ChromaticFlaresTID, 0u, 2u>("ChromaticFlaresTID");
    pp.Float<&P::ChromaticFlaresThreshold, FlareThreshold>("ChromaticFlaresThreshold");
    pp.Float<&P::SharpenMask, Unit>("SharpenMask");
    pp.Float<&P::KuwaharaFactor, Unit>("KuwaharaFactor");
    pp.Int<&P::KuwaharaRadius, 3, 10>("KuwaharaRadius");
    pp.Float<&P::DOFFocalDistance, SignedMillion>("DOFFocalDistance");
    pp.Float<&P::DOFFocalRegion, OneToMillion>("DOFFocalRegion");
    pp.Float<&P::DOFNearTransitionRegion, OneToMillion>("DOFNearTransitionRegion");
    pp.Float<&P::DOFFarTransitionRegion, OneToMillion>("DOFFarTransitionRegion");
    pp.Float<&P::DOFScale, Unit>("DOFScale");
    pp.Float<&P::DOFBokehThreshold, ZeroTo128>("DOFBokehThreshold");
    pp.Float<&P::DOFBokehSpriteScale, BokehSpriteScale>("DOFBokehSpriteScale");
    pp.Float<&P::DOFBokehIntensity, ZeroTo128>("DOFBokehIntensity");
    pp.Float<&P::DirectionalBloomIntensity, Unit>("DirectionalBloomIntensity");
    pp.UInt<&P::DirectionalBloomSteps, 8u, 64u>("DirectionalBloomSteps");
    pp.Float<&P::BloomIntensity, Unit>("BloomIntensity");
    pp.UInt<&P::FFTBloomKernelID, 0u, 1u>("FFTBloomKernelID");
    pp.Vector4<&P::FFTBloomKernelTint>("FFTBloomKernelTint");
    pp.Vector4<&P::FFTBloomColor>("FFTBloomColor");
    pp.Vector4<&P::FFTBloomKernelOffAndSize>("FFTBloomKernelOffAndSize");
    pp.Float<&P::FFTBloomKernelDistanceExp, ZeroTo16>("FFTBloomKernelDistanceExp");
    pp.Float<&P::FFTBloomKernelDistanceExpClampMin, ZeroTo4>("FFTBloomKernelDistanceExpClampMin");
    pp.Float<&P::FFTBloomKernelDistanceExpScale, ZeroTo16>("FFTBloomKernelDistanceExpScale");
    pp.Vector4<&P::LargeBloomColor>("LargeBloomColor");
    pp.Vector4<&P::SmallBloomColor>("SmallBloomColor");
    pp.Vector4<&P::DirectionalBloomColor>("DirectionalBloomColor");
    pp.Vector3<&P::DirectionalBloomCenter>("DirectionalBloomCenter");
    pp.Float<&P::TonemapperContrast, ZeroTo4>("TonemapperContrast");
    pp.Float<&P::TonemapperShoulder, TonemapperShoulder>("TonemapperShoulder");
    pp.Float<&P::TonemapperHDRMax, ZeroTo128>("TonemapperHDRMax");
    pp.Float<&P::TonemapperMidIn, Unit>("TonemapperMidIn");
    pp.Float<&P::TonemapperMidOut, Unit>("TonemapperMidOut");
    pp.Vector3<&P::TonemapperSaturation>("TonemapperSaturation");
    pp.Vector3<&P::TonemapperCrosstalk>("TonemapperCrosstalk");
    pp.Vector3<&P::TonemapperCrosstalkSaturation>("TonemapperCrosstalkSaturation");
    pp.Bool<&P::DOFDistanceFromCamera>("DOFDistanceFromCamera");
    pp.Bool<&P::FFTBloom>("FFTBloom");
    pp.Bool<&P::FFTBloomKernelImageUseLuminanceAsRGB>("FFTBloomKernelImageUseLuminanceAsRGB");
    pp.Bool<&P::DOFHexaBlur>("DOFHexaBlur");
    pp.Float<&P::ShadowEnd, Unit>("ShadowEnd");
    pp.Float<&P::HighlightStart, ZeroTo4>("HighlightStart");
    pp.Float<&P::RangeSoftness, Unit>("RangeSoftness");
    pp.Float<&P::GlobalSaturation, ZeroTo2>("GlobalSaturation");
    pp.Float<&P::GlobalContrast, ZeroTo4>("GlobalContrast");
    pp.Float<&P::GlobalGain, ZeroTo4>("GlobalGain");
    pp.Float<&P::GlobalHue, Hue>("GlobalHue");
    pp.Float<&P::ShadowsSaturation, ZeroTo2>("ShadowsSaturation");
    pp.Float<&P::ShadowsContrast, ZeroTo4>("ShadowsContrast");
    pp.Float<&P::ShadowsGain, ZeroTo4>("ShadowsGain");
    pp.Float<&P::ShadowsHue, Hue>("ShadowsHue");
    pp.Float<&P::MidsSaturation, ZeroTo2>("MidsSaturation");
    pp.Float<&P::MidsContrast, ZeroTo4>("MidsContrast");
    pp.Float<&P::MidsGain, ZeroTo4>("MidsGain");
    pp.Float<&P::MidsHue, Hue>("MidsHue");
    pp.Float<&P::HighsSaturation, ZeroTo2>("HighsSaturation");
    pp.Float<&P::HighsContrast, ZeroTo4>("HighsContrast");
    pp.Float<&P::HighsGain, ZeroTo4>("HighsGain");
    pp.Float<&P::HighsHue, Hue>("HighsHue");
    pp.Float<&P::ContrastPivot, Unit>("ContrastPivot");
    // The LUT is set by name and returns bool. The getter goes through the generic convention,
    // whose native sets the string it returns itself.
    pp.Method("bool SetColorLUT(const string &in)", asFUNCTION(ASSettings::SetColorLUT));
    pp.GenericMethod("string GetColorLUT() const", asFUNCTION(ASSettings::GetColorLUT));
}

void RegisterAOAndFogSettings(asIScriptEngine* engine)
{
    using namespace ASRange;
    // AO and fog records follow the same pattern: each is uncounted, and each member is a
    // range-bound setter and getter pair.
    FTypeRegistrar ao = UncountedType(engine, "FAOSettings");
    ao.Float<&FAOSettings::Distance, AODistance>("Distance");
    ao.Float<&FAOSettings::Coverage, AOCoverage>("Coverage");
    ao.Float<&FAOSettings::Exponent, AOExponent>("Exponent");
    ao.Float<&FAOSettings::Intensity, Unit>("Intensity");

    using F = FFogSettings;
    FTypeRegistrar fog = UncountedType(engine, "FFogSettings");
    fog.Float<&F::Density, FogDensity>("Density");
    fog.Float<&F::Height, SignedMillion>("Height");
    fog.Float<&F::HeightFalloff, FogHeightFalloff>("HeightFalloff");
    fog.Float<&F::MaxOpacity, Unit>("MaxOpacity");
    fog.Float<&F::StartDistance, ZeroToMillion>("StartDistance");
    fog.Float<&F::CutoffDistance, ZeroToMillion>("CutoffDistance");
    fog.Float<&F::DirectionalInscatteringExponent, FogInscatteringExponent>("DirectionalInscatteringExponent");
    fog.Float<&F::DirectionalInscatteringStartDistance, OneToMillion>("DirectionalInscatteringStartDistance");
    fog.Float<&F::SkylightForce, ZeroTo128>("SkylightForce");
    fog.Vector4<&F::InscatteringColor>("InscatteringColor");
    fog.Vector4<&F::DirectionalInscatteringColor>("DirectionalInscatteringColor");
    fog.Vector4<&F::DirectionalInscatteringDirection>("DirectionalInscatteringDirection");
    // This pair uses dedicated natives rather than the Bool template, and is typed float for
    // scripts. Pair has no defaulted line, so __LINE__ is passed.
    fog.Pair("float", "UseDirectionalInscattering", asFUNCTION(ASSettings::SetUseDirectionalInscattering),
             asFUNCTION(ASSettings::GetUseDirectionalInscattering), __LINE__);
}

void RegisterGizmoMaterialAndMesh(asIScriptEngine* engine)
{
    // Counted types must be registered before any declaration that returns a handle to them.
    FTypeRegistrar gizmo = CountedType(engine, "FSceneGizmo");
    gizmo.Method("FSceneResourceType GetType() const", asFUNCTION(ASScene::GizmoGetType));
    gizmo.Method("bool GetVisible() const", asFUNCTION(ASScene::GizmoGetVisible));
    // SetVisible is the scene model's own member function, registered with asCALL_THISCALL.
    gizmo.MemberMethod("void SetVisible(bool v, bool r)", asMETHOD(FSceneGizmo, SetVisible));
    gizmo.Method("const FMatrix4X4Float &GetLocalTransform()", asFUNCTION(ASScene::GizmoGetLocalTransform));
    gizmo.Method("void SetLocalTransform(const FMatrix4X4Float &in)", asFUNCTION(ASScene::GizmoSetLocalTransform));

    FTypeRegistrar material = CountedType(engine, "FSceneMaterial");
    // These properties are read-only for scripts: only getters are registered, through Method
    // rather than Pair.
    material.Method("bool GetIsTwoSided() const", asFunctionPtr(ASGetBool<&FSceneMaterial::IsTwoSided>));
    material.Method("bool GetIsSolid() const", asFunctionPtr(ASGetBool<&FSceneMaterial::IsSolid>));

    FTypeRegistrar tweakables = CountedType(engine, "FSceneMaterialTweakables");
    // Its FRHIVarType parameter needs the enumerations registered before this group.
    tweakables.Method("bool HasNumericParameter(const string &in, FRHIVarType ExpectedType, int ExpectedComponents) const",
                      asFUNCTION(ASScene::TweakablesHasNumericParameter));
    tweakables.Method("bool SetFloatProperty(const string &in, float v)", asFUNCTION(ASScene::TweakablesSetFloat));
    tweakables.Method("bool SetIntProperty(const string &in, int v)", asFUNCTION(ASScene::TweakablesSetInt));
    tweakables.Method("bool SetUIntProperty(const string &in, uint v)", asFUNCTION(ASScene::TweakablesSetUInt));
    tweakables.Method("bool SetBoolProperty(const string &in, bool v)", asFUNCTION(ASScene::TweakablesSetBool));
    tweakables.Method("bool SetVector3Property(const string &in name, const FVector3DFloat &in)", asFUNCTION(ASScene::TweakablesSetVector3));
    tweakables.Method("bool SetVector4Property(const string &in name, const FVector4DFloat &in)", asFUNCTION(ASScene::TweakablesSetVector4));

    FTypeRegistrar mesh = CountedType(engine, "FSceneMesh");
    // Both returned handle types are registered above in this function, as the declaration
    // requires.
    mesh.Method("FSceneMaterial@ GetMaterial() const", asFUNCTION(ASScene::MeshGetMaterial));
    mesh.Method("FSceneMaterialTweakables@ GetTweakablesList() const", asFUNCTION(ASScene::MeshGetTweakablesList));
    // The first Pair in this group; the mesh's shadow flag is the only property scripts can set on
    // it.
    mesh.Bool<&FSceneMesh::CastsShadows>("CastsShadows");
}

void RegisterLight(asIScriptEngine* engine)
{
    using L = FSceneLight;
    using namespace ASRange;
    FTypeRegistrar light = CountedType(engine, "FSceneLight");
    // The scene model's own setter applies the defaults of the new type.
    light.Pair("FRendererLightType", "LightType", asMETHOD(FSceneLight, SetLightType), asFunctionPtr(ASGetUInt<&L::LightType>), __LINE__,
               asCALL_THISCALL);
    light.Bool<&L::CastsShadows>("CastsShadows");
    light.Bool<&L::DebugMarked>("DebugMarked");
    light.Float<&L::ShadowHiLo, ZeroTo100>("ShadowHiLo");
    light.Float<&L::ShadowSoftness, ZeroTo100>("ShadowSoftness");
    // The colour keeps its track: a script's colour lasts until the next scene update.
    light.Vector4<&L::Color>("Color");
    // Intensity and AttenuationFar go through setters that are also bound to their track members;
    // the other floats use plain setters.
    light.TrackedFloat<&L::Intensity, &L::IntensityTrack, ZeroToMillion>("Intensity");
    light.Float<&L::AttenuationExp, ZeroToMillion>("AttenuationExp");
    light.TrackedFloat<&L::AttenuationFar, &L::AttenuationFarTrack, ZeroToMillion>("AttenuationFar");
    light.Float<&L::SourceRadius, ZeroToMillion>("SourceRadius");
    light.Float<&L::SourceLength, ZeroToMillion>("SourceLength");
    // Both cone angles are set through their own scene natives instead of a range-bound template;
    // their getters are the generic float getter.
    light.Pair("float", "InnerAngleDeg", asFUNCTION(ASScene::LightSetInnerAngleDeg), asFunctionPtr(ASGetFloat<&L::InnerAngleDeg>), __LINE__);
    light.Pair("float", "OuterAngleDeg", asFUNCTION(ASScene::LightSetOuterAngleDeg), asFunctionPtr(ASGetFloat<&L::OuterAngleDeg>), __LINE__);
    light.Bool<&L::VolumetricLight>("VolumetricLight");
    // The sample count is bound between 4 and 128.
    light.UInt<&L::VolumeSamplesCount, 4u, 128u>("VolumeSamplesCount");
    light.Float<&L::ScatteringCoef, Unit>("ScatteringCoef");
    light.Float<&L::ExtinctionCoef, Extinction>("ExtinctionCoef");
    light.Float<&L::SkyExtinctionCoef, Unit>("SkyExtinctionCoef");
    light.Float<&L::MieG, MieG>("MieG");
    light.Bool<&L::HeightFog>("HeightFog");
    light.Float<&L::HeightScale, SignedMillion>("HeightScale");
    light.Float<&L::GroundLevel, SignedMillion>("GroundLevel");
    light.Bool<&L::VolumetricNoise>("VolumetricNoise");
    light.Vector3<&L::VolumetricNoiseVelocity>("VolumetricNoiseVelocity");
    light.Float<&L::VolumetricNoiseFrequency, NoiseShape>("VolumetricNoiseFrequency");
    light.Float<&L::VolumetricNoiseLacunarity, NoiseShape>("VolumetricNoiseLacunarity");
    light.Float<&L::VolumetricNoiseGain, NoiseShape>("VolumetricNoiseGain");
    light.Float<&L::VolumetricNoiseOutputScale, NoiseOutput>("VolumetricNoiseOutputScale");
    light.Float<&L::VolumetricNoiseOutputBias, NoiseOutput>("VolumetricNoiseOutputBias");
}

void RegisterCamera(asIScriptEngine* engine)
{
    using C = FSceneCamera;
    using namespace ASRange;
    // FOV, FocusDistance and FocalRegion use tracked setters. FarPlane and ShadowsFarPlane have
    // dedicated natives; NearPlane has a plain range.
    FTypeRegistrar camera = CountedType(engine, "FSceneCamera");
    camera.TrackedFloat<&C::FOV, &C::FOVTrack, FOV>("FOV");
    camera.Float<&C::NearPlane, NearPlane>("NearPlane");
    camera.Pair("float", "FarPlane", asFUNCTION(ASScene::CameraSetFarPlane), asFunctionPtr(ASGetFloat<&C::FarPlane>), __LINE__);
    camera.Pair("float", "ShadowsFarPlane", asFUNCTION(ASScene::CameraSetShadowsFarPlane), asFunctionPtr(ASGetFloat<&C::ShadowsFarPlane>),
                __LINE__);
    camera.TrackedFloat<&C::FocusDistance, &C::FocusDistanceTrack, FocusDistance>("FocusDistance");
    camera.TrackedFloat<&C::FocalRegion, &C::FocalRegionTrack, FocalRegion>("FocalRegion");
}

void RegisterCasts(asIScriptEngine* engine)
{
    // The types already exist, so the registrars are built directly: CountedType would register
    // them a second time, and that registration would be refused.
    FTypeRegistrar gizmo{engine, "FSceneGizmo"};
    // Implicit handle casts from a gizmo to each of its three kinds. What a cast yields for a
    // gizmo of another kind is up to the ASScene natives.
    gizmo.Cast("FSceneMesh@ opImplCast()", asFUNCTION(ASScene::CastToMesh));
    gizmo.Cast("FSceneLight@ opImplCast()", asFUNCTION(ASScene::CastToLight));
    gizmo.Cast("FSceneCamera@ opImplCast()", asFUNCTION(ASScene::CastToCamera));
    // Each kind also casts back up to FSceneGizmo through one shared native.
    for (const char* type : {"FSceneMesh", "FSceneLight", "FSceneCamera"})
        FTypeRegistrar{engine, type}.Cast("FSceneGizmo@ opImplCast()", asFUNCTION(ASScene::CastToGizmo));
}

void RegisterScene(asIScriptEngine* engine)
{
    // Registered last; GetObjectByName returns a gizmo handle that scripts then cast to a mesh,
    // light or camera.
    FTypeRegistrar scene = CountedType(engine, "FScene");
    scene.Method("float GetStartTime() const", asFunctionPtr(ASGetFloat<&FScene::StartTime>));
    scene.Method("float GetEndTime() const", asFunctionPtr(ASGetFloat<&FScene::EndTime>));
    scene.Method("float GetFPS() const", asFunctionPtr(ASGetFloat<&FScene::FramesPerSecond>));
    // The frame count comes from a scene native rather than from a field getter.
    scene.Method("uint GetAnimationFrames() const", asFUNCTION(ASScene::SceneGetAnimationFrames));
    scene.Method("FSceneGizmo@ GetObjectByName(const string &in name) const", asFUNCTION(ASScene::SceneGetObjectByName));
}
} // namespace

void FASManager::RegisterEngineAPI()
{
    // Without an engine, nothing is registered.
    if (!Engine)
        return;
    // The string parameter needs RegisterStdString, which Init runs before this method. Print is a
    // free function, so plain asCALL_CDECL applies.
    Report(Engine->RegisterGlobalFunction("void Print(const string &in)", asFUNCTION(ScriptPrint), asCALL_CDECL), __LINE__);
    RegisterEnumerations(Engine);
    RegisterValueTypes(Engine);
    RegisterPostprocessingSettings(Engine);
    RegisterAOAndFogSettings(Engine);
    RegisterGizmoMaterialAndMesh(Engine);
    RegisterLight(Engine);
    RegisterCamera(Engine);
    // The casts come after the mesh, light and camera types, because each cast names both ends of
    // the conversion.
    RegisterCasts(Engine);
    RegisterScene(Engine);
}
