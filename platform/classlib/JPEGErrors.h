// libjpeg's error manager for C++ callers. libjpeg reports fatal errors through error_exit, which
// must not return: it jumps back to the C++ frame that armed `jump` (setjmp), and that frame
// raises the exception, so a C++ exception never unwinds through libjpeg's C frames. Warnings
// are counted in num_warnings; nothing is printed. With reportWarnings set, the first warning of a
// decode also goes to the warning sink (caption "Warning").
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];  // the fatal error's text, once error_exit has run
    char warning[JMSG_LENGTH_MAX];  // the first warning's text ("" when none came)
    bool reportWarnings = false;
};

// Fills err.pub with libjpeg's defaults and the silent, jumping handlers above.
void InitJpegErrors(JpegErrorManager& err);
