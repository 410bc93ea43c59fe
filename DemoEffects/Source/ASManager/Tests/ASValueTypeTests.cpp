// Scripts computing with the vector and matrix value types: a table of statements, each run by
// a script and compared with the value the test works out in double precision (or by hand),
// including values passed by value through script functions and held in script arrays.

#include "ASExpressionTable.h"
#include "ASTestSupport.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{
using namespace ASExpressionTable;

class FScriptValueTypeTest : public FScriptTest
{
};

void ExpectComponents(const float* actual, const FExpression& e)
{
    for (size_t i = 0; i < e.Expected.size(); ++i)
    {
        const double expected = e.Expected[i];
        if (std::isnan(expected))
        {
            EXPECT_TRUE(std::isnan(actual[i])) << "component " << i;
        }
        else if (e.Tolerance > 0.0)
        {
            EXPECT_NEAR(actual[i], expected, e.Tolerance) << "component " << i;
        }
        else
        {
            EXPECT_EQ(actual[i], float(expected)) << "component " << i;
        }
    }
}
} // namespace

TEST_F(FScriptValueTypeTest, ScriptsComputeAsTheTableSays)
{
    int index = 0;
    for (const FExpression& e : Expressions())
    {
        SCOPED_TRACE(e.Statement);
        const std::string path = "Scripts/Expression" + std::to_string(index++) + ".as";
        FASContext* context = Load(path, std::string(Prologue) + "void Run() { " + e.Statement + " }\n");
        ASSERT_TRUE(context);
        ASSERT_EQ(context->Call("void Run()", FASAT_End), AngelScript::asEXECUTION_FINISHED);
        switch (e.Kind)
        {
        case Vector3: ExpectComponents(&Global<FVector3DFloat>(context, "v3")->x, e); break;
        case Vector4: ExpectComponents(&Global<FVector4DFloat>(context, "v4")->x, e); break;
        case Scalar: ExpectComponents(Global<float>(context, "f"), e); break;
        case Matrix: ExpectComponents(Global<FMatrix4X4Float>(context, "m")->M, e); break;
        case Boolean: EXPECT_EQ(*Global<bool>(context, "b"), e.Expected[0] != 0.0); break;
        }
    }
}

// Negating a zero: FVector3DFloat flips the sign bit, FVector4DFloat computes 0 - 0.
TEST_F(FScriptValueTypeTest, NegatingZeroGivesMinusZeroForThreeAndPlusZeroForFourComponents)
{
    FASContext* context = Load("Scripts/Negate.as", std::string(Prologue) + "void Run() { v3 = -FVector3DFloat(0, 0, 0); v4 = -FVector4DFloat(0, 0, 0, 0); }");
    ASSERT_TRUE(context);
    ASSERT_EQ(context->Call("void Run()", FASAT_End), AngelScript::asEXECUTION_FINISHED);
    const FVector3DFloat v3 = *Global<FVector3DFloat>(context, "v3");
    const FVector4DFloat v4 = *Global<FVector4DFloat>(context, "v4");
    for (float c : {v3.x, v3.y, v3.z})
        EXPECT_EQ(FloatBits(c), 0x80000000u);
    for (float c : {v4.x, v4.y, v4.z, v4.w})
        EXPECT_EQ(FloatBits(c), 0u);
}

// A singular matrix inverts to non-finite elements: nothing tests the determinant.
TEST_F(FScriptValueTypeTest, ASingularMatrixInvertsToNonFiniteElements)
{
    FASContext* context = Load("Scripts/Singular.as",
                               std::string(Prologue) + "void Run() { m = FMatrix4X4Float(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 0, 1); m.Inverse(); }");
    ASSERT_TRUE(context);
    ASSERT_EQ(context->Call("void Run()", FASAT_End), AngelScript::asEXECUTION_FINISHED);
    const FMatrix4X4Float m = *Global<FMatrix4X4Float>(context, "m");
    EXPECT_FALSE(std::all_of(m.M, m.M + 16, [](float v) { return std::isfinite(v); }));
}
