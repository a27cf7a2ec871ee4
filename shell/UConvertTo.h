// The batch-convert dialog "Batch Convert": an output folder, a format, and a run that converts
// every file of the list; failures are listed, never written.
#pragma once

#include "shell/BatchConvert.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TConvertForm : public QDialog {
    Q_OBJECT
public:
    // defaultFolder: the navigator's folder, used when "ConvertDir" is empty.
    TConvertForm(QWidget* parent, const std::string& defaultFolder);
    ~TConvertForm() override;

    TDictionary Dictionary;
    QLineEdit* Directory;
    QComboBox* Filter;
    QProgressBar* Progress;
    QPushButton *BOK, *BCancel, *Browse;
    QPlainTextEdit* Report;
    QTimer* Timer;
    // Threads that convert at once (the machine's cores by default).
    int Threads;

    // The save-dialog filter "Name|*.ext|..."; fills the format list.
    void SetFilterText(const std::string& filter);
    // Collects options for formats that have them; the default shows the save-options dialog in
    // collect-only mode. False when cancelled.
    TBatchConverter::AskOptionsFn AskOptions;
    std::function<void(const std::string&)> ShowMessage;
    // Asked once before a run whose targets already exist, with the first of them and their count.
    enum class TReplaceAnswer { Replace, Skip, Cancel };
    std::function<TReplaceAnswer(const std::string& firstExisting, int count)> AskReplace;
    static std::string ReplaceQuestion(const std::string& first, int count);

    // "Convert": checks the folder, asks about existing targets and for options, starts the run.
    // False when nothing started.
    bool Start();
    // One tick: shows the progress; at the end "Finish".
    void TimerTimer();
    bool Running() const { return worker_.joinable() && !finished_; }
    bool Finished() const { return finished_; }
    const TBatchConverter* Converter() const { return converter_.get(); }

protected:
    void showEvent(QShowEvent*) override;
    void done(int result) override;

private:
    std::string filter_;
    std::unique_ptr<TBatchConverter> converter_;
    std::thread worker_;
    std::atomic<int> progress_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> runDone_{false};
    bool finished_ = false;
    bool activated_ = false;
    void stopWorker();
    void finishClick();
};
