#pragma once

// Script host tests: an application whose file system serves the scripts a test writes, and
// the script manager made for each test (and destroyed after it, as the player does).

#include "ASManager/ASContext.h"
#include "ASManager/ASManager.h"
#include "ASManager/ASModule.h"
#include "Core/MathTypes.h"
#include "Core/Tests/LogCapture.h"
#include "RHI/Tests/RHILooseFilesApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class FScriptTest : public ::testing::Test
{
protected:
    // The tests' scripts that end never meet this, even on two loaded cores under the
    // sanitizers, where 100 ms of wall-clock time did stop one now and then.
    static constexpr uint32_t TestTimeoutMilliseconds = 10000;
    // What a test of a runaway script sets before it loads the script: short enough that the
    // test ends quickly.
    static constexpr uint32_t RunawayTimeoutMilliseconds = 100;

    void SetUp() override
    {
        App = std::make_unique<FLooseFilesApplication>("scripting");
        ASSERT_TRUE(App->Mounted);
        FASManager::CreateInstance();
        Manager = *FASManager::GetInstance();
        ASSERT_TRUE(Manager && Manager->GetEngine());
        Manager->SetTimeoutMilliseconds(TestTimeoutMilliseconds);
    }
    void TearDown() override
    {
        Contexts.clear();
        FASManager::DestroyInstance();
        Manager = nullptr;
        App.reset();
    }

    // Writes the script (path with '/' below the root) and returns a context for its module,
    // or null when it does not build.
    FASContext* Load(const std::string& path, const std::string& text)
    {
        App->Write(path, text);
        FComPointer<FASModule> module = Manager->GetModule(path.c_str());
        if (!module)
            return nullptr;
        Contexts.push_back(Manager->CreateContext(module));
        return Contexts.back().Get();
    }

    // The address of a global variable of the context's module, or null.
    template <typename T>
    T* Global(FASContext* context, const char* name)
    {
        AngelScript::asIScriptModule* module = context->GetModule()->GetHandle();
        const int index = module->GetGlobalVarIndexByName(name);
        return index < 0 ? nullptr : static_cast<T*>(module->GetAddressOfGlobalVar(AngelScript::asUINT(index)));
    }

    // Log lines of the warning level that contain the text.
    static size_t CountWarnings(const std::string& text)
    {
        return size_t(std::count_if(FLogCapture::Entries().begin(), FLogCapture::Entries().end(), [&](const FLogCapture::FEntry& e) {
            return e.Level == FLL_Warning && e.Message.find(text) != std::string::npos;
        }));
    }

    std::unique_ptr<FLooseFilesApplication> App;
    FASManager* Manager = nullptr;
    std::vector<FComPointer<FASContext>> Contexts;
};

inline uint32_t FloatBits(float value)
{
    uint32_t bits = 0;
    memcpy(&bits, &value, 4);
    return bits;
}

// A float accessor pair of a script type: Set<Name>/Get<Name> over the field, whose setter
// keeps values within [Low, High] (NaN stores Low).
template <typename TRecord>
struct FFloatAccessor
{
    const char* Name;
    float TRecord::*Field;
    float Low;
    float High;
};

// A script with, per accessor, "void Set_<Name>(<Type> @R, float v)" that sets the value and
// reads it back into the global "got".
template <typename TRecord>
std::string FloatAccessorScript(const char* type, const std::vector<FFloatAccessor<TRecord>>& accessors)
{
    std::string text = "float got;\n";
    for (const FFloatAccessor<TRecord>& a : accessors)
        text += std::string("void Set_") + a.Name + "(" + type + " @R, float v) { R.Set" + a.Name + "(v); got = R.Get" + a.Name +
                "(); }\n";
    return text;
}

// Runs every accessor's setter through the script with values inside, at, beyond and between
// the bounds and NaN: the field holds the clamped value, the getter returns it, and no other
// field of the list changes.
template <typename TRecord>
void ExpectFloatRanges(FASContext* context, const char* type, TRecord& record,
                       const std::vector<FFloatAccessor<TRecord>>& accessors, float* got)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const FFloatAccessor<TRecord>& a : accessors)
    {
        SCOPED_TRACE(a.Name);
        const float inside = a.Low + (a.High - a.Low) * 0.375f;
        const struct
        {
            float Value;
            float Stored;
        } cases[] = {{nan, a.Low},
                     {1e30f, a.High},
                     {-1e30f, a.Low},
                     {std::numeric_limits<float>::infinity(), a.High},
                     {std::nextafter(a.High, 1e30f), a.High},
                     {std::nextafter(a.Low, -1e30f), a.Low},
                     {a.Low, a.Low},
                     {a.High, a.High},
                     {inside, inside}};
        const std::string declaration = std::string("void Set_") + a.Name + "(" + type + " @, float)";
        for (const auto& c : cases)
        {
            std::vector<float> before;
            for (const FFloatAccessor<TRecord>& other : accessors)
                before.push_back(record.*other.Field);
            ASSERT_EQ(context->Call(declaration.c_str(), FASAT_Object, &record, FASAT_Float, double(c.Value), FASAT_End),
                      AngelScript::asEXECUTION_FINISHED);
            EXPECT_EQ(record.*a.Field, c.Stored) << "set " << c.Value;
            EXPECT_EQ(*got, c.Stored) << "set " << c.Value;
            for (size_t i = 0; i < accessors.size(); ++i)
            {
                if (accessors[i].Field != a.Field)
                {
                    EXPECT_EQ(FloatBits(record.*accessors[i].Field), FloatBits(before[i])) << accessors[i].Name;
                }
            }
        }
    }
}
