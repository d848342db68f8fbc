// tapewriter's command line: usage text, options and the saved name.
#include <cstdio>
#include <cstring>

#include "common/build_info.h"
#include "common/decimal.h"
#include "common/text.h"
#include "common/zx81.h"
#include "tapewriter/options.h"
#include "tapewriter/sample_sink.h"

namespace tapewriter {

using common::complain;
using common::upper_ascii;

void print_usage(const char* program) {
    printf(" %s  filename.p filename.raw [options] \n", program);
    printf(" tapewriter - ZX81 P file to tape signal %s %s \n\n", common::build_date(), common::build_time());
    fputs("     This will generate a raw datfile that can is accepted\n"
          "     by most wave-editors. The format is currently fixed \n"
          "     (mono, 8 bits, 22050 Hz)\n"
          " Options: \n"
          "   filename.p         // the input P-file (no checking if valid P-file)\n"
          "   filename.raw       // the output file with the raw data bytes\n"
          "   i=NN               // intro  silence (*1000 samples) [def=22]\n"
          "   o=NN               // outtro silence (*1000 samples) [def=22]\n"
          "   1=NN               // insert extra sample every Nth/100 '1' [def=76]\n"
          "   0=NN               // insert extra sample every Nth/100 '0' [def=76]\n"
          "   p=NN               // silence before '1' [def=29 samples]\n"
          "   q=NN               // silence before '0' [def=29 samples]\n"
          "   -fZXNAME           // use ZXNAME for saved name\n",
          stdout);
}

namespace {

// stores value in field for the layout option arg when the output takes one
// and valid says the value is allowed; complains otherwise.
void set_layout_option(int32_t& field, int32_t value, bool valid, const char* range,
                       const char* out_path, const char* arg, std::string& complaints) {
    // The raw case is tested first, so r=5 on a raw output gets this complaint and not the one
    // about the range.
    if (sink_format_for(out_path) == sink_raw) {
        complain(complaints, "rate and sample size are for audio outputs only (raw stays 22050 Hz 8-bit)", arg);
    } else if (!valid) {
        complain(complaints, range, arg);
    } else {
        // Only an accepted value reaches field. A refused one leaves it as it was, and a 0 there
        // makes write_programs keep the default layout.
        field = value;
    }
}

}  // namespace

// Options are applied in order, so a repeated one overwrites the earlier value. The default first
// of 3 makes argv[2] the output; run_compilation passes inputs + 2, which makes it argv[inputs +
// 1].
std::string parse_options(EncoderOptions& options, int argc, const char* const* argv, int first) {
    std::string complaints;
    // the output's name stands just before the options
    const char* out_path = first >= 2 && first - 1 < argc ? argv[first - 1] : "";
    for (int i = first; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] == '-') {
            if (upper_ascii(arg[1]) == 'F') {
                // The characters are not checked here but in encode_saved_name. A bare -f leaves
                // the name empty, and main then derives it from the P file's path.
                options.saved_name = arg + 2;
                if (options.saved_name.empty()) complain(complaints, "missing ZXNAME", arg);
            } else {
                complain(complaints, "unknown option", arg);
            }
            continue;
        }
        // The empty test comes first so that arg[1] is at worst the terminator, never past it.
        if (arg[0] == '\0' || arg[1] != '=') continue;  // neither form: ignored
        int32_t value = common::read_decimal(arg + 2);
        switch (upper_ascii(arg[0])) {
            // The rates are hundredths carried from bit to bit by correction_step: with 76 the sum
            // goes 0, 76, 152, so the second '0' bit is the first to gain a sample.
            case '0': options.extra_rate_zero = value; break;
            case '1': options.extra_rate_one = value; break;
            // Counted in blocks of 1000 samples: 22 gives 22000, about one second at 22050 Hz.
            // Zero or a negative count writes none.
            case 'I': options.intro_silence = value; break;
            case 'O': options.outro_silence = value; break;
            // Zero or a negative gap writes no silence. One above 4096 samples is not held in a
            // prepared block, so write_bit writes it piece by piece.
            case 'P': options.gap_before_one = value; break;
            case 'Q': options.gap_before_zero = value; break;
            case 'G': options.program_gap = value; break;
            case 'R':
                // Both bounds are allowed values. The message spells them out, so it must change
                // together with the constants.
                set_layout_option(options.audio_rate, value,
                                  value >= min_output_rate && value <= max_output_rate,
                                  "rate must be 8000..192000 Hz", out_path, arg, complaints);
                break;
            case 'B':
                set_layout_option(options.audio_bits, value, value == 8 || value == 16,
                                  "sample size must be 8 or 16 bits", out_path, arg, complaints);
                break;
            default: complain(complaints, "unknown option", arg); break;
        }
    }
    return complaints;
}

std::string derive_saved_name(EncoderOptions& options, const char* p_path) {
    const char* name = p_path;
    for (const char* p = p_path; *p; ++p) {
        // Each separator moves name on, so the last one wins: "tapes/game.v2.p" leaves
        // "game.v2.p", which the cut at the first dot turns into "game".
        if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
    }
    options.saved_name = name;
    size_t dot = options.saved_name.find('.');
    if (dot != std::string::npos) options.saved_name.erase(dot);
    return options.saved_name.empty() ? "*** empty filename (use -f option)\n" : "";
}

int name_code(char c) {
    // strchr also finds the terminator of the alphabet, so without this test '\0' would get a code
    // one past that of 'Z'.
    const char* hit = (c == '\0') ? nullptr : strchr(name_alphabet, upper_ascii(c));
    // For example 'a' becomes 'A' at position 10, which gives code 38.
    return hit ? zx81::code_first_digit + static_cast<int>(hit - name_alphabet) : -1;
}

bool encode_saved_name(const std::string& name, NameCodes& codes, std::string& complaint) {
    codes.clear();
    complaint.clear();
    // A name of exactly 79 characters still passes, and so does an empty one, which yields no
    // codes.
    if (name.size() > max_saved_name) {
        complaint = "*** ZXNAME longer than " + std::to_string(max_saved_name) + " characters (use -f option)\n";
        return false;
    }
    for (char c : name) {
        int code = name_code(c);
        if (code < 0) {
            complaint = std::string("*** invalid character [") + c + "] in ZXNAME (use -f option)\n";
            // Drops the codes of the characters before the bad one, so a caller never sees part of
            // a name.
            codes.clear();
            return false;
        }
        // The highest code is 28 + 35 = 63, so it fits a byte and leaves bit 7 free for the end
        // mark that write_program sets on the last code.
        codes.push_back(static_cast<unsigned char>(code));
    }
    return true;
}

}  // namespace tapewriter
