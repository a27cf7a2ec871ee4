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
