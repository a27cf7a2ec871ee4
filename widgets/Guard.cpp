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
    // A handler that fails again while its error is shown (a paint under the message box) adds
    // no second box: the user is reading about it already.
    static bool showing = false;
    if (showing)
        return;
    try {
        if (Reporter()) {
            Reporter()(owner, text);
            return;
        }
        QWidget* window = owner ? owner->window() : QApplication::activeWindow();
        showing = true;
        if (auto* own = dynamic_cast<TMessageWindow*>(window))
            own->ShowGuardMessage(text);
        else
            ShowTextMessage(window, QApplication::applicationDisplayName(), text, QMessageBox::Critical);
    } catch (...) {
        // Nothing is left to show the error with; the window stays as it is.
    }
    showing = false;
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

void Show(QWidget* owner, const std::string& text) noexcept { Report(owner, text); }

TReporter SetReporter(TReporter reporter)
{
    std::swap(Reporter(), reporter);
    return reporter;
}

}
