/*
 * Base for player effects that carry a post-processing settings record whose main fields are
 * driven by animatable parameters. The AnimatedSettings table maps each parameter id to its
 * settings field, its kind, its editing bounds and its render bounds. The constructor creates one
 * parameter per table entry, using the record's current values as defaults. Render evaluates the
 * parameters, and ApplyParameters writes them, clamped, into the record. Presets store the magic,
 * the record, the frame range and the kind's curves in ascending id order. Reading a preset stages
 * everything first, then takes over the settings clamped and moves the curves onto this effect's
 * frame range.
 */
#include "Player/DemoPlayerEffectWithPP.h"

#include "Application/Application.h"
#include "Core/Log.h"
#include "Filesystem/FilesystemManager.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace
{
// The kind chooses which Create*Parameter call makes the parameter, and whether a copy clamps one
// float or moves Components floats unchanged.
enum class FSettingKind : uint8_t
{
    Scalar,
    Color,
    Vector,
};

// One animatable setting: its parameter, the settings field it drives and the bounds the
// render clamps a scalar to (colours and vectors are copied as they are).
struct FAnimatedSetting
{
    // The parameter id; sorted, these ids also give the order of a preset's curve list.
    uint32_t Id;
    const char* Name;
    FSettingKind Kind;
    // Passed unchanged to the parameter-creation calls.
    uint32_t Flags;
    // Editing bounds handed to the parameter; for scalars the render bounds below can be wider.
    float Min;
    float Max;
    // Returns the address of the field's first float in any record, so one entry serves the
    // effect's own record and a staged preset alike.
    float* (*Field)(FPostprocessingSettings&);
    // The number of floats copied for colours and vectors, and 1 for scalars; the constructor's
    // defaults buffer holds four.
    uint32_t Components;
    float RenderMin;
    float RenderMax;
    // Depth-of-field entries are skipped on effects without depth of field, and together they form
    // the depth-of-field preset's list.
    bool DepthOfField;
};

// A scalar entry always has one component and its own render bounds.
#define FWS_SCALAR(id, name, flags, lo, hi, field, rlo, rhi, dof)                                                      \
    FAnimatedSetting { id, name, FSettingKind::Scalar, flags, lo, hi,                                                  \
                       [](FPostprocessingSettings& s) { return &s.field; }, 1, rlo, rhi, dof }
// Colour and vector entries point at the field's x member, and copies move Components floats from
// there. Their render bounds are zero and are never read, since only scalars are clamped.
#define FWS_FOUR(id, name, kind, flags, lo, hi, field, components)                                                     \
    FAnimatedSetting { id, name, kind, flags, lo, hi, [](FPostprocessingSettings& s) { return &s.field.x; },           \
                       components, 0.0f, 0.0f, false }

// In creation order; the depth-of-field ones last.
const FAnimatedSetting AnimatedSettings[] = {
    FWS_SCALAR(0xFFF01, "Exposure", 2, 0.001f, 128.0f, ExposureCtrl, 0.001f, 128.0f, false),
    FWS_SCALAR(0xFFF02, "BloomIntensity", 4, 0.0f, 1.0f, BloomIntensity, 0.0f, 1.0f, false),
    FWS_FOUR(0xFFF0D, "BloomKernelTint", FSettingKind::Color, 16, 0.0f, 1.0f, FFTBloomKernelTint, 4),
    FWS_FOUR(0xFFF0E, "BloomColor", FSettingKind::Color, 16, 0.0f, 1.0f, FFTBloomColor, 4),
    FWS_FOUR(0xFFF0F, "BloomKrnOff&Size", FSettingKind::Vector, 16, -4.0f, 4.0f, FFTBloomKernelOffAndSize, 4),
    FWS_FOUR(0xFFF03, "LargeBloomColor", FSettingKind::Color, 32, 0.0f, 1.0f, LargeBloomColor, 4),
    FWS_FOUR(0xFFF04, "SmallBloomColor", FSettingKind::Color, 32, 0.0f, 1.0f, SmallBloomColor, 4),
    FWS_SCALAR(0xFFF05, "DirectionalBloomIntensity", 4, 0.0f, 1.0f, DirectionalBloomIntensity, 0.0f, 1.0f, false),
    FWS_FOUR(0xFFF06, "DirectionalBloomCenter", FSettingKind::Vector, 4, -1.0f, 1.0f, DirectionalBloomCenter, 3),
    FWS_FOUR(0xFFF07, "DirectionalBloomColor", FSettingKind::Color, 4, 0.0f, 1.0f, DirectionalBloomColor, 4),
    FWS_SCALAR(0xFFF08, "ChromaticFlares", 4, 0.0f, 1.0f, ChromaticFlares, 0.0f, 1.0f, false),
    FWS_SCALAR(0xFFF09, "ChromaticFlaresThreshold", 4, 0.01f, 128.0f, ChromaticFlaresThreshold, 0.01f, 128.0f, false),
    FWS_SCALAR(0xFFF0A, "ChromaticAberration", 4, 0.0f, 1.0f, ChromaticAberration, 0.0f, 1.0f, false),
    FWS_SCALAR(0xFFF0B, "SharpenMask", 4, 0.0f, 1.0f, SharpenMask, 0.0f, 1.0f, false),
    FWS_SCALAR(0xFFF0C, "KuwaharaFactor", 4, 0.0f, 1.0f, KuwaharaFactor, 0.0f, 1.0f, false),
    FWS_SCALAR(0xFFF10, "ShadowEnd", 2, 0.0f, 1.0f, ShadowEnd, 0.0f, 1.0f, false),
    FWS_SCALAR(0xFFF11, "HighlightStart", 2, 0.0f, 4.0f, HighlightStart, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF12, "RangeSoftness", 2, 0.0f, 1.0f, RangeSoftness, 0.0f, 1.0f, false),
    FWS_SCALAR(0xFFF13, "GlobalSaturation", 2, 0.0f, 2.0f, GlobalSaturation, 0.0f, 2.0f, false),
    FWS_SCALAR(0xFFF14, "GlobalContrast", 2, 0.0f, 4.0f, GlobalContrast, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF15, "GlobalGain", 2, 0.0f, 4.0f, GlobalGain, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF16, "GlobalHue", 2, -180.0f, 180.0f, GlobalHue, -180.0f, 180.0f, false),
    FWS_SCALAR(0xFFF17, "ShadowsSaturation", 2, 0.0f, 2.0f, ShadowsSaturation, 0.0f, 2.0f, false),
    FWS_SCALAR(0xFFF18, "ShadowsContrast", 2, 0.0f, 4.0f, ShadowsContrast, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF19, "ShadowsGain", 2, 0.0f, 4.0f, ShadowsGain, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF1A, "ShadowsHue", 2, -180.0f, 180.0f, ShadowsHue, -180.0f, 180.0f, false),
    FWS_SCALAR(0xFFF1B, "MidsSaturation", 2, 0.0f, 2.0f, MidsSaturation, 0.0f, 2.0f, false),
    FWS_SCALAR(0xFFF1C, "MidsContrast", 2, 0.0f, 4.0f, MidsContrast, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF1D, "MidsGain", 2, 0.0f, 4.0f, MidsGain, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF1E, "MidsHue", 2, -180.0f, 180.0f, MidsHue, -180.0f, 180.0f, false),
    FWS_SCALAR(0xFFF1F, "HighsSaturation", 2, 0.0f, 2.0f, HighsSaturation, 0.0f, 2.0f, false),
    FWS_SCALAR(0xFFF20, "HighsContrast", 2, 0.0f, 4.0f, HighsContrast, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF21, "HighsGain", 2, 0.0f, 4.0f, HighsGain, 0.0f, 4.0f, false),
    FWS_SCALAR(0xFFF22, "HighsHue", 2, -180.0f, 180.0f, HighsHue, -180.0f, 180.0f, false),
    FWS_SCALAR(0xFFF23, "ContrastPivot", 2, 0.0f, 1.0f, ContrastPivot, 0.0f, 1.0f, false),
    // The editing bounds of the focal distance and regions are narrower than what the render
    // accepts, so that a curve can still reach far values.
    FWS_SCALAR(0xFFFA1, "DOFScale", 8, 0.0f, 1.0f, DOFScale, 0.0f, 1.0f, true),
    FWS_SCALAR(0xFFFA2, "DOFFocalDistance", 8, -1000.0f, 1000.0f, DOFFocalDistance, -1000000.0f, 1000000.0f, true),
    FWS_SCALAR(0xFFFA3, "DOFFocalRegion", 8, 1.0f, 1000.0f, DOFFocalRegion, 1.0f, 1000000.0f, true),
    FWS_SCALAR(0xFFFA4, "DOFNearTransitionRegion", 8, 1.0f, 1000.0f, DOFNearTransitionRegion, 1.0f, 1000000.0f, true),
    FWS_SCALAR(0xFFFA5, "DOFFarTransitionRegion", 8, 1.0f, 1000.0f, DOFFarTransitionRegion, 1.0f, 1000000.0f, true),
    FWS_SCALAR(0xFFFA6, "DOFBokehThreshold", 256, 0.0f, 128.0f, DOFBokehThreshold, 0.0f, 128.0f, true),
    FWS_SCALAR(0xFFFA7, "DOFBokehSpriteScale", 256, 8.0f, 64.0f, DOFBokehSpriteScale, 8.0f, 64.0f, true),
    FWS_SCALAR(0xFFFA8, "DOFBokehIntensity", 256, 0.0f, 128.0f, DOFBokehIntensity, 0.0f, 128.0f, true),
};

#undef FWS_SCALAR
#undef FWS_FOUR

// Above the maximum gives the maximum; below the minimum or not a number the minimum.
float ClampSetting(float value, float minimum, float maximum)
{
    // Any comparison with NaN is false, so NaN falls into this branch. For example, NaN in [0.001,
    // 128] gives 0.001, and 200 gives 128.
    if (!(value >= minimum))
        return minimum;
    return value > maximum ? maximum : value;
}

// Copies one setting from a preset's record, clamped like the render does.
void TakeOver(const FAnimatedSetting& setting, FPostprocessingSettings& to, FPostprocessingSettings& from)
{
    // from is taken as non-const only because Field needs a non-const record.
    float* target = setting.Field(to);
    const float* source = setting.Field(from);
    if (setting.Kind == FSettingKind::Scalar)
        target[0] = ClampSetting(source[0], setting.RenderMin, setting.RenderMax);
    else
        std::memcpy(target, source, setting.Components * sizeof(float));
}

// The preset curve list: the ids of one kind in ascending order.
std::vector<uint32_t> PresetIds(bool depthOfField)
{
    std::vector<uint32_t> ids;
    for (const FAnimatedSetting& setting : AnimatedSettings)
        if (setting.DepthOfField == depthOfField)
            ids.push_back(setting.Id);
    // Sorting makes the writer and the reader walk the same order whatever the table's order is.
    // For example, the table lists 0xFFF0D to 0xFFF0F before 0xFFF03, but the list runs from
    // 0xFFF01 to 0xFFF23.
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

FDemoPlayerEffectWithPP::FDemoPlayerEffectWithPP(int32_t startFrame, int32_t endFrame, uint32_t typeId,
                                                 bool hasDepthOfField)
    : FDemoPlayerEffect(startFrame, endFrame, typeId), HasDepthOfField(hasDepthOfField ? 1 : 0)
{
    for (const FAnimatedSetting& setting : AnimatedSettings)
    {
        if (setting.DepthOfField && !HasDepthOfField)
            continue;
        // The editing bounds handed to each parameter.
        const float minMax[2] = {setting.Min, setting.Max};
        float defaults[4] = {};
        // A parameter's default is the record's current field value, copied as Components floats;
        // for a scalar only defaults[0] is used.
        std::memcpy(defaults, setting.Field(PostprocessingSettings), setting.Components * sizeof(float));
        switch (setting.Kind)
        {
        case FSettingKind::Scalar:
            CreateScalarParameter(setting.Id, setting.Name, minMax, defaults[0], setting.Flags, false);
            break;
        case FSettingKind::Color:
            CreateColorParameter(setting.Id, setting.Name, minMax, defaults, setting.Flags, false);
            break;
        case FSettingKind::Vector:
            CreateVectorParameter(setting.Id, setting.Name, minMax, defaults, setting.Flags, false);
            break;
        }
    }
}

FDemoPlayerEffectWithPP::~FDemoPlayerEffectWithPP() = default;

void FDemoPlayerEffectWithPP::Save(FArchiveWrite& archive) const
{
    FDemoPlayerEffect::Save(archive);
    PostprocessingSettings.Save(archive);
}

bool FDemoPlayerEffectWithPP::Load(FArchiveRead& archive)
{
    return FDemoPlayerEffect::Load(archive) && PostprocessingSettings.Load(archive);
}

void FDemoPlayerEffectWithPP::Warmup(FComPointer<FPooledRendertarget>& target,
                                     FComPointer<FPooledRendertarget>& auxiliary0,
                                     FComPointer<FPooledRendertarget>& auxiliary1)
{
    // Evaluates at time 0 without writing the record; only Render applies the values.
    EvaluateParameters(0.0f);
}

void FDemoPlayerEffectWithPP::Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                                     FComPointer<FPooledRendertarget>& auxiliary0,
                                     FComPointer<FPooledRendertarget>& auxiliary1, bool preroll)
{
    EvaluateParameters(time);
    // Must follow the evaluation, since ApplyParameters reads each parameter's current Value.
    ApplyParameters();
}

void FDemoPlayerEffectWithPP::ApplyParameters()
{
    for (const FAnimatedSetting& setting : AnimatedSettings)
    {
        if (setting.DepthOfField && !HasDepthOfField)
            continue;
        // A parameter removed from the effect leaves its field as it stands.
        const FDemoPlayerEffectParam* parameter = FindParameter(setting.Id);
        if (!parameter)
            continue;
        float* field = setting.Field(PostprocessingSettings);
        if (setting.Kind == FSettingKind::Scalar)
            field[0] = ClampSetting(parameter->Value[0], setting.RenderMin, setting.RenderMax);
        else
            std::memcpy(field, parameter->Value, setting.Components * sizeof(float));
    }
}

void FDemoPlayerEffectWithPP::ExportPostprocessPreset(const char* path)
{
    // The post-processing kind is always attempted; ExportPreset still refuses when a parameter of
    // its list is missing.
    ExportPreset(path, false);
}

void FDemoPlayerEffectWithPP::ExportDOFPreset(const char* path)
{
    if (HasDepthOfField)
        ExportPreset(path, true);
}

bool FDemoPlayerEffectWithPP::ImportPostprocessPreset(const char* path)
{
    return ImportPreset(path, false);
}

bool FDemoPlayerEffectWithPP::ImportDOFPreset(const char* path)
{
    // The depth-of-field check happens in ReadPreset, which logs a warning when this effect has no
    // such parameters.
    return ImportPreset(path, true);
}

bool FDemoPlayerEffectWithPP::UsesPostprocessing()
{
    return true;
}

bool FDemoPlayerEffectWithPP::UsesDepthOfField()
{
    // Returns true for every instance, whatever HasDepthOfField holds.
    return true;
}

void FDemoPlayerEffectWithPP::ExportPreset(const char* path, bool depthOfField) const
{
    FFileSystemManager* fileSystem = FApplication::CurrentFileSystem();
    // The check runs before the file is opened, so nothing is created when it fails.
    if (!HasPresetParameters(depthOfField))
        return; // a preset always holds the whole curve list
    // With no filesystem, or a path that does not open, nothing is written, and the caller is not
    // told.
    if (FComPointer<FArchiveWrite> archive = fileSystem ? fileSystem->OpenArchiveWrite(path) : FComPointer<FArchiveWrite>())
        WritePreset(*archive, depthOfField);
}

bool FDemoPlayerEffectWithPP::ImportPreset(const char* path, bool depthOfField)
{
    FFileSystemManager* fileSystem = FApplication::CurrentFileSystem();
    // Without a filesystem or an opened archive, ReadPreset is never called and the result is
    // false.
    FComPointer<FArchiveRead> archive = fileSystem ? fileSystem->OpenArchiveRead(path) : FComPointer<FArchiveRead>();
    return archive && ReadPreset(*archive, depthOfField);
}

bool FDemoPlayerEffectWithPP::HasPresetParameters(bool depthOfField) const
{
    // Any id of the kind's list with no parameter makes this false.
    for (uint32_t id : PresetIds(depthOfField))
        if (!FindParameter(id))
            return false;
    return true;
}

bool FDemoPlayerEffectWithPP::WritePreset(FArchiveWrite& archive, bool depthOfField) const
{
    if (!HasPresetParameters(depthOfField))
        return false;
    const std::vector<uint32_t> ids = PresetIds(depthOfField);
    // The magic comes first, so the reader can tell the kinds apart before reading anything else.
    archive.WriteValue(depthOfField ? DOFPresetMagic : PostprocessPresetMagic);
    PostprocessingSettings.Save(archive);
    // The source frame range is stored so an importer can move the curves from it onto its own
    // range.
    archive.WriteValue(StartFrame).WriteValue(EndFrame);
    for (uint32_t id : ids)
    {
        // Each id is written before its curve, although the reader goes by position in the list.
        archive.WriteValue(id);
        FindParameter(id)->SaveCurve(archive);
    }
    return true;
}

bool FDemoPlayerEffectWithPP::ReadPreset(FArchiveRead& reader, bool depthOfField)
{
    const char* kind = depthOfField ? "Depth-of-field" : "Post-processing";
    // Logs a warning that names the preset kind and the reason, and yields false, so each refusal
    // is a single return.
    auto refuse = [kind](const char* why) {
        LogMessage(FLL_Warning, LOG_SOURCE, __LINE__, "%s preset not imported: %s", kind, why);
        return false;
    };
    if (depthOfField && !HasDepthOfField)
        return refuse("the effect has no depth-of-field parameters");
    // A file of another kind (or too short for a magic) is not a preset of this kind: left
    // alone without a word. From the magic on, what stops the reading is reported.
    uint32_t magic = 0;
    if (reader.GetRemaining() < int64_t(sizeof(magic)))
        return false;
    reader.ReadValue(magic);
    if (magic != (depthOfField ? DOFPresetMagic : PostprocessPresetMagic))
        return false;

    // Everything is read before anything is taken over, so that a file cut short or damaged
    // anywhere leaves the effect as it was.
    FPostprocessingSettings preset;
    // The preset is loaded into a local record; the effect's own record is untouched until every
    // read has succeeded.
    if (!preset.Load(reader))
        return refuse("its settings record could not be read");
    int32_t presetStart = 0;
    int32_t presetEnd = 0;
    // Both frame numbers must be present before either is read.
    if (reader.GetRemaining() < int64_t(sizeof(presetStart) + sizeof(presetEnd)))
        return refuse("the file ends before its frame range");
    reader.ReadValue(presetStart).ReadValue(presetEnd);

    const std::vector<uint32_t> ids = PresetIds(depthOfField);
    std::vector<std::unique_ptr<FDemoPlayerEffectParam>> curves;
    for (uint32_t id : ids)
    {
        uint32_t storedId = 0; // the list's order names the parameter, not the stored id
        if (reader.GetRemaining() < int64_t(sizeof(storedId)))
            return refuse("the file ends inside its curve list");
        reader.ReadValue(storedId);
        // The block makes its own curve; one of another kind than the parameter's is damage.
        auto staged = std::make_unique<FDemoPlayerEffectParam>();
        const FDemoPlayerEffectParam* parameter = FindParameter(id);
        // When this effect lacks the parameter, the kind check is skipped, but the block is still
        // read and staged, so reading stays aligned.
        if (!staged->LoadCurve(reader) || (parameter && staged->GetCurveType() != parameter->GetCurveType()))
            return refuse("a curve block is cut short or not of its parameter's kind");
        // curves[i] belongs to ids[i]; the take-over loop below depends on this pairing.
        curves.push_back(std::move(staged));
    }

    // Only now is the record written: scalars are clamped to their render bounds, and colours and
    // vectors are copied as they are.
    for (const FAnimatedSetting& setting : AnimatedSettings)
        if (setting.DepthOfField == depthOfField)
            TakeOver(setting, PostprocessingSettings, preset);
    FPostprocessingSettings& settings = PostprocessingSettings;
    // Fields outside the table are taken over by kind; the depth-of-field kind carries only the
    // distance from the camera.
    if (depthOfField)
        settings.DOFDistanceFromCamera = preset.DOFDistanceFromCamera;
    else
    {
        settings.PassThruOnly = preset.PassThruOnly;
        settings.FFTBloom = preset.FFTBloom;
        // Out-of-range choices fold to the highest allowed one: a kernel id of 5 becomes 1, while
        // 0 and 1 are kept.
        settings.FFTBloomKernelID = preset.FFTBloomKernelID >= 2 ? 1 : preset.FFTBloomKernelID;
        settings.FFTBloomKernelDistanceExp = ClampSetting(preset.FFTBloomKernelDistanceExp, 0.0f, 16.0f);
        settings.FFTBloomKernelDistanceExpClampMin = ClampSetting(preset.FFTBloomKernelDistanceExpClampMin, 0.0f, 4.0f);
        settings.FFTBloomKernelDistanceExpScale = ClampSetting(preset.FFTBloomKernelDistanceExpScale, 0.0f, 16.0f);
        settings.FFTBloomKernelImageUseLuminanceAsRGB = preset.FFTBloomKernelImageUseLuminanceAsRGB;
        // For example, 3 steps become 8 and 100 become 64.
        settings.DirectionalBloomSteps = std::clamp(preset.DirectionalBloomSteps, 8u, 64u);
        // Any id of 3 or more becomes 2.
        settings.ChromaticFlaresTID = preset.ChromaticFlaresTID >= 3 ? 2 : preset.ChromaticFlaresTID;
        // The radius is kept between 3 and 10; 12 becomes 10.
        settings.KuwaharaRadius = std::clamp(preset.KuwaharaRadius, 3, 10);
        settings.ColorLUT = preset.ColorLUT;
    }

    for (size_t i = 0; i < ids.size(); ++i)
    {
        // A parameter missing from this effect drops its staged curve.
        FDemoPlayerEffectParam* parameter = FindParameter(ids[i]);
        if (!parameter)
            continue;
        FDemoPlayerEffectParam& staged = *curves[i];
        // Values and defaults are copied whole and the curve is moved; the staged objects are
        // freed when curves goes out of scope.
        std::memcpy(parameter->DefaultValue, staged.DefaultValue, sizeof(staged.DefaultValue));
        std::memcpy(parameter->Value, staged.Value, sizeof(staged.Value));
        std::memcpy(parameter->DefaultIntValue, staged.DefaultIntValue, sizeof(staged.DefaultIntValue));
        std::memcpy(parameter->IntValue, staged.IntValue, sizeof(staged.IntValue));
        parameter->Curve = std::move(staged.Curve);
        // Moves the curve from the preset's frame range onto this effect's StartFrame to EndFrame.
        parameter->RemapCurve(presetStart, presetEnd, StartFrame, EndFrame);
    }
    return true;
}
