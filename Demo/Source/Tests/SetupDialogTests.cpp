/*
 * Checks the round trip of the setup dialog. InitSetupDialog fills an FSetupDialogContent from
 * stored FSetupChoices, and ReadSetupDialog writes the controls back into choices. The tests cover
 * the texts and defaults the dialog opens with, the VSync and ray-tracing boxes that ignore or
 * keep stored values, and the list selection of -1 that leaves a choice unchanged.
 */
#include "SetupDialog.h"

#include <gtest/gtest.h>

#include <string>

TEST(SetupDialogTest, OpensWithTheDefaults)
{
    FSetupDialogContent content;
    InitSetupDialog(content, FSetupChoices{});
    const FSetupDialogDesc& desc = content.Desc;
    EXPECT_STREQ(desc.Title, "Setup");
    EXPECT_STREQ(desc.ListLabel, "Resolution:");
    ASSERT_EQ(desc.ListItemCount, 5);
    const char* const texts[] = {"1280x720", "1600x900", "1920x1080", "2560x1440", "3840x2160"};
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_STREQ(desc.ListItems[i], texts[i]);
    // The default choices select the second item, index 1 in texts.
    EXPECT_STREQ(desc.ListItems[desc.ListSelection], "1600x900");

    ASSERT_EQ(desc.CheckBoxCount, 3);
    EXPECT_STREQ(desc.CheckBoxes[0].Text, "Fullscreen");
    EXPECT_FALSE(desc.CheckBoxes[0].Checked);
    EXPECT_TRUE(desc.CheckBoxes[0].Visible);
    EXPECT_STREQ(desc.CheckBoxes[1].Text, "VSync");
    EXPECT_TRUE(desc.CheckBoxes[1].Checked);
    EXPECT_TRUE(desc.CheckBoxes[1].Visible);
    EXPECT_STREQ(desc.CheckBoxes[2].Text, "RTX!");
    EXPECT_FALSE(desc.CheckBoxes[2].Checked);
    EXPECT_FALSE(desc.CheckBoxes[2].Visible);

    EXPECT_STREQ(desc.DefaultButtonText, "GO!");
    EXPECT_STREQ(desc.CancelButtonText, "Quit");
    ASSERT_EQ(desc.IconSize, 128);
    ASSERT_NE(desc.IconPixels, nullptr);
    // The icon is drawn: opaque in its middle, transparent in its corners.
    EXPECT_EQ(desc.IconPixels[(64 * 128 + 64) * 4 + 3], 255);
    // Index 3 is the fourth byte of the top-left pixel. At the earlier index, (64 * 128 + 64) * 4
    // + 3 = 33027 is the same byte of the pixel in row 64, column 64, at 4 bytes per pixel.
    EXPECT_EQ(desc.IconPixels[3], 0);
}

TEST(SetupDialogTest, VSyncStartsCheckedAndRayTracingKeepsItsHiddenValue)
{
    FSetupChoices stored;
    stored.ResolutionIndex = 3;
    stored.Fullscreen = 1;
    stored.VSync = 0;
    stored.RayTracing = 1;
    FSetupDialogContent content;
    InitSetupDialog(content, stored);
    EXPECT_EQ(content.Desc.ListSelection, 3);
    EXPECT_TRUE(content.CheckBoxes[SetupCheckFullscreen].Checked);
    // Checked even though stored.VSync is 0, so the box always opens checked, whatever was stored.
    EXPECT_TRUE(content.CheckBoxes[SetupCheckVSync].Checked);
    EXPECT_TRUE(content.CheckBoxes[SetupCheckRayTracing].Checked);
    // The hidden box still carries the stored 1, so reading the dialog back keeps the ray-tracing
    // choice the user cannot see.
    EXPECT_FALSE(content.CheckBoxes[SetupCheckRayTracing].Visible);
}

TEST(SetupDialogTest, GoReadsTheControlsBack)
{
    FSetupDialogContent content;
    InitSetupDialog(content, FSetupChoices{});
    content.Desc.ListSelection = 4;
    content.CheckBoxes[SetupCheckFullscreen].Checked = true;
    content.CheckBoxes[SetupCheckVSync].Checked = false;
    FSetupChoices choices;
    ReadSetupDialog(content, choices);
    EXPECT_EQ(choices.ResolutionIndex, 4);
    // Index 4 of GResolutions matches the fifth list text, "3840x2160".
    EXPECT_EQ(GResolutions[choices.ResolutionIndex].Width, 3840);
    EXPECT_EQ(GResolutions[choices.ResolutionIndex].Height, 2160);
    EXPECT_EQ(choices.Fullscreen, 1);
    EXPECT_EQ(choices.VSync, 0);
    // Defaults leave the hidden ray-tracing box unchecked, and it reads back as 0.
    EXPECT_EQ(choices.RayTracing, 0);

    // A list without a selection leaves the stored resolution.
    content.Desc.ListSelection = -1;
    ReadSetupDialog(content, choices);
    EXPECT_EQ(choices.ResolutionIndex, 4);
}
