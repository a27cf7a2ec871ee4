// Sends a message with attachments through the desktop's mail program. xdg-email stands in for
// Simple MAPI: it is started with an argument list (never a shell line), and its exit status is
// mapped onto the MAPI result codes that the error events are keyed by.
#pragma once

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

    // True on success. Otherwise the code's event, or the error box with ErrorMessage + " (code).".
    bool SendMail();
    // The code of the last SendMail: 0 success, -1 no mail program, else a MAPI code.
    int LastResult() const { return lastResult_; }
    // The argument list SendMail hands to the program; empty with code set when the message cannot
    // be expressed safely (an address that would read as an option).
    std::vector<std::string> Arguments(int& code) const;
    // "Error sending mail (2)." and the like.
    std::string ErrorText(int code) const;

private:
    int lastResult_ = 0;
};
