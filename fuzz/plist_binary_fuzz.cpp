// The binary property-list reader ("bplist00", object table, trailer) over
// any bytes. Besides bounds, the run's time and memory limits watch that
// nesting and shared objects cost neither stack nor copies. The seeds start
// with the marker; the dictionary offers object markers.
#include "fuzz_check.h"
#include "plist_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)norv::plist::read_binary(norv::fuzz::as_text(data, size));
    return 0;
}
