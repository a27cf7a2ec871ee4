#include "platform/mail/AFQuickMail.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// xdg-email's exit status as a MAPI result code.
int MapExitCode(int status)
{
    switch (status) {
    case 0: return 0;
    case 2: return TAFQuickMail::MAPI_E_ATTACHMENT_NOT_FOUND; // a file does not exist
    case 3: return -1;                                        // no mail program
    case 5: return TAFQuickMail::MAPI_E_ATTACHMENT_OPEN_FAILURE; // no permission to read a file
    default: return TAFQuickMail::MAPI_E_FAILURE;
    }
}

} // namespace

std::vector<std::string> TAFQuickMail::Arguments(int& code) const
{
    code = 0;
    std::vector<std::string> args{"--utf8"};
    // An address must never be taken for an option of the mail program.
    for (const auto* list : {&ToEmail, &ToCCEmail, &ToBCCEmail})
        for (const std::string& a : *list)
            if (a.empty() || a[0] == '-') {
                code = MAPI_E_UNKNOWN_RECIPIENT;
                return {};
            }
    for (const std::string& a : ToCCEmail) {
        args.push_back("--cc");
        args.push_back(a);
    }
    for (const std::string& a : ToBCCEmail) {
        args.push_back("--bcc");
        args.push_back(a);
    }
    if (!Subject.empty()) {
        args.push_back("--subject");
        args.push_back(Subject);
    }
    std::string body;
    for (size_t i = 0; i < TextToSend.size(); ++i)
        body += (i ? "\r\n" : "") + TextToSend[i];
    if (!body.empty()) {
        args.push_back("--body");
        args.push_back(body);
    }
    for (const std::string& f : FileNames) {
        args.push_back("--attach");
        args.push_back(f);
    }
    for (const std::string& a : ToEmail)
        args.push_back(a);
    return args;
}

std::string TAFQuickMail::ErrorText(int code) const
{
    return (ErrorMessage.empty() ? std::string("Error sending mail") : ErrorMessage) + " (" + std::to_string(code) +
           ").";
}

bool TAFQuickMail::SendMail()
{
    // The mail program's account keys do not exist here, so FromEmail does not switch accounts;
    // xdg-email always opens its compose window, which is what ShowDialog asks for.
    int code = 0;
    const std::vector<std::string> args = Arguments(code);
    if (code == 0) {
        const QString exe = QStandardPaths::findExecutable(qs(Program));
        if (exe.isEmpty()) {
            code = -1;
        } else {
            QStringList list;
            for (const std::string& a : args)
                list << qs(a);
            QProcess p;
            p.setProgram(exe);
            p.setArguments(list);
            p.setStandardInputFile(QProcess::nullDevice());
            p.start();
            if (!p.waitForStarted(10000))
                code = -1;
            else if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
                code = MAPI_E_FAILURE;
            else
                code = MapExitCode(p.exitCode());
        }
    }
    lastResult_ = code;
    if (code == 0)
        return true;
    const std::function<void()>* event = nullptr;
    switch (code) {
    case MAPI_USER_ABORT: event = &OnUserAbort; break;
    case MAPI_E_TOO_MANY_FILES: event = &OnTooManyFiles; break;
    case MAPI_E_TOO_MANY_RECIPIENTS: event = &OnTooManyRecips; break;
    case MAPI_E_ATTACHMENT_NOT_FOUND: event = &OnAttachmentNotFound; break;
    case MAPI_E_ATTACHMENT_OPEN_FAILURE: event = &OnAttachmentOpenFailure; break;
    case MAPI_E_TEXT_TOO_LARGE: event = &OnTextTooLarge; break;
    default: break;
    }
    if (event && *event)
        (*event)();
    else if (OnErrorBox)
        OnErrorBox(ErrorText(code));
    return false;
}
