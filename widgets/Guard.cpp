#include "widgets/Guard.h"

#include "widgets/MessageText.h"

#include <QApplication>

#include <exception>

namespace Guard {
namespace {
TReporter& Reporter()
{
    static TReporter reporter;
    return reporter;
}

void Report(QWidget* owner, const std::string& text) noexcept
{
    try {
        if (Reporter()) {
            Reporter()(owner, text);
            return;
        }
        QWidget* window = owner ? owner->window() : QApplication::activeWindow();
        ShowTextMessage(window, QApplication::applicationDisplayName(), text, QMessageBox::Critical);
    } catch (...) {
        // Nothing is left to show the error with; the window stays as it is.
    }
}
}

bool Run(QWidget* owner, const std::function<void()>& handler) noexcept
{
    try {
        handler();
        return true;
    } catch (const std::exception& e) {
        Report(owner, e.what());
    } catch (...) {
        Report(owner, "An unexpected error occurred.");
    }
    return false;
}

TReporter SetReporter(TReporter reporter)
{
    std::swap(Reporter(), reporter);
    return reporter;
}

}
