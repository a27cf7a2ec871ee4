#include "platform/classlib/JPEGErrors.h"

#include "platform/classlib/Warnings.h"

namespace {

void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings about damaged data are counted; nothing goes to stderr. Like libjpeg's own handler,
// only the first one of a decode is shown.
void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (err->pub.num_warnings == 0)
        (*cinfo->err->format_message)(cinfo, err->warning);
    if (err->pub.num_warnings++ == 0 && err->reportWarnings) {
        try {
            ShowWarning("Warning", err->warning);
        } catch (...) {
            // Nothing may unwind through libjpeg's frames.
        }
    }
}

void outputMessage(j_common_ptr) {}

}  // namespace

void InitJpegErrors(JpegErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = outputMessage;
    err.message[0] = 0;
    err.warning[0] = 0;
    err.reportWarnings = false;
}
