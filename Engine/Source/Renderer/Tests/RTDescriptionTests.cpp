// The ray-tracing description text: a table of good and bad descriptions read as the core
// reads them, with the values worked out by hand.

#include "Core/Tests/LogCapture.h"
#include "Renderer/RTDescription.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
FRTDescription Parse(const std::string& text)
{
    FRTDescription description;
    description.Parse(text.data(), text.size());
    return description;
}

// One table row: Accepted is the expected return of ReadCoreSettings, and the three numbers are
// the settings afterwards; a refused key leaves its default of 16, 8 or 1.
struct FCoreCase
{
    const char* Name;
    std::string Text;
    bool Accepted;
    uint32_t Payload, Attributes, Recursion;
    std::vector<std::string> Intersectors; // "name:first,second" in the core's order
    const char* Message;                   // a part of the warning, when refused
};

// Flattening the items to strings lets a mismatch print whole items and checks their order too.
std::vector<std::string> Describe(const FRTCoreSettings& settings)
{
    std::vector<std::string> out;
    for (const auto& item : settings.Intersectors)
        out.push_back(item.Name + ":" + item.Intersection + "," + item.OcclusionIntersection);
    return out;
}
} // namespace

TEST(RTDescription, CoreSettingsOverGoodAndBadDescriptions)
{
    // Worked cases: "-1" read as unsigned wraps to 4294967295, which is above the limit of 31.
    // "0x20" read as unsigned stops at 'x' and gives 0, which is refused. A refusal leaves the
    // other keys applied, so "unknown key" still gets recursion 2. "x[Box:a,b]" is not taken as a
    // list, so it fails as a number.
    const std::vector<FCoreCase> cases = {
        {"empty", "", true, 16, 8, 1, {}, nullptr},
        {"all four keys", "RayPayloadInBytes = 32\nRayAttributesInBytes = 16\nMaxTraceRecursion = 3\n"
            "Intersector = [Sphere:SphereHit,SphereOcc], [Box:BoxHit,BoxOcc]\n",
            true, 32, 16, 3, {"Box:BoxHit,BoxOcc", "Sphere:SphereHit,SphereOcc"}, nullptr},
        {"blanks and tabs anywhere", "Ray Payload\tIn Bytes =\t 24 \n  # indented comment = 5\nMax Trace Recursion=2", true, 24, 8, 2,
            {}, nullptr},
        {"CR LF and lone CR", "RayPayloadInBytes=20\r\nMaxTraceRecursion=4\rRayAttributesInBytes=12\r\n", true, 20, 12, 4, {}, nullptr},
        {"comment after a number", "MaxTraceRecursion = 5 # five bounces", true, 16, 8, 5, {}, nullptr},
        {"later line wins", "MaxTraceRecursion=2\nMaxTraceRecursion=6", true, 16, 8, 6, {}, nullptr},
        {"two intersector lines: the later", "Intersector=[A:a1,a2]\nIntersector=[B:b1,b2]", true, 16, 8, 1, {"B:b1,b2"}, nullptr},
        {"two opening brackets", "Intersector=[[Box:BoxHit,BoxOcc]", true, 16, 8, 1, {"Box:BoxHit,BoxOcc"}, nullptr},
        {"second string holds ':' and ','", "Intersector=[Torus:T1,T:2,x]", true, 16, 8, 1, {"Torus:T1,T:2,x"}, nullptr},
        {"text after NUL is not read", std::string("MaxTraceRecursion=3\0MaxTraceRecursion=9", 39), true, 16, 8, 3, {}, nullptr},
        // Refused: the default stays and a warning names the problem.
        {"unknown key", "RayPayload=32\nMaxTraceRecursion=2", false, 16, 8, 2, {}, "unknown key \"RayPayload\""},
        {"missing value", "RayPayloadInBytes =", false, 16, 8, 1, {}, "RayPayloadInBytes = 0 refused"},
        {"letters only", "MaxTraceRecursion = many", false, 16, 8, 1, {}, "has no number"},
        {"negative recursion", "MaxTraceRecursion = -1", false, 16, 8, 1, {}, "MaxTraceRecursion = 4294967295 refused"},
        {"recursion above 31", "MaxTraceRecursion = 32", false, 16, 8, 1, {}, "MaxTraceRecursion = 32 refused"},
        {"attributes above 32", "RayAttributesInBytes = 64", false, 16, 8, 1, {}, "RayAttributesInBytes = 64 refused"},
        {"hexadecimal read as unsigned", "RayPayloadInBytes = 0x20", false, 16, 8, 1, {}, "RayPayloadInBytes = 0 refused"},
        {"line without '='", "MaxTraceRecursion 4", false, 16, 8, 1, {}, "no \"=\""},
        {"item without second string", "Intersector=[Box:BoxHit]", false, 16, 8, 1, {}, "no valid [name:first,second] item"},
        {"empty brackets", "Intersector=[]", false, 16, 8, 1, {}, "no valid"},
        {"text before the first bracket", "Intersector=x[Box:a,b]", false, 16, 8, 1, {}, "has no number"},
        {"a number for the list", "Intersector=4", false, 16, 8, 1, {}, "Intersector is not a list"},
    };
    for (const FCoreCase& test : cases)
    {
        SCOPED_TRACE(test.Name);
        // Declared inside the loop, so each case has its own capture.
        FLogCapture log;
        const FRTDescription description = Parse(test.Text);
        FRTCoreSettings settings;
        EXPECT_EQ(description.ReadCoreSettings(settings, "Shaders/Test.efo.dx12"), test.Accepted);
        EXPECT_EQ(settings.PayloadBytes, test.Payload);
        EXPECT_EQ(settings.AttributeBytes, test.Attributes);
        EXPECT_EQ(settings.MaxRecursion, test.Recursion);
        EXPECT_EQ(Describe(settings), test.Intersectors);
        // A matching warning must be at warning level and must also name the library path given to
        // ReadCoreSettings.
        if (test.Message)
        {
            bool found = false;
            for (const FLogCapture::FEntry& entry : FLogCapture::Entries())
                found = found || (entry.Level == FLL_Warning && entry.Message.find(test.Message) != std::string::npos &&
                                     entry.Message.find("Shaders/Test.efo.dx12") != std::string::npos);
            EXPECT_TRUE(found) << "no warning holding: " << test.Message;
        }
        else
            EXPECT_TRUE(FLogCapture::Entries().empty());
    }
}

TEST(RTDescription, NumbersAreReadThreeWays)
{
    // GetInt reads "0x20" as hex 32 and "010" as octal 8. GetUnsigned reads only decimal digits,
    // giving 0 and 10, and wraps "-1" to 4294967295. GetInt truncates "2.5" to 2, while GetFloat
    // keeps 2.5.
    const FRTDescription description = Parse("A = 0x20\nB = -1\nC = 2.5\nD = 010\nE =\nF = x7");
    EXPECT_EQ(description.GetInt("A", 9), 32);
    EXPECT_EQ(description.GetUnsigned("A", 9), 0u);
    EXPECT_EQ(description.GetUnsigned("B", 9), 4294967295u);
    EXPECT_EQ(description.GetInt("B", 9), -1);
    EXPECT_FLOAT_EQ(description.GetFloat("B", 9.0f), -1.0f);
    EXPECT_EQ(description.GetInt("C", 9), 2);
    EXPECT_FLOAT_EQ(description.GetFloat("C", 9.0f), 2.5f);
    EXPECT_EQ(description.GetInt("D", 9), 8); // leading zero: octal
    EXPECT_EQ(description.GetUnsigned("D", 9), 10u);
    // An empty value defines the key with zeros; one that does not scan is skipped.
    EXPECT_EQ(description.GetUnsigned("E", 9), 0u);
    EXPECT_FLOAT_EQ(description.GetFloat("E", 9.0f), 0.0f);
    // "x7" does not scan, so the default 9 is returned.
    EXPECT_EQ(description.GetUnsigned("F", 9), 9u);
    EXPECT_EQ(description.GetUnsigned("Missing", 7), 7u);
    // Keys are case-sensitive.
    EXPECT_EQ(description.GetUnsigned("a", 5), 5u);
    // A key with a numeric value has no list, and a missing key gives an empty list rather than
    // failing.
    EXPECT_TRUE(description.GetList("A").empty());
    EXPECT_TRUE(description.GetList("Missing").empty());
}

TEST(RTDescription, LaterNumericLineEmptiesAList)
{
    // The later numeric K line clears K's list. L's two items share the name x, so the later pair
    // "3","4" replaces the earlier one and the size stays 1.
    const FRTDescription description = Parse("K=[a:b,c]\nK=3\nL=[x:1,2][x:3,4]");
    EXPECT_TRUE(description.GetList("K").empty());
    EXPECT_EQ(description.GetUnsigned("K", 0), 3u);
    ASSERT_EQ(description.GetList("L").size(), 1u);
    EXPECT_EQ(description.GetList("L").at("x"), std::make_pair(std::string("3"), std::string("4")));
    // A list value carries zero numbers.
    EXPECT_EQ(description.GetUnsigned("L", 7), 0u);
}

TEST(RTDescription, ListItems)
{
    struct FItem
    {
        const char* Text;
        bool Valid;
        const char *Name, *First, *Second;
    };
    // A name ends at the first ':', the first string at the next ','. The second string takes the
    // rest, so "[n:f,s:t,u]" gives "s:t,u" and "[a,b:c,d]" gives the name "a,b". An empty part
    // makes the item invalid, though the outputs are still filled.
    const FItem items[] = {
        {"[Box:Hit,Occ]", true, "Box", "Hit", "Occ"},
        {"[a,b:c,d]", true, "a,b", "c", "d"},
        {"[n:f,s:t,u]", true, "n", "f", "s:t,u"},
        {"[:f,s]", false, "", "f", "s"},
        {"[n:,s]", false, "n", "", "s"},
        {"[n:f,]", false, "n", "f", ""},
        {"[n:f]", false, nullptr, nullptr, nullptr},
        {"[nfs]", false, nullptr, nullptr, nullptr},
    };
    for (const FItem& item : items)
    {
        SCOPED_TRACE(item.Text);
        const size_t length = strlen(item.Text);
        std::string name = "?", first = "?", second = "?";
        // Both pointers are inclusive: the first is at '[' and the end is at the closing ']', so
        // length - 1 is the last character.
        EXPECT_EQ(FRTDescription::ParseListItem(item.Text, item.Text + length - 1, name, first, second), item.Valid);
        // Rows with a null name leave the outputs unchecked, since nothing reliable is split out
        // of them.
        if (item.Name)
        {
            EXPECT_EQ(name, item.Name);
            EXPECT_EQ(first, item.First);
            EXPECT_EQ(second, item.Second);
        }
    }
}
