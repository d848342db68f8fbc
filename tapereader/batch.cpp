/*
 * Supports decoding several recordings in one run: it picks them out of the command line, finds
 * output names that would collide, and sums up the outcomes as a table and an exit status. The
 * functions share no state; the option changes go through the DecoderOptions passed in, and the
 * table pairs recordings and outcomes by index, so both lists must be in the same order. Strict
 * mode affects only the exit status, where damage then counts as 2.
 */
#include "tapereader/batch.h"

#include <sys/stat.h>

#include <climits>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/audio_signature.h"
#include "tapereader/naming.h"

namespace tapereader {

namespace {

// returns the verdict as the table writes it.
const char* run_verdict_word(RunVerdict v) {
    switch (v) {
    case run_whole: return "whole";
    case run_damaged: return "damaged";
    case run_failed: return "failed";
    }
    return "failed";
}

// returns true when arg has one of the option forms ("-X..." or "X=NN").
bool is_option_form(const char* arg) {
    // The test for an empty string comes first so that arg[1] is read only when arg[0] is not the
    // terminator.
    return arg[0] == '-' || (arg[0] != '\0' && arg[1] == '=');
}

// returns true when path names an existing entry that is no folder.
bool is_existing_file(const char* path) {
    struct stat st;
    // A path that stat cannot reach counts as not existing, whatever the cause.
    return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// returns the war file's path with its folder resolved, so that two
// spellings of one folder (a/x and ./a/x) compare equal.
std::string resolved_war_path(const std::string& recording) {
    const std::string war = name_input_path(recording_path(recording.c_str())).war_path;
    const size_t slash = war.rfind('/');
    // The three cases are a bare name (x.war gives "."), a file in the root (/x.war gives "/") and
    // any other path (a/x.war gives "a").
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : war.substr(0, slash);
    const std::string file = slash == std::string::npos ? war : war.substr(slash + 1);
    char* real = realpath(folder.c_str(), nullptr);
    // A folder that cannot be resolved leaves the path as spelled, so clashes are then found only
    // between equal spellings.
    if (!real) return war;
    const std::string out = std::string(real) + "/" + file;
    // realpath allocates the buffer when given a null one, and it is the caller's to free.
    free(real);
    return out;
}

// returns text padded with blanks to width characters.
std::string padded(const std::string& text, size_t width) {
    // The size test also protects the subtraction, which is unsigned and would wrap for text
    // longer than width.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// returns how bad a verdict is, for the worst of several: failed, damaged, whole.
int badness(RunVerdict v) { return v == run_failed ? 2 : v == run_damaged ? 1 : 0; }

}  // namespace

int run_status(const DecoderOptions& opt, const RunOutcome& outcome) {
    // An error status is passed on unchanged; strict can only turn a 0 into a 2.
    if (outcome.status != 0 || !opt.strict) return outcome.status;
    return outcome.verdict == run_damaged ? 2 : 0;
}

bool has_recording_extension(const std::string& path) {
    if (common::has_audio_extension(path)) return true;
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in tapes.raw/side1, so the
    // file has no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return ext == "raw";
}

std::vector<std::string> recordings_of(int argc, char** argv) {
    // argv[1] is read unchecked, so the caller must make sure that argc is at least 2.
    std::vector<std::string> recordings{argv[1]};
    // an option placed first is taken for the recording, and the rest is ignored as ever
    const bool first_is_option = is_option_form(argv[1]) && strcmp(argv[1], stdin_name) != 0;
    if (first_is_option || name_input(argv[1]).start != from_raw) return recordings;
    // Later arguments that fail one of the three tests are left out without a message.
    for (int i = 2; i < argc; ++i)
        if (!is_option_form(argv[i]) && has_recording_extension(argv[i]) && is_existing_file(argv[i]))
            recordings.push_back(argv[i]);
    return recordings;
}

// Compares each pair once and reports the first clash, naming the earlier recording first. Giving
// the same recording twice is a clash too.
std::string batch_names_clash(const std::vector<std::string>& recordings) {
    std::vector<std::string> wars;
    for (const std::string& r : recordings) wars.push_back(resolved_war_path(r));
    for (size_t i = 0; i < recordings.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (wars[i] == wars[j])
                return "*** error *** " + recordings[j] + " and " + recordings[i] +
                       " have the same base name: their war and bit files would be the same; rename one or "
                       "decode them one at a time\n";
    return "";
}

std::string drop_given_name(DecoderOptions& opt) {
    if (!opt.use_given_name) return "";
    // The message is built before the name is cleared, because it quotes it.
    const std::string complaint = "option -f" + opt.given_p_name +
                                  " ignored: with several recordings each P file takes its saved name\n";
    opt.use_given_name = false;
    opt.use_saved_name = true;
    opt.given_p_name.clear();
    return complaint;
}

// Works in two passes, since the column widths must be known before the first row is written.
std::string batch_table(const std::vector<std::string>& recordings, const std::vector<RunOutcome>& outcomes) {
    std::vector<std::string> names;
    size_t name_width = std::string("recording").size(), files_width = std::string("P files").size();
    size_t failed = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        std::string files;
        for (const std::string& f : outcomes[i].p_files) files += (files.empty() ? "" : " ") + f;
        // A dash keeps the column filled for a recording without P files.
        if (files.empty()) files = "-";
        names.push_back(files);
        if (recordings[i].size() > name_width) name_width = recordings[i].size();
        if (files.size() > files_width) files_width = files.size();
        if (outcomes[i].verdict == run_failed) ++failed;
    }
    char line[200];
    snprintf(line, sizeof line, "\nrecordings: %zu, %zu failed\n", outcomes.size(), failed);
    std::string out = line;
    out += "  " + padded("recording", name_width) + "  " + padded("P files", files_width) +
           "    bytes  verdict\n";
    for (size_t i = 0; i < outcomes.size(); ++i) {
        // Only the number and the verdict go through the fixed buffer; names of any length are
        // added as strings. The width of 9 matches the heading "    bytes".
        snprintf(line, sizeof line, "%9" PRId64 "  %s\n", outcomes[i].bytes, run_verdict_word(outcomes[i].verdict));
        out += "  " + padded(recordings[i], name_width) + "  " + padded(names[i], files_width) + line;
    }
    return out;
}

int batch_status(const DecoderOptions& opt, const std::vector<RunOutcome>& outcomes) {
    RunVerdict worst = run_whole;
    for (const RunOutcome& o : outcomes) {
        // A nonzero status outranks the verdict, so such a recording counts as failed even if its
        // verdict says otherwise.
        const RunVerdict v = o.status != 0 ? run_failed : o.verdict;
        if (badness(v) > badness(worst)) worst = v;
    }
    // One failure gives 1 whatever the other outcomes are. Whole and damaged together give 0, or 2
    // with strict, and an empty list gives 0.
    if (worst == run_failed) return 1;
    return opt.strict && worst == run_damaged ? 2 : 0;
}

}  // namespace tapereader
