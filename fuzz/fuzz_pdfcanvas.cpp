// Random sequences of the page operations that drawing conversion drives (paths, state, text,
// fonts, images, links, pages), written out as a whole document. Refused operations raise
// TPDFException and the sequence goes on; anything else is a finding.
#include "publishing/PDF.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Turns the input into a script of PDF calls. The first bytes set up the document and one image;
// after that each step takes an operation byte and draws its operands from the same Reader, until
// the input is used up or 399 steps have run. A refused operation is dropped, and the next one
// works on whatever state the page is then in. At the end the document is written to a temporary
// file, which is removed again.
class Reader {
public:
    // The bytes are not copied, so they must outlive the Reader.
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool More() const { return p_ < end_; }
    // Gives 0 past the end, so an operation cut short by the end of the input still gets all its
    // operands.
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    // Mostly page-sized numbers, sometimes extreme ones.
    double Number()
    {
        // A number costs three bytes: one for the kind and two for a signed 16-bit value. Thirteen
        // of the sixteen kinds take the default, which keeps the value between -1199 and 1199:
        // 2500 becomes 100.
        uint8_t kind = Byte();
        int16_t v = int16_t(Byte() | Byte() << 8);
        switch (kind % 16) {
        case 0: return v * 1e6;
        case 1: return v / 7.0;
        // Both 2 and 18 leave 2 modulo 16; bit 4 then decides, so 2 gives NaN and 18 infinity.
        case 2: return kind & 16 ? INFINITY : NAN;
        default: return v % 1200;
        }
    }
    std::string Text()
    {
        // At most 23 characters of any byte value, zero included; the text is shorter when the
        // input ends first.
        size_t n = Byte() % 24;
        std::string s;
        for (size_t i = 0; i < n && More(); ++i)
            s += char(Byte());
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Eight names, because the font operation picks one with f & 7; a change in their number or order
// must be matched there.
const char* const kFaces[] = {"Arial", "Times New Roman", "Courier New", "Symbol", "ZapfDingbats",
                              "Helvetica", "DejaVu Sans", "No Such Face"};
// Ten entries, matching the % 10 where one is picked.
const int kCharsets[] = {0, 1, 2, 128, 129, 134, 136, 161, 204, 238};
// PDF dash operands: an array of on and off lengths, then the phase. An empty array means a solid
// line. The count must match the % 4 in operation 15.
const char* const kDashes[] = {"[] 0", "[8 8] 0", "[2 2] 0", "[8 2 2 2] 0"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps fuzz processes running side by side from writing to the same file.
    static const std::string file =
        (std::filesystem::temp_directory_path() / ("fuzz_pdfcanvas_" + std::to_string(::getpid()) + ".pdf")).string();
    Reader in(data, size);
    TPDFDocument pdf;
    pdf.SetFileName(file);
    // The remainder is taken first, then multiplied, so the result is 36, 72, 108 or 144.
    pdf.Resolution = 36 + in.Byte() % 4 * 36;
    pdf.Compression = in.Byte() & 1 ? ctFlate : ctNone;
    if (in.Byte() & 1) {
        pdf.SetProtectionEnabled(true);
        pdf.SetUserPassword(in.Text());
    }
    pdf.BeginDoc();
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf1bit);
    // Sides run from 1 to 40, so the bitmap is never empty.
    bitmap.SetSize(1 + in.Byte() % 40, 1 + in.Byte() % 40);
    // Each row takes one input byte and repeats it over its full length.
    for (int y = 0; y < bitmap.Height(); ++y)
        std::memset(bitmap.ScanLine(y), in.Byte(), size_t(bitmap.BytesPerLine()));
    // This is the only image added, while operation 30 asks for indexes -1, 0 and 1.
    pdf.AddImage(bitmap, 2 + in.Byte() % 3);
    int pages = 0, steps = 0;
    while (in.More() && ++steps < 400) {
        // Fetched anew for each step, because operation 31 may have started another page.
        TPDFPage& p = *pdf.CurrentPage();
        uint8_t op = in.Byte();
        try {
            // Cases 0 to 38 are listed, so only a remainder of 39 reaches the default.
            switch (op % 40) {
            case 0: p.GSave(); break;
            case 1: p.GRestore(); break;
            case 2: p.MoveTo(in.Number(), in.Number()); break;
            case 3: p.LineTo(in.Number(), in.Number()); break;
            case 4: p.CurveTo(in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 5: p.Rectangle(in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 6: p.ClosePath(); break;
            case 7: p.NewPath(); break;
            case 8: p.Fill(); break;
            case 9: p.EoFill(); break;
            case 10: p.Stroke(); break;
            case 11: p.FillAndStroke(); break;
            case 12: p.EoFillAndStroke(); break;
            case 13: p.Clip(); break;
            case 14: p.SetLineWidth(in.Number()); break;
            case 15: p.SetDash(kDashes[in.Byte() % 4]); break;
            case 16: p.SetRGBFillColor(in.Byte() / 255.0, in.Byte() / 255.0, in.Byte() / 255.0); break;
            case 17: p.SetRGBStrokeColor(in.Byte() / 255.0, in.Byte() / 255.0, in.Byte() / 255.0); break;
            case 18: p.Ellipse(in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 19: p.RoundRect(in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 20: p.Arc(in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 21: p.ArcByAngles(in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 22: p.Pie(in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 23: p.BeginText(); break;
            case 24: p.EndText(); break;
            case 25: {
                // The installed TrueType face is measured through FreeType: kept rare.
                uint8_t f = in.Byte();
                // Entry 6 is the TrueType face. It is kept only when bits 4 and 5 of f are both
                // clear, and Arial stands in otherwise: 0x06 keeps it, 0x16 gives Arial.
                const char* face = kFaces[(f & 7) == 6 && (f & 0x30) ? 0 : f & 7];
                p.SetActiveFont(face, in.Byte() & 15, in.Number(), kCharsets[in.Byte() % 10]);
                break;
            }
            case 26: p.SetCharacterSpacing(in.Number()); break;
            case 27: p.TextOut(in.Number(), in.Number(), in.Number(), in.Text()); break;
            case 28: p.TextShow(in.Text()); break;
            case 29: p.TextWidth(in.Text()); break;
            case 30: p.ShowImage(int(in.Byte() % 3) - 1, in.Number(), in.Number(), in.Number(), in.Number(), in.Number()); break;
            case 31:
                // At most eight pages are added; later requests do nothing, which bounds the size
                // of the document.
                if (pages++ < 8)
                    pdf.NewPage();
                break;
            case 32: p.SetWidth(in.Number()); break;
            case 33: p.SetHeight(in.Number()); break;
            case 34: pdf.AutoCreateURL = in.Byte() & 1; break;
            case 35:
                // Runs from -1 to 254, so a negative duration is tried too.
                p.Duration = int(in.Byte()) - 1;
                p.Transition = in.Byte() % 8;
                break;
            case 36: {
                TPDFActionAnnotation& a = TPDFActionAnnotation::Create(&p);
                a.SetBox(in.Number(), in.Number(), in.Number(), in.Number());
                auto action = std::make_unique<TPDFURLAction>();
                // Filled in before the move below, which gives the action away. The fixed start
                // keeps the text in the form of a web address.
                action->SetURL("http://x/" + in.Text());
                a.SetAction(std::move(action));
                break;
            }
            case 37: {
                auto script = std::make_unique<TPDFJavaScriptAction>();
                script->SetJavaScript(in.Text());
                pdf.AddJavaScript(std::move(script));
                break;
            }
            case 38: p.NoDash(); break;
            default: p.ShowImage(0, in.Number(), in.Number(), in.Number(), in.Number()); break;
            }
        } catch (const TPDFException&) {
        }
    }
    // Outside the try block, so even a TPDFException raised while the document is finished counts
    // as a finding.
    pdf.EndDoc();
    std::error_code ec;
    // The error_code form does not throw when the file cannot be removed, so a missing file does
    // not fail the run.
    std::filesystem::remove(file, ec);
    return 0;
}
