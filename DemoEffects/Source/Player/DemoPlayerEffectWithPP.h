#pragma once

#include "Player/DemoPlayerEffect.h"
#include "Renderer/PostprocessingSettings.h"

#include <cstdint>

// A player effect that carries post-processing settings whose main values are animatable
// parameters (fixed ids 0xFFF01 to 0xFFF23, and 0xFFFA1 to 0xFFFA8 for depth of field). Its
// render writes the evaluated, clamped values into the record; subclasses then draw and hand
// the record to the post-processing chain. Presets carry the settings and the curves from one
// effect to another.
class FDemoPlayerEffectWithPP : public FDemoPlayerEffect
{
public:
    static constexpr uint32_t PostprocessPresetMagic = 0x0004EEAA;
    static constexpr uint32_t DOFPresetMagic = 0x000D00FF;

    FDemoPlayerEffectWithPP(int32_t startFrame, int32_t endFrame, uint32_t typeId, bool hasDepthOfField);
    ~FDemoPlayerEffectWithPP() override;

    // The base record, then the settings record; subclasses append their part after these.
    void Save(FArchiveWrite& archive) const override;
    // False when the base record or the settings record is refused.
    bool Load(FArchiveRead& archive) override;
    void Warmup(FComPointer<FPooledRendertarget>& target, FComPointer<FPooledRendertarget>& auxiliary0,
                FComPointer<FPooledRendertarget>& auxiliary1) override;
    // Evaluates the parameters and writes them into PostprocessingSettings; draws nothing.
    void Render(float frameDelta, float time, FComPointer<FPooledRendertarget>& target,
                FComPointer<FPooledRendertarget>& auxiliary0, FComPointer<FPooledRendertarget>& auxiliary1,
                bool preroll) override;

    // Writes a preset file of the virtual filesystem; nothing when the path does not open for
    // writing. The depth-of-field kind needs the depth-of-field parameters: without them
    // nothing is written.
    virtual void ExportPostprocessPreset(const char* path);
    virtual void ExportDOFPreset(const char* path);
    // Takes over a preset's settings (clamped) and curves (moved onto this effect's range).
    // A file that does not open, has the other kind's magic, or is cut short, of a newer
    // settings version or malformed anywhere changes nothing; false then, with a warning from
    // the magic on. The depth-of-field kind is refused, with a warning, without the
    // depth-of-field parameters.
    virtual bool ImportPostprocessPreset(const char* path);
    virtual bool ImportDOFPreset(const char* path);
    virtual bool UsesPostprocessing();
    virtual bool UsesDepthOfField();

    // Writes every animatable parameter's current value into PostprocessingSettings, clamped
    // to the render bounds (not a number becomes the minimum).
    void ApplyParameters();

    // The preset forms: magic, settings record, start and end frame, then the kind's curve
    // list (id and curve block each, ids ascending). Writing needs every parameter of the
    // list (false otherwise, nothing written); reading is all or nothing as the imports say.
    bool WritePreset(FArchiveWrite& archive, bool depthOfField) const;
    bool ReadPreset(FArchiveRead& archive, bool depthOfField);

    FPostprocessingSettings PostprocessingSettings;
    uint8_t HasDepthOfField;

private:
    bool HasPresetParameters(bool depthOfField) const;
    void ExportPreset(const char* path, bool depthOfField) const;
    bool ImportPreset(const char* path, bool depthOfField);
};
