/*
 * Turns the stored toolbar layout into two rows of buttons and back. Load puts the form's buttons
 * into a temporary row and moves them out by stored name, so a button ends up in one row at most.
 * LoadDefaults takes over when nothing usable is stored. Save writes the names of both rows under
 * their positions, which ReadRow later sorts back into order.
 */
#include "shell/UToolButtons.h"

#include "platform/classlib/Registry.h"
#include "widgets/controls/UBitmapButton.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// The extent is repeated in the header's declaration, so an added button changes both places.
const TToolButtonInfo ToolButtonInfos[17] = {
    {"BModify", "Tuning"},
    {"BSave", "Save"},
    {"BDesktop", "Set Wallpaper"},
    {"BPrint", "Print"},
    {"BBin", "Bin"},
    {"BBackward", "Slideshow Backward"},
    {"BBack", "Previous Image"},
    {"BStop", "Slideshow Stop"},
    {"BNext", "Next Image"},
    {"BForward", "Slideshow Forward"},
    {"BCenter", "Center - Zoom to 100%"},
    {"BZoomIn", "Zoom In"},
    {"BZoomOut", "Zoom Out"},
    {"BAutoZoom", "Auto Zoom"},
    {"BFullScreen", "Full Screen"},
    {"BEffects", "Effects"},
    {"BMail", "Send e-mail"},
};

namespace {

constexpr const char* kKey = "Toolbar";

// The section's values in position order; names that are not positions are left out.
std::vector<std::string> ReadRow(TRegIniFile& reg, const std::string& section)
{
    std::vector<std::pair<long, std::string>> row;
    for (const std::string& name : reg.ReadSection(section)) {
        char* end = nullptr;
        const long pos = std::strtol(name.c_str(), &end, 10);
        // The whole name must be a number: "3x" stops at the x and is dropped. An empty name needs
        // its own test, as strtol would give 0 for it.
        if (name.empty() || *end != 0 || pos < 0)
            continue;
        row.emplace_back(pos, reg.ReadString(section, name, ""));
    }
    // Sorted as numbers, so "10" follows "2". Names with the same value, such as "1" and "01",
    // keep the order in which they were read.
    std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [pos, value] : row)
        names.push_back(std::move(value));
    return names;
}

} // namespace

TToolButtons::TToolButtons(TSettingsStore* store) : store_(store ? store : &TSettingsStore::Instance()) {}

void TToolButtons::Clear()
{
    Available.Clear();
    Current.Clear();
}

void TToolButtons::Load(const std::vector<TBitmapButton*>& formButtons)
{
    Clear();
    TRegIniFile reg(kKey, store_);
    const std::vector<std::string> available = ReadRow(reg, "Available");
    const std::vector<std::string> current = ReadRow(reg, "Current");
    if (available.empty() && current.empty()) {
        LoadDefaults(formButtons);
        return;
    }
    TToolbarManager temporary;
    temporary.AddFormButtons(formButtons);
    // Available is placed first, so a name stored in both rows ends up there.
    for (auto [names, target] : {std::pair{&available, &Available}, std::pair{&current, &Current}})
        for (const std::string& name : *names) {
            // Unknown names and names placed already (a repeat) are not in the temporary row.
            if (name.empty() || temporary.IndexOfName(name) < 0)
                continue;
            temporary.Select(name);
            temporary.MoveSelectedTo(*target);
        }
    // Names were stored but none matched a button. That counts as no layout, so the toolbar does
    // not come up bare.
    if (Available.Count() == 0 && Current.Count() == 0) {
        LoadDefaults(formButtons);
        return;
    }
    // Buttons that neither row names are not shown.
    for (QWidget* b : temporary.Buttons())
        b->hide();
    Available.Arrange();
    Current.Arrange();
}

void TToolButtons::LoadDefaults(const std::vector<TBitmapButton*>& formButtons)
{
    Clear();
    Current.AddFormButtons(formButtons);
    for (const char* name : {"BEffects", "BMail"})
        if (Current.IndexOfName(name) >= 0) {
            Current.Select(name);
            Current.MoveSelectedTo(Available);
        }
    Available.Arrange();
    Current.Arrange();
}

void TToolButtons::Save()
{
    // The whole key goes first, so that a longer earlier layout leaves nothing behind.
    const std::string prefix = std::string(kKey) + "\\";
    // The prefix ends in a backslash, so "Toolbar\Current" is erased while a key such as
    // "Toolbar2" is kept.
    for (const std::string& s : store_->SectionNames())
        if (s == kKey || s.rfind(prefix, 0) == 0)
            store_->EraseSection(s);
    TRegIniFile reg(kKey, store_);
    for (auto [section, row] : {std::pair{"Available", &Available}, std::pair{"Current", &Current}}) {
        const std::vector<std::string> names = row->Names();
        for (size_t i = 0; i < names.size(); ++i)
            reg.WriteString(section, std::to_string(i), names[i]);
    }
}
