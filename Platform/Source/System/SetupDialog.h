#pragma once

#include <cstdint>

// The modal setup dialog shown before any window exists, standing in for DialogBoxParamA
// with its dialog template: an icon, one drop-down list with a label, check boxes, a default
// button and a cancel button.

struct FSetupDialogCheckBox
{
    const char* Text;
    bool Checked;  // in: initial state; out: state when the default button was pressed
    bool Visible;
};

struct FSetupDialogDesc
{
    const char* Title;
    // Square RGBA image (8 bits per channel, rows top to bottom) shown at the top; may be null.
    const uint8_t* IconPixels;
    int32_t IconSize;
    const char* ListLabel;
    const char* const* ListItems;
    int32_t ListItemCount;
    int32_t ListSelection;  // in: selected entry; out: entry selected when the default button was pressed
    FSetupDialogCheckBox* CheckBoxes;
    int32_t CheckBoxCount;
    const char* DefaultButtonText;  // also pressed by Enter
    const char* CancelButtonText;   // also pressed by Escape and the close box
};

enum FSetupDialogResult : int32_t
{
    FSDR_Default = 1,      // the default button (or Enter): the choices were written back
    FSDR_Cancel = 2,       // the cancel button, Escape, the close box, SIGINT or SIGTERM
    FSDR_Unavailable = -1, // no display: the dialog could not be shown, nothing changed
};

FSetupDialogResult PlatformRunSetupDialog(FSetupDialogDesc& desc);
