#include "platform/mail/AFQuickMail.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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

// The watcher's reports on its pipe.
constexpr char kStarted = 'S', kNoStart = 'F', kExited = 'E', kStillRunning = 'R', kKilled = 'K';

// Starts exe in a session of its own through a watcher process, which reports kStarted or
// kNoStart, then kExited and the exit status when the program ends within windowMs, kKilled when a
// signal ends it, else kStillRunning, and exits. The program is then an orphan that init reaps, so
// nothing ever waits for it. Between fork and exec only async-signal-safe calls are made.
pid_t StartWatched(const std::string& exe, const std::vector<std::string>& args, int windowMs, int& readFd)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t watcher = fork();
    if (watcher == 0) {
        auto say = [&](char what, unsigned char value = 0) {
            const char bytes[2] = {what, char(value)};
            [[maybe_unused]] ssize_t w = write(report[1], bytes, 2);
        };
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGCHLD, &dfl, nullptr);
        setsid();
        int execFailed[2];
        if (pipe2(execFailed, O_CLOEXEC) != 0) {
            say(kNoStart);
            _exit(0);
        }
        const pid_t program = fork();
        if (program == 0) {
            if (devNull >= 0)
                dup2(devNull, 0);
            execv(argv[0], argv.data());
            const int e = errno;
            [[maybe_unused]] ssize_t w = write(execFailed[1], &e, sizeof e);
            _exit(127);
        }
        close(execFailed[1]);
        int e = 0;
        ssize_t n;
        do
            n = read(execFailed[0], &e, sizeof e);
        while (n < 0 && errno == EINTR);
        if (program < 0 || n > 0) {
            say(kNoStart);
            _exit(0);
        }
        say(kStarted);
        const timespec step{0, 10 * 1000 * 1000};
        for (int waited = 0; waited < windowMs; waited += 10) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG) == program) {
                if (WIFEXITED(status))
                    say(kExited, (unsigned char)WEXITSTATUS(status));
                else
                    say(kKilled);
                _exit(0);
            }
            nanosleep(&step, nullptr);
        }
        say(kStillRunning);
        _exit(0);
    }
    if (devNull >= 0)
        close(devNull);
    close(report[1]);
    if (watcher < 0) {
        close(report[0]);
        return -1;
    }
    readFd = report[0];
    return watcher;
}

// Reads a whole two-byte report; false at the end of the pipe.
bool ReadReport(int fd, char& what, unsigned char& value)
{
    char bytes[2];
    size_t got = 0;
    while (got < 2) {
        const ssize_t n = read(fd, bytes + got, 2 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    what = bytes[0];
    value = (unsigned char)bytes[1];
    return true;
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
    int fd = -1;
    pid_t watcher = -1;
    if (code == 0) {
        const QString exe = QStandardPaths::findExecutable(QString::fromStdString(Program));
        watcher = exe.isEmpty() ? -1 : StartWatched(exe.toStdString(), args, ImmediateExitMs, fd);
        char what = 0;
        unsigned char value = 0;
        // The first report comes as soon as the program's exec succeeded or failed.
        if (watcher < 0 || !ReadReport(fd, what, value) || what != kStarted)
            code = -1;
    }
    lastResult_ = code;
    if (code != 0) {
        if (watcher > 0) {
            close(fd);
            waitpid(watcher, nullptr, 0);
        }
        report(code);
        if (OnResult)
            OnResult(code);
        return false;
    }
    // The rest of the watcher's answer comes on the event loop; this object may be gone by then.
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    TAFQuickMail copy = *this;
    const bool owned = Context != nullptr;
    QPointer<QObject> context(Context);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [notifier, fd, watcher, copy, owned, context]() mutable {
        char what = 0;
        unsigned char value = 0;
        int result = 0;
        if (ReadReport(fd, what, value) && what == kExited)
            result = MapExitCode(value);
        else if (what == kKilled)
            result = MAPI_E_FAILURE;
        notifier->setEnabled(false);
        notifier->deleteLater();
        close(fd);
        waitpid(watcher, nullptr, 0);
        copy.lastResult_ = result;
        if (owned && !context)
            return;
        try {
            if (result != 0)
                copy.report(result);
            if (copy.OnResult)
                copy.OnResult(result);
        } catch (...) {
            // The shell's handlers show their own errors; nothing may leave an event handler.
        }
    });
    return true;
}

void TAFQuickMail::report(int code)
{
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
}
