// Sends a message with attachments through the desktop's mail program. xdg-email stands in for
// Simple MAPI: it is started with an argument list (never a shell line), and its exit status is
// mapped onto the MAPI result codes that the error events are keyed by. The program is started
// detached and never waited for: xdg-email runs a mail program that is not running yet in the
// foreground, for as long as its compose window stays open. Only a failure to start is known at
// once; an error exit within ImmediateExitMs arrives later, on the event loop, through the same
// events.
#pragma once

#include <QObject>

#include <functional>
#include <string>
#include <vector>

class TAFQuickMail {
public:
    // MAPI result codes that have an event of their own.
    enum : int {
        MAPI_USER_ABORT = 1,
        MAPI_E_FAILURE = 2,
        MAPI_E_TOO_MANY_FILES = 9,
        MAPI_E_TOO_MANY_RECIPIENTS = 10,
        MAPI_E_ATTACHMENT_NOT_FOUND = 11,
        MAPI_E_ATTACHMENT_OPEN_FAILURE = 12,
        MAPI_E_UNKNOWN_RECIPIENT = 14,
        MAPI_E_TEXT_TOO_LARGE = 18,
    };

    std::string FromEmail;
    std::vector<std::string> ToEmail, ToCCEmail, ToBCCEmail;
    std::string Subject;
    std::vector<std::string> TextToSend;
    std::vector<std::string> FileNames;
    bool ShowDialog = false;
    std::string ErrorMessage;

    std::function<void()> OnUserAbort, OnTooManyFiles, OnTooManyRecips, OnAttachmentNotFound,
        OnAttachmentOpenFailure, OnTextTooLarge;
    // Shows the error box; the shell fills it with a message box.
    std::function<void(const std::string& text)> OnErrorBox;

    // The program started for sending ("xdg-email", found on PATH).
    std::string Program = "xdg-email";

    // How long after its start an exit of the mail program still counts as its answer.
    int ImmediateExitMs = 3000;
    // Hears the final code of a send once it is known (0: started and no error exit in time).
    std::function<void(int code)> OnResult;
    // The object whose callbacks these are (the window that sends): an answer that comes after it
    // is gone reaches none of them.
    QObject* Context = nullptr;

    // True when the program started. Otherwise the code's event, or the error box with
    // ErrorMessage + " (code).". An immediate error exit is reported the same way, later.
    bool SendMail();
    // The code of the last SendMail as far as known on return: 0 started, -1 no mail program or
    // no start, else a MAPI code.
    int LastResult() const { return lastResult_; }
    // The argument list SendMail hands to the program; empty with code set when the message cannot
    // be expressed safely (an address that would read as an option).
    std::vector<std::string> Arguments(int& code) const;
    // "Error sending mail (2)." and the like.
    std::string ErrorText(int code) const;

private:
    int lastResult_ = 0;
    // The code's event, else the error box.
    void report(int code);
};
