// The XML property-list reader over any bytes.
#include "fuzz_check.h"
#include "plist_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)norv::plist::read_xml(norv::fuzz::as_text(data, size));
    return 0;
}
