// Fuzz target: tapereader's option reader and naming step on arbitrary argument vectors.
//
// Input: the arguments after argv[0], separated by NUL bytes.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tapereader/assembly.h"
#include "tapereader/decoder.h"
#include "tapereader/naming.h"
#include "tapereader/options.h"

using namespace tapereader;

namespace {

// returns true when flag holds 0 or 1.
bool is_flag(int32_t flag) { return flag == 0 || flag == 1; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zxfuzz::quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args = zxfuzz::split_arguments("tapereader", data, size);
    std::vector<char*> argv;
    // These pointers reach into the strings of args, so args must not grow or change while argv is
    // in use. An empty argument still gives a valid pointer, to its terminating NUL.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());
    // With only the program name there is no args[1] to use as the input name further down.
    if (argc < 2) {
        print_usage(argv[0]);
        return 0;
    }

    DecoderOptions opt;
    const std::string complaints = parse_options(argc, argv.data(), opt);
    ZXFUZZ_CHECK(complaints.empty() || complaints.back() == '\n');
    ZXFUZZ_CHECK(is_flag(opt.unknown_as_zero) && is_flag(opt.unknown_as_one));
    ZXFUZZ_CHECK(is_flag(opt.use_saved_name) && is_flag(opt.use_given_name));
    ZXFUZZ_CHECK(is_flag(opt.restart) && is_flag(opt.listing) && is_flag(opt.clean_up));
    ZXFUZZ_CHECK(is_flag(opt.more_info) && is_flag(opt.overwrite_p));
    ZXFUZZ_CHECK(is_flag(opt.overwrite_bit) && is_flag(opt.condition));
    ZXFUZZ_CHECK(opt.k != 0);  // the classifier divides by it
    // A P name without its flag fails here, but the flag with an empty name passes.
    ZXFUZZ_CHECK(opt.use_given_name || opt.given_p_name.empty());

    const std::string input = args[1];
    const DecoderNames n = name_input(input);
    const std::string& base = n.base_name;
    ZXFUZZ_CHECK(input.compare(0, base.size(), base) == 0);
    // The limit is a dot and three characters: cutting "rec.raw" to "rec" drops exactly 4.
    ZXFUZZ_CHECK(input.size() - base.size() <= 4);
    // A cut must fall on a dot with something before it, so ".raw" has to stay whole, and a name
    // left whole must start from the raw stage.
    if (base.size() != input.size()) ZXFUZZ_CHECK(!base.empty() && input[base.size()] == '.');
    else ZXFUZZ_CHECK(n.start == from_raw);
    ZXFUZZ_CHECK(n.war_path == base + ".war" && n.bit_path == base + ".bit");
    ZXFUZZ_CHECK(base.compare(0, n.pathbuf.size(), n.pathbuf) == 0);
    // Only a backslash or colon may end the folder part, so for "c:\tapes\rec.raw" the prefix
    // "c:\tapes\" passes.
    ZXFUZZ_CHECK(n.pathbuf.empty() || n.pathbuf.back() == '\\' || n.pathbuf.back() == ':');
    ZXFUZZ_CHECK(n.ZxName.empty());

    // "prog" stands in for a name read from tape. With neither name flag set, the expected path is
    // empty, because given_p_name was checked empty above.
    const std::string p = p_path_for(opt, n.pathbuf, "prog");
    ZXFUZZ_CHECK(p == (opt.use_saved_name ? n.pathbuf + "prog.p" : opt.given_p_name));
    return 0;
}
