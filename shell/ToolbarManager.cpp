/*
 * Keeps an ordered list of button pointers and pushes the current parent and visibility onto the
 * widgets. Buttons enter through Add, which places them at once, and a later change of parent or
 * visibility places the whole list again. Changing the order moves nothing on screen: Arrange must
 * run afterwards to turn list positions into x coordinates.
 */
#include "shell/ToolbarManager.h"

#include "platform/classlib/SysUtils.h"
#include "widgets/controls/UBitmapButton.h"

#include <QString>

#include <algorithm>

namespace {
std::string nameOf(const QWidget* w) { return w->objectName().toStdString(); }
}

std::vector<std::string> TToolbarManager::Names() const
{
    std::vector<std::string> names;
    for (const QWidget* b : buttons_)
        names.push_back(nameOf(b));
    return names;
}

void TToolbarManager::place(QWidget* button) const
{
    // Reparenting comes before setVisible because Qt hides a widget when its parent changes. A
    // null parent_ leaves the old parent in place.
    if (parent_ && button->parentWidget() != parent_)
        button->setParent(parent_);
    button->setVisible(parent_ && visible_);
}

int TToolbarManager::Add(QWidget* button)
{
    buttons_.push_back(button);
    place(button);
    return int(buttons_.size()) - 1;
}

void TToolbarManager::AddFormButtons(const std::vector<TBitmapButton*>& formButtons)
{
    for (TBitmapButton* b : formButtons)
        Add(b);
}

int TToolbarManager::IndexOfName(const std::string& name) const
{
    const QString wanted = QString::fromStdString(name);
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (buttons_[i]->objectName().compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

int TToolbarManager::ButtonIndex(const std::string& name) const
{
    const int i = IndexOfName(name);
    if (i < 0)
        throw Exception("Button \"" + name + "\" not exists");
    return i;
}

void TToolbarManager::MoveButton(const std::string& name, int index)
{
    const int from = ButtonIndex(name);
    QWidget* b = buttons_[size_t(from)];
    buttons_.erase(buttons_.begin() + from);
    // The index counts positions after the removal: with four buttons, moving the first to 9
    // clamps to 3 and puts it last.
    index = std::clamp(index, 0, int(buttons_.size()));
    buttons_.insert(buttons_.begin() + index, b);
}

void TToolbarManager::Select(const std::string& name)
{
    // Called for its exception, so an unknown name leaves SelectedName unchanged.
    ButtonIndex(name);
    SelectedName = name;
}

void TToolbarManager::MoveSelectedTo(TToolbarManager& other)
{
    // Throws before either list is touched when nothing valid is selected.
    const int i = ButtonIndex(SelectedName);
    QWidget* b = buttons_[size_t(i)];
    buttons_.erase(buttons_.begin() + i);
    other.Add(b);
    SelectedName.clear();
}

void TToolbarManager::Arrange()
{
    for (size_t i = 0; i < buttons_.size(); ++i)
        buttons_[i]->move(StartOffset + int(i) * Step, buttons_[i]->y());
}

void TToolbarManager::SetParentControl(QWidget* control)
{
    parent_ = control;
    for (QWidget* b : buttons_)
        place(b);
}

void TToolbarManager::SetButtonsVisible(bool visible)
{
    visible_ = visible;
    for (QWidget* b : buttons_)
        place(b);
}
