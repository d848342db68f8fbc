// Fuzz target: the listing and the damage check on arbitrary P-file bytes; every listed line reads back to its bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tapereader/damage.h"
#include "tapereader/listing.h"

using namespace tapereader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> p(data, data + size);
    const std::string listing = list_program(p);
    ZXFUZZ_CHECK(!listing.empty() && listing.back() == '\n');
    (void)not_a_program(p);

    // the damage check reads nothing outside the file and names a sign in one line
    BitCounts counts;
    counts.bits = static_cast<int64_t>(8 * size) + (size > 0 ? data[0] % 8 : 0);
    const std::string signs = damage_signs(p, size > 0 && data[0] & 1 ? "___" : "prog", counts);
    ZXFUZZ_CHECK(signs.find('\n') == std::string::npos);

    // the input read as the body of one line: its text stays on one line and
    // its markup maps back to exactly the bytes the line shows
    const std::string text = list_line_text(data, size);
    ZXFUZZ_CHECK(text.find('\n') == std::string::npos);
    std::vector<unsigned char> back;
    ZXFUZZ_CHECK(markup_to_bytes(text, back));
    ZXFUZZ_CHECK(back == shown_line_bytes(data, size));
    return 0;
}
