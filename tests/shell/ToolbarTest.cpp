/*
 * Checks how the two toolbar rows, the current one and the available one, are read from a settings
 * store, rearranged and written back. The fixture gives its tests a fresh store and one set of
 * buttons; a test seeds raw position-to-name values, has them loaded into rows, then compares
 * names, parents and pixel offsets. Saving and the editor dialog are checked by loading the rows
 * again from the same store. The name lookup test needs no store and works on a manager directly.
 */
#include "shell/UManageToolbar.h"
#include "shell/UToolButtons.h"

#include "platform/classlib/Registry.h"
#include "widgets/controls/UBitmapButton.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A form with the 17 toolbar buttons and a private settings file.
struct ToolbarFixture : ::testing::Test {
    // The process id keeps test processes that run at the same time from sharing one settings
    // file.
    fs::path file = fs::temp_directory_path() / ("qn-toolbar-" + std::to_string(getpid()) + ".ini");
    std::unique_ptr<TSettingsStore> store;
    QWidget form, availablePanel, currentPanel;
    // Initialised after form, which must already exist to be passed as the parent. The vector
    // holds plain pointers; the widgets belong to their Qt parent.
    std::vector<TBitmapButton*> buttons = CreateToolbarButtons(&form, &ToolbarImageList(), 0);

    void SetUp() override
    {
        // Must come before the store is opened, so that a file left by an earlier run can't supply
        // a layout.
        fs::remove(file);
        store = std::make_unique<TSettingsStore>(file);
    }
    void TearDown() override { fs::remove(file); }
    // Writes straight to the store without going through Save, so a test can plant names and
    // positions that are not valid.
    void Write(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values)
            store->WriteValue("Toolbar\\" + section, name, value);
    }
    // Reads the store into new rows over the same button widgets, so a second call rearranges the
    // buttons of the first.
    TToolButtons Loaded()
    {
        TToolButtons t(store.get());
        t.Available.SetParentControl(&availablePanel);
        t.Current.SetParentControl(&currentPanel);
        t.Current.StartOffset = 4;
        t.Load(buttons);
        return t;
    }
};

// Fifteen of the 17 buttons; BEffects and BMail are left for the available row.
const std::vector<std::string> kDefaultRow = {"BModify", "BSave", "BDesktop", "BPrint", "BBin",
    "BBackward", "BBack", "BStop", "BNext", "BForward", "BCenter", "BZoomIn", "BZoomOut", "BAutoZoom", "BFullScreen"};

} // namespace

TEST_F(ToolbarFixture, NoStoredLayoutGivesTheDefaultRow)
{
    TToolButtons t = Loaded();
    EXPECT_EQ(t.Current.Names(), kDefaultRow);
    EXPECT_EQ(t.Available.Names(), (std::vector<std::string>{"BEffects", "BMail"}));
    for (int i = 0; i < t.Current.Count(); ++i) {
        // Buttons stand 48 pixels apart from StartOffset: index 2 is at 4 + 96 = 100.
        EXPECT_EQ(t.Current.Button(i)->x(), 4 + 48 * i);
        EXPECT_EQ(t.Current.Button(i)->parentWidget(), &currentPanel);
    }
}

TEST_F(ToolbarFixture, StoredLayoutsAreReadInPositionOrderSkippingBadNames)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> available, current;
        std::vector<std::string> wantAvailable, wantCurrent;
    };
    // All 17 positions, written out of order: "10" must come after "9", not after "1".
    std::vector<std::pair<std::string, std::string>> all;
    // Position 16 gets the first info and position 0 the last, so reading by position yields the
    // infos backwards, as in reversed below.
    for (int i = 16; i >= 0; --i)
        all.emplace_back(std::to_string(i), ToolButtonInfos[16 - i].Name);
    std::vector<std::string> reversed;
    for (int i = 16; i >= 0; --i)
        reversed.push_back(ToolButtonInfos[i].Name);
    // In the third case BSave stands in both rows and stays in the available one, and BPrint is
    // dropped because "x" is not a position.
    const Case cases[] = {
        {"17 positions", {}, all, {}, reversed},
        {"names in any case",
         {{"0", "bmail"}},
         {{"1", "BSAVE"}, {"0", "bmodify"}},
         {"BMail"},
         {"BModify", "BSave"}},
        {"unknown, repeated and empty names are skipped",
         {{"0", "BNoSuch"}, {"1", "BSave"}},
         {{"0", "BSave"}, {"1", ""}, {"2", "BZoomIn"}, {"x", "BPrint"}, {"3", "BModify"}},
         {"BSave"},
         {"BZoomIn", "BModify"}},
        {"nothing usable falls back to the defaults", {{"0", "Nope"}}, {{"0", ""}}, {"BEffects", "BMail"}, kDefaultRow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store; without this, positions 2 to 16 of the first case would still
        // be there in the second.
        store->EraseSection("Toolbar\\Available");
        store->EraseSection("Toolbar\\Current");
        Write("Available", c.available);
        Write("Current", c.current);
        TToolButtons t = Loaded();
        EXPECT_EQ(t.Available.Names(), c.wantAvailable);
        EXPECT_EQ(t.Current.Names(), c.wantCurrent);
        // Buttons of no row are hidden.
        int shown = 0;
        // Uses isHidden, since isVisible is false for every child of a panel that is not shown
        // itself. The second case expects 3 of 17.
        for (TBitmapButton* b : buttons)
            shown += b->isHidden() ? 0 : 1;
        EXPECT_EQ(shown, int(c.wantCurrent.size() + c.wantAvailable.size()));
    }
}

TEST_F(ToolbarFixture, SaveWritesTheRowsAnew)
{
    // Starts from 17 stored positions so that saving 15 has to remove 15 and 16, along with the
    // unrelated Stale section.
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 17; ++i)
        many.emplace_back(std::to_string(i), ToolButtonInfos[i].Name);
    Write("Current", many);
    store->WriteValue("Toolbar\\Stale", "0", "BSave");
    TToolButtons t(store.get());
    t.LoadDefaults(buttons);
    t.Current.MoveButton("BSave", 0);
    t.Save();
    TRegIniFile reg("Toolbar", store.get());
    EXPECT_EQ(reg.ReadSection("Current").size(), 15u);
    EXPECT_EQ(reg.ReadString("Current", "0", ""), "BSave");
    EXPECT_EQ(reg.ReadString("Current", "1", ""), "BModify");
    EXPECT_FALSE(reg.ValueExists("Current", "15"));
    EXPECT_EQ(reg.ReadString("Available", "1", ""), "BMail");
    EXPECT_TRUE(reg.ReadSection("Stale").empty());
    TToolButtons again = Loaded();
    EXPECT_EQ(again.Current.Names(), t.Current.Names());
}

TEST(ToolbarManager, NamesAndMoves)
{
    QWidget parent;
    TToolbarManager m(&parent);
    m.AddFormButtons(CreateToolbarButtons(&parent, &ToolbarImageList(), 0));
    EXPECT_EQ(m.IndexOfName("bzoomin"), 11);
    EXPECT_EQ(m.IndexOfName("BNone"), -1);
    // FAIL leaves the test if Select returns normally; the message must match exactly.
    try {
        m.Select("BNone");
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Button \"BNone\" not exists");
    }
    m.MoveButton("BMail", 1);
    EXPECT_EQ(m.Names()[1], "BMail");
    EXPECT_EQ(m.Names()[2], "BSave");
    TToolbarManager other;
    EXPECT_EQ(other.IndexOfName("BMail"), -1);
}

TEST_F(ToolbarFixture, EditorDragsAndStoresOnlyOnOK)
{
    // The store is still empty here, so the dialog starts from the default rows.
    TManageToolbar dialog(nullptr, store.get());
    // BMail from the available row onto BSave in the current row takes BSave's place.
    dialog.DropOnButton("BMail", "BSave");
    std::vector<std::string> want = kDefaultRow;
    want.insert(want.begin() + 1, "BMail");
    EXPECT_EQ(dialog.Buttons.Current.Names(), want);
    EXPECT_EQ(dialog.Buttons.Available.Names(), (std::vector<std::string>{"BEffects"}));
    EXPECT_EQ(dialog.Buttons.Current.Button(1)->parentWidget(), dialog.Dest);
    // BSave, pushed from index 1 to 2, is at 6 + 96 = 102; the dialog's row starts at 6, not at
    // the fixture's 4.
    EXPECT_EQ(dialog.Buttons.Current.Button(2)->x(), 6 + 2 * 48);
    // With false the button goes to the end of the available row.
    dialog.DropOnPanel("BModify", false);
    EXPECT_EQ(dialog.Buttons.Available.Names(), (std::vector<std::string>{"BEffects", "BModify"}));
    EXPECT_TRUE(store->SectionNames().empty());
    dialog.OKClick();
    // BModify has left the current row, so BMail has moved from index 1 to 0.
    EXPECT_EQ(Loaded().Current.Names()[0], "BMail");
    dialog.DefaultClick();
    EXPECT_EQ(dialog.Buttons.Current.Names(), kDefaultRow);
}
