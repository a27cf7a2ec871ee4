// An ordered row of toolbar buttons placed on a parent control. The list does not own its
// buttons: the form does.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

class TBitmapButton;

class TToolbarManager {
public:
    // parent may be null: the buttons then stay where they are, hidden, until they are placed.
    explicit TToolbarManager(QWidget* parent = nullptr) : parent_(parent) {}

    std::string SelectedName;
    int StartOffset = 0;
    int Step = 48;

    int Count() const { return int(buttons_.size()); }
    QWidget* Button(int index) const { return buttons_.at(size_t(index)); }
    const std::vector<QWidget*>& Buttons() const { return buttons_; }
    std::vector<std::string> Names() const;

    int Add(QWidget* button);
    // The form's bitmap buttons in component order.
    void AddFormButtons(const std::vector<TBitmapButton*>& formButtons);
    // -1 when none (names compare without regard to case).
    int IndexOfName(const std::string& name) const;
    // Raises Exception "Button "name" not exists" when none.
    int ButtonIndex(const std::string& name) const;
    void MoveButton(const std::string& name, int index);
    void Select(const std::string& name);
    void MoveSelectedTo(TToolbarManager& other);
    void Arrange();
    void Clear() { buttons_.clear(); SelectedName.clear(); }
    QWidget* ParentControl() const { return parent_; }
    void SetParentControl(QWidget* control);
    bool ButtonsVisible() const { return visible_; }
    void SetButtonsVisible(bool visible);

private:
    void place(QWidget* button) const;
    QWidget* parent_;
    bool visible_ = true;
    std::vector<QWidget*> buttons_;
};
