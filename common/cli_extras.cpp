/*
 * Answers --help and --version and holds the help text for both programs. run_cli_extras
 * classifies the command line, prints the matching text and returns an exit status, or -1 when the
 * normal run should go on. The help is the caller's usage text followed by help_extra_text, which
 * picks its lines by program and by audio support. What is printed ends in finish_stdout, which
 * turns a failed write into status 1.
 */
#include "common/cli_extras.h"

#include <cstdio>
#include <cstring>

#include "common/file_check.h"

namespace common {

#ifndef ZX_VERSION
// Used when the build passes no version: version_line("tapereader") then gives "tapereader
// unknown".
#define ZX_VERSION "unknown"
#endif
#ifndef ZX_HAVE_SNDFILE
// Without a setting from the build, the help describes audio files as left out.
#define ZX_HAVE_SNDFILE 0
#endif

CliExtra cli_extra_of(int argc, const char* const* argv) {
    // argc counts the program name, so 2 means one argument; "--help tape.wav" has argc 3 and is a
    // normal run.
    if (argc != 2 || argv[1] == nullptr) return cli_none;
    if (strcmp(argv[1], "--help") == 0) return cli_help;
    if (strcmp(argv[1], "--version") == 0) return cli_version;
    return cli_none;
}

bool short_help_asked(int argc, const char* const* argv) {
    // Unlike cli_extra_of this allows further arguments after the first. The name is looked up in
    // the current folder, and only once the text has matched, so an existing file called -h wins
    // over the help.
    return argc >= 2 && argv[1] != nullptr && strcmp(argv[1], "-h") == 0 && !path_exists(argv[1]);
}

// returns 0 when standard output took everything, else 1 after the message.
static int finish_stdout() {
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier, which a later flush need not report again.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, " *** error ***   Can't write to %s \n", "standard output");
        return 1;
    }
    return 0;
}

int print_help(const char* argv0, const char* program, void (*print_usage)(const char*)) {
    // The status covers standard output only, so print_usage has to write there for its failures
    // to count.
    print_usage(argv0);
    fputs(help_extra_text(program, ZX_HAVE_SNDFILE != 0).c_str(), stdout);
    return finish_stdout();
}

std::string help_extra_text(const std::string& program, bool with_audio) {
    std::string text = "\n added in this version:\n";
    // Compared exactly; any name other than "tapereader" gets the writer's section below.
    if (program == "tapereader") {
        // Support comes in as a parameter instead of being read from the macro here, so one build
        // can produce both variants of the text.
        if (with_audio) {
            text += "   filename.wav       // WAV, FLAC, AIFF and Ogg files are read directly\n"
                    "                      // (any rate, 8..32-bit or float, mono or stereo);\n"
                    "                      // by their extension also .mp3 .opus .au .snd\n"
                    "                      // .caf .w64 .voc (lossy ones draw a warning)\n";
        } else {
            text += "   filename.wav       // audio files: left out of this build (no libsndfile)\n";
        }
        text += "   a.wav b.wav ...    // several recordings: each decoded as if alone, then\n"
                "                      // a table (P files, bytes, verdict); -f is ignored\n"
                "   --strict           // the status tells: 0 every program whole, 2 written\n"
                "                      // but damaged, 1 failed (the worst of several)\n"
                "   -                  // as the recording: raw samples from standard input\n"
                "                      // (stdin.war, stdin.bit; ./- is a file named -)\n"
                "   -a                 // condition the signal of a raw file: silence level,\n"
                "                      // DC, hum and noise (always on for audio files);\n"
                "                      // says when the file looks 16-bit or stereo;\n"
                "                      // a conditioned run warns when a P file looks damaged\n"
                "   --channel=left     // or right or mix: the channels of an audio file\n"
                "                      // to use (by default those that carry the tape)\n"
                "   --no-repair        // conditioned runs: leave every unknown bit '?'\n"
                "                      // (by default one that the program's structure\n"
                "                      // decides is read as that value, and reported)\n"
                "   -l                 // the listing: the program as LIST shows it, and\n"
                "                      // whether the decoded P file is whole\n"
                "   -s                 // a whole cassette side: every program in its own\n"
                "                      // P file (name.p, name-2.p ...), then a table\n"
                "   -v                 // the decode report: name.html (pictures of the\n"
                "                      // signal, every problem and what to try) and\n"
                "                      // name.labels.txt, a label track for a wave editor\n";
    } else {
        // The rates, ranges and defaults are plain text, tied to no constant: a change to the
        // options they describe has to be made here as well.
        if (with_audio) {
            text += "   filename.wav       // an output ending in .wav gets a playable WAV file\n"
                    "                      // (mono, 8 bits, 22050 Hz), .flac a FLAC file,\n"
                    "                      // .aif .au .snd .caf .w64 .voc theirs; .ogg .opus\n"
                    "                      // .mp3 too, with a warning (lossy coding)\n"
                    "   -                  // as the output: raw samples to standard output\n"
                    "   r=NN               // audio outputs: rate 8000..192000 Hz [def=22050]\n"
                    "   b=NN               // audio outputs: 8 or 16 bits per sample [def=8]\n";
        } else {
            text += "   filename.wav       // audio files: left out of this build (no libsndfile)\n";
        }
        // Appended with or without audio support, since these options concern the tape and not the
        // file format.
        text += "   a.p b.p ... tape   // several P files onto one tape, each saved under\n"
                "                      // its own file's name (LOAD \"NAME\" picks one)\n"
                "   g=NN               // silence between programs (*1000 samples) [def=66]\n";
    }
    // Only the reader's text mentions -h, although short_help_asked itself does not know which
    // program is asking.
    if (program == "tapereader")
        text += "   -h                 // as the first argument, when no file -h exists:\n"
                "                      // this text (./-h reads a recording named -h)\n";
    text += "   --help, --version  // this text; the program's version\n";
    text += " see the manual page " + program + "(1)\n";
    return text;
}

std::string version_line(const std::string& program) {
    // ZX_VERSION must expand to a string with its quotes, as the fallback does, because it is
    // appended to a std::string.
    return program + " " + ZX_VERSION + "\n";
}

int run_cli_extras(int argc, char** argv, const char* program,
                   void (*print_usage)(const char*)) {
    CliExtra extra = cli_extra_of(argc, argv);
    // -1 lies outside the statuses 0 and 1 of an answered request, so the caller can tell "go on"
    // from "exit now".
    if (extra == cli_none) return -1;
    if (extra == cli_help) return print_help(argv[0], program, print_usage);
    fputs(version_line(program).c_str(), stdout);
    return finish_stdout();
}

}  // namespace common
