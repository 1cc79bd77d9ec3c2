// The one font of the PDF export, carried inside the program: Hanken
// Grotesk Regular (weight 400), TrueType, under the SIL Open Font License
// 1.1, embedded unchanged.
#pragma once

#include <string_view>

namespace norv {

// The font file's bytes; they live as long as the program.
std::string_view pdf_font();

}  // namespace norv
