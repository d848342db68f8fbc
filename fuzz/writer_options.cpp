// Fuzz target: tapewriter's option reader and saved-name preparation on arbitrary argument vectors.
//
// Input: the arguments after argv[0], separated by NUL bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tapewriter/encoder.h"
#include "tapewriter/options.h"

using namespace tapewriter;

namespace {

// returns c upper-cased when it is 'a'..'z'.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = zxfuzz::split_arguments("tapewriter", data, size);
    // Fewer than three strings, counting the program name, ends the run, so argv[1] below is a
    // real argument and not the closing null.
    if (args.size() < 3) return 0;
    std::vector<const char*> argv;
    for (auto& a : args) argv.push_back(a.c_str());
    // The pointers borrow from args, which must stay unchanged from here on; the count passed on
    // leaves out this null.
    argv.push_back(nullptr);

    EncoderOptions opt;
    const std::string complaints = parse_options(opt, static_cast<int>(args.size()), argv.data());
    ZXFUZZ_CHECK(complaints.empty() || complaints.back() == '\n');
    if (opt.saved_name.empty()) (void)derive_saved_name(opt, argv[1]);
    const std::string text = opt.saved_name;
    ZXFUZZ_CHECK(text.find('\0') == std::string::npos);
    NameCodes codes;
    std::string complaint;
    const bool ok = encode_saved_name(opt.saved_name, codes, complaint);
    // A refusal must come with a complaint and a success with none.
    ZXFUZZ_CHECK(ok == complaint.empty());
    if (!ok) return 0;
    // Equal lengths keep codes[i] in range in the loop below.
    ZXFUZZ_CHECK(text.size() <= max_saved_name && codes.size() == text.size());
    const std::string alphabet = name_alphabet;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t k = alphabet.find(upper(text[i]));
        ZXFUZZ_CHECK(k != std::string::npos);
        // A code is 28 plus the position in the alphabet, either case alike: position 10 must give
        // 38.
        ZXFUZZ_CHECK(codes[i] == 28 + k);
    }
    return 0;
}
