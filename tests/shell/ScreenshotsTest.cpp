// Pictures of the dialogs for a person to look at: run with --gtest_also_run_disabled_tests and
// QN_SCREENSHOT_DIR set, preferably under Xvfb with the xcb platform.
#include "shell/UManageToolbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

#include <cstdlib>
#include <string>

namespace {

void Shoot(QWidget& w, const char* name)
{
    const char* dir = getenv("QN_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    w.show();
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
}

} // namespace

TEST(Screenshots, DISABLED_ToolbarEditor)
{
    TManageToolbar dialog;
    dialog.DropOnButton("BMail", "BSave");
    Shoot(dialog, "toolbar-editor");
}
