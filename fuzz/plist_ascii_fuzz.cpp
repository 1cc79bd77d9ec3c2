// The ASCII (OpenStep) property-list reader over any bytes: quoting,
// escapes, comments, data and nesting.
#include "fuzz_check.h"
#include "plist_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)norv::plist::read_ascii(norv::fuzz::as_text(data, size));
    return 0;
}
