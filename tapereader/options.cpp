/*
 * Turns command-line arguments into DecoderOptions fields, gathering complaints as text instead of
 * stopping. parse_options sorts each argument by its first two characters and hands it to one of
 * three helpers, which write straight into the shared options. A helper's false return means only
 * that the option was not recognised; a recognised option with a bad value adds its own complaint
 * and still returns true. Arguments apply left to right, so of "k=3 k=5" the 5 stays.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "common/decimal.h"
#include "common/text.h"
#include "tapereader/channels.h"
#include "tapereader/options.h"

namespace tapereader {

namespace {

using common::complain;
using common::upper_ascii;

// applies one "-X..." option; returns false when its letter has no entry.
bool apply_dash_option(const char* arg, DecoderOptions& opt, std::string& complaints) {
    switch (upper_ascii(arg[1])) {
    case 'A': opt.condition = true; return true;
    case 'S': opt.side = opt.condition = true; return true;
    case 'B': opt.overwrite_bit = true; return true;
    case 'C': opt.clean_up = true; return true;
    // The name is joined to the letter: "-Fgame.p" gives "game.p". A bare "-F" is complained
    // about, yet its flags stay set.
    case 'F':
        opt.use_given_name = true;
        opt.use_saved_name = false;
        opt.given_p_name = arg + 2;
        if (opt.given_p_name.empty()) complain(complaints, "missing p-filename", arg);
        return true;
    case 'I': opt.unknown_as_zero = true; return true;
    case 'L': opt.listing = true; return true;
    case 'M': opt.more_info = true; return true;
    case 'O': opt.unknown_as_one = true; return true;
    case 'P': opt.overwrite_p = true; return true;
    case 'R': opt.restart = true; return true;
    case 'V': opt.report = true; return true;
    case 'Z': opt.use_saved_name = true; return true;
    default: return false;
    }
}

// applies one long option ("--channel=left", "--no-repair", "--strict"); returns false when it is none of them.
bool apply_long_option(const char* arg, DecoderOptions& opt, std::string& complaints) {
    if (strcmp(arg, "--no-repair") == 0) {
        opt.no_repair = true;
        return true;
    }
    if (strcmp(arg, "--strict") == 0) {
        opt.strict = true;
        return true;
    }
    const char channel[] = "--channel=";
    // sizeof counts the terminating NUL, so the prefix is 11 - 1 = 10 characters and the value
    // starts at arg + 10.
    if (strncmp(arg, channel, sizeof channel - 1) == 0) {
        ChannelChoice choice = channel_auto;
        if (channel_choice_of(arg + sizeof channel - 1, choice))
            opt.channel = choice;
        else
            complain(complaints, "channel must be left, right or mix", arg);
        return true;
    }
    return false;
}

// applies one "X=NN" option; returns false when its letter has no entry.
bool apply_number_option(const char* arg, DecoderOptions& opt, std::string& complaints) {
    // The caller has checked that arg[1] is '=', so arg + 2 is at worst the terminator, as in
    // "k=".
    int32_t value = common::read_decimal(arg + 2);
    switch (upper_ascii(arg[0])) {
    case 'N': opt.threshold = value; return true;
    case 'K':
        // the classifier divides by k, so 0 (also what k= and k=abc read as) is refused
        if (value == 0)
            complain(complaints, "tolerance divisor must not be 0", arg);
        else
            opt.k = value;
        // True even when 0 was refused, or the caller would add "unknown option" as a second
        // complaint.
        return true;
    default: return false;
    }
}

}  // namespace

std::string parse_options(int argc, char** argv, DecoderOptions& opt) {
    std::string complaints;
    for (int i = 2; i < argc; ++i) {
        const char* arg = argv[i];
        bool known = true;
        // The double dash must be tested first, or "--strict" would reach the letter switch with
        // '-' as its letter.
        if (arg[0] == '-' && arg[1] == '-')
            known = apply_long_option(arg, opt, complaints);
        else if (arg[0] == '-')
            known = apply_dash_option(arg, opt, complaints);
        else if (arg[0] != '\0' && arg[1] == '=')
            known = apply_number_option(arg, opt, complaints);
        if (!known) complain(complaints, "unknown option", arg);
    }
    return complaints;
}

}  // namespace tapereader
