#include "norv-export/pdf_font.h"

// The file goes into read-only data as it is; the symbols mark its ends.
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    "norv_pdf_font_begin:\n"
    ".incbin \"" NORV_PDF_FONT_FILE
    "\"\n"
    "norv_pdf_font_end:\n"
    ".previous\n");

extern "C" const char norv_pdf_font_begin[];
extern "C" const char norv_pdf_font_end[];

namespace norv {

std::string_view pdf_font() {
    return {norv_pdf_font_begin, static_cast<std::size_t>(norv_pdf_font_end - norv_pdf_font_begin)};
}

}  // namespace norv
