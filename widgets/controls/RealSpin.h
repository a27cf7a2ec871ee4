// A spin edit for decimal values with four decimal places.
#pragma once

#include <QLineEdit>

class QToolButton;

class TRealSpinEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TRealSpinEdit(QWidget* parent = nullptr);

    // The text as a decimal; MinValue when it does not convert.
    double Value() const;
    // Clamped to MinValue..MaxValue unless the two are equal; written as text.
    void SetValue(double v);
    double MinValue() const { return min_; }
    double MaxValue() const { return max_; }
    void SetMinValue(double v) { min_ = fixed(v); }
    void SetMaxValue(double v) { max_ = fixed(v); }
    double Increment() const { return increment_; }
    void SetIncrement(double v) { increment_ = fixed(v); }
    bool EditorEnabled() const { return editorEnabled_; }
    void SetEditorEnabled(bool e) { editorEnabled_ = e; }
    QToolButton* UpButton() const { return up_; }
    QToolButton* DownButton() const { return down_; }

    void StepUp();
    void StepDown();
    // Characters the edit takes; others are refused with a beep.
    bool IsValidChar(QChar c) const;
    static QString FormatValue(double v);
    // The least height that shows the text and both halves of the spin button.
    int MinHeight() const;

protected:
    void keyPressEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    static double fixed(double v);
    double min_ = 0, max_ = 0, increment_ = 1;
    bool editorEnabled_ = true;
    QToolButton* up_;
    QToolButton* down_;
};
