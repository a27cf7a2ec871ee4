// The toolbar layout: the available and the current rows, loaded from and saved to the settings
// key "Toolbar" (sections "Available" and "Current", values "0", "1", ... = button names).
#pragma once

#include "shell/ToolbarManager.h"

#include <string>
#include <vector>

class TBitmapButton;
class TSettingsStore;

// The toolbar buttons (component name, hint) in the order in which the forms hold them.
struct TToolButtonInfo {
    const char* Name;
    const char* Hint;
};
extern const TToolButtonInfo ToolButtonInfos[17];

class TToolButtons {
public:
    explicit TToolButtons(TSettingsStore* store = nullptr);

    TToolbarManager Available;
    TToolbarManager Current;

    void Clear();
    // The stored layout; names that match no button, or a button already placed, are skipped;
    // positions are taken in numeric order. No usable name at all gives the defaults.
    void Load(const std::vector<TBitmapButton*>& formButtons);
    void Save();
    // Every button in the current row in form order except "BEffects" and "BMail".
    void LoadDefaults(const std::vector<TBitmapButton*>& formButtons);

private:
    TSettingsStore* store_;
};
