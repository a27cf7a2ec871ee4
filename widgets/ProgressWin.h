// A small borderless stay-on-top progress window built in code, shown while the main thread works.
#pragma once

class QProgressBar;
class QWidget;

class TProgressWin {
public:
    TProgressWin();
    ~TProgressWin();
    TProgressWin(const TProgressWin&) = delete;
    TProgressWin& operator=(const TProgressWin&) = delete;

    // Shows the window and paints it at once.
    void Show();
    void SetMax(int max);
    void SetPosition(int position);

    QWidget* Form() const { return form_; }
    QProgressBar* Bar() const { return bar_; }

private:
    QWidget* form_;
    QWidget* panel_;
    QProgressBar* bar_;
};
