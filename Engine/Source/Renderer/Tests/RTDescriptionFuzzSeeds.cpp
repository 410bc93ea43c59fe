// Seeds for RTDescriptionFuzz: descriptions as a ray-tracing library carries them, with the
// four keys the core reads, comments, list items and the line ends of several systems.

#include "Core/Tests/FuzzTarget.h"

#include <string>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    const char* const descriptions[] = {
        // One description over two lines of source.
        ("RayPayloadInBytes = 32\nRayAttributesInBytes = 8\nMaxTraceRecursion = 2\n"
         "Intersector = [Sphere:SphereIntersection,SphereIntersectionOcclusion], [Box:BoxIntersection,BoxIntersectionOcclusion]\n"),
        "# Default library\r\nRayPayloadInBytes\t=\t16\r\nMaxTraceRecursion = 1\r\n",
        "MaxTraceRecursion=0x3\rRayAttributesInBytes=32\rIntersector=[Torus:TorusHit,TorusOcc]",
        "    # indented comment\nRayPayloadInBytes = 64 # payload with colour and distance\n",
    };
    bool ok = true;
    int index = 0;
    for (const char* text : descriptions)
    {
        const std::string value = text;
        ok &= WriteFuzzSeed(argv[1], "description" + std::to_string(index++) + ".txt", value.data(), value.size());
    }
    return ok ? 0 : 1;
}
