// Seeds of the script fuzz target: the scripts the tests run.

#include "ASExpressionTable.h"
#include "ASTestScripts.h"
#include "Core/Tests/FuzzTarget.h"

#include <cstring>

// Exits 1 without a destination argument; otherwise writes each seed through WriteFuzzSeed and
// exits 1 if any write failed.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    bool written = WriteFuzzSeed(argv[1], "SceneFrame.as", ASTestScripts::SceneFrame, strlen(ASTestScripts::SceneFrame));
    // With &=, a failed write does not stop the later ones from being written.
    written &= WriteFuzzSeed(argv[1], "Runaway.as", ASTestScripts::Runaway, strlen(ASTestScripts::Runaway));
    written &= WriteFuzzSeed(argv[1], "Keeper.as", ASTestScripts::Keeper, strlen(ASTestScripts::Keeper));
    // The name "Lamp" is joined at run time, and the lookup path passes through a local string
    // before it is written back.
    const char* const names = "void PerFrameUpdate(FScene @Scene, float Time) { string n = 'La'; n += 'mp';\n"
                              "  FSceneLight@ l = Scene.GetObjectByName(n); l.SetIntensity(Time); }\n"
                              "void PerFrameUpdatePP(FPostprocessingSettings @PP, float Time) { string lut = PP.GetColorLUT();\n"
                              "  PP.SetColorLUT(lut + 'x'); }\n";
    written &= WriteFuzzSeed(argv[1], "Names.as", names, strlen(names));
    int index = 0;
    for (const ASExpressionTable::FExpression& e : ASExpressionTable::Expressions())
    {
        // Each table statement becomes the body of PerFrameUpdate after the shared prologue, and
        // the seeds are numbered in table order.
        const std::string text = std::string(ASExpressionTable::Prologue) + "void PerFrameUpdate(FScene @Scene, float Time) { " + e.Statement +
                                 " }\n";
        written &= WriteFuzzSeed(argv[1], "Expression" + std::to_string(index++) + ".as", text.data(), text.size());
    }
    return written ? 0 : 1;
}
