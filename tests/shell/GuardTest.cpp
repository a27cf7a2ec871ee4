#include "widgets/Guard.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QSpinBox>

#include <stdexcept>
#include <string>
#include <vector>

namespace {
struct Recorder {
    std::vector<std::pair<QWidget*, std::string>> shown;
    Guard::TReporter previous;
    Recorder()
    {
        previous = Guard::SetReporter([this](QWidget* owner, const std::string& text) { shown.emplace_back(owner, text); });
    }
    ~Recorder() { Guard::SetReporter(std::move(previous)); }
};
}

TEST(Guard, AnErrorInAHandlerIsShownOverItsWindowWhichStaysOpen)
{
    Recorder rec;
    QDialog dialog;
    QCheckBox box(&dialog);
    QSpinBox spin(&dialog);
    dialog.show();
    int seen = -1;
    Guard::Connect(&box, &QCheckBox::toggled, &dialog, [] { throw std::runtime_error("Cannot open file \"x.ada\"."); });
    Guard::Connect(&spin, &QSpinBox::valueChanged, &dialog, [&](int v) {
        seen = v;
        if (v == 3)
            throw 42;
    });
    box.setChecked(true);
    spin.setValue(2);
    spin.setValue(3);
    ASSERT_EQ(rec.shown.size(), 2u);
    EXPECT_EQ(rec.shown[0].first, &dialog);
    EXPECT_EQ(rec.shown[0].second, "Cannot open file \"x.ada\".");
    EXPECT_EQ(rec.shown[1].second, "An unexpected error occurred.");
    EXPECT_EQ(seen, 3);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(Guard::Run(&dialog, [] {}));
    EXPECT_FALSE(Guard::Run(&dialog, [] { throw std::logic_error("x"); }));
}

namespace {
// A window with a message path of its own, as the main window has.
struct OwnMessages : QDialog, Guard::TMessageWindow {
    std::vector<std::string> shown;
    void ShowGuardMessage(const std::string& text) override { shown.push_back(text); }
    void Slot(int v)
    {
        if (v == 5)
            throw std::runtime_error("five");
    }
};
}

TEST(Guard, MemberSlotsAnswersAndTheWindowsOwnMessagePath)
{
    OwnMessages window;
    QSpinBox spin(&window);
    // A member function as the slot, given the signal's argument.
    Guard::Connect(&spin, &QSpinBox::valueChanged, &window, &OwnMessages::Slot);
    spin.setValue(4);
    spin.setValue(5);
    // No reporter is set: the error goes through the window's own path, not a message box.
    EXPECT_EQ(window.shown, std::vector<std::string>{"five"});
    // A handler that answers (an event filter) gives its fallback when it throws.
    EXPECT_TRUE(Guard::Run(&spin, false, [] { return true; }));
    EXPECT_FALSE(Guard::Run(&spin, false, []() -> bool { throw std::runtime_error("filter"); }));
    EXPECT_EQ(window.shown.back(), "filter");
    Guard::Show(&spin, "said");
    EXPECT_EQ(window.shown.back(), "said");
    EXPECT_EQ(window.shown.size(), 3u);
}
