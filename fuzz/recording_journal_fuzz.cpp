// The recording record over any bytes: the reader refuses or reads, and a
// record it reads is written as a text that reads back as the same record
// and is written again byte for byte.
#include "fuzz_check.h"
#include "journal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = norv::fuzz::as_text(data, size);
    const auto entry = norv::journal_entry_parse(text);
    if (!entry) return 0;
    const std::string written = norv::journal_entry_encode(*entry);
    const auto again = norv::journal_entry_parse(written);
    FUZZ_CHECK(again, std::string(text) + " -> " + written);
    FUZZ_CHECK(*again == *entry, std::string(text) + " -> " + written);
    FUZZ_CHECK(norv::journal_entry_encode(*again) == written, std::string(text) + " -> " + written);
    return 0;
}
