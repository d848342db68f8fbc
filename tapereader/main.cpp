// tapereader: a tape recording -> war file -> bit file -> P file.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/cli_extras.h"
#include "common/checked_file.h"
#include "tapereader/assembly.h"
#include "tapereader/batch.h"
#include "tapereader/bit_follower.h"
#include "tapereader/classifier.h"
#include "tapereader/damage.h"
#include "tapereader/decoder.h"
#include "tapereader/listing.h"
#include "tapereader/naming.h"
#include "tapereader/normalizer.h"
#include "tapereader/options.h"
#include "tapereader/repair.h"
#include "tapereader/side_stage.h"
#include "tapereader/report_collect.h"

namespace {

using namespace tapereader;

// returns the outcome of a run that failed.
RunOutcome failed_run() {
    RunOutcome failed;
    failed.status = 1;
    failed.verdict = run_failed;
    return failed;
}

// returns the outcome of a -s run: its status, every program's P file, and
// damaged when a program holds unknown bits or errors, is cut off, or is not
// whole by the listing's checks (an odd but legal layout, such as a 1K
// program that overlays its system variables, is no damage).
RunOutcome side_outcome(int status, const SideResult& side) {
    if (status != 0) return failed_run();
    RunOutcome out;
    for (const SideProgram& p : side.programs) {
        out.p_files.push_back(p.p_path);
        out.bytes += p.bytes;
        if (p.unknown_bits > 0 || p.assembly_errors > 0 || (p.verdict == verdict_damaged && !p.odd_layout) ||
            p.verdict == verdict_cut_off)
            out.verdict = run_damaged;
    }
    return out;
}

// runs -s after the war stage (doubts: the bursts the conditioning was
// least sure of) and, with -v, writes the report of the whole side before -c
// removes the war file its close-ups read; fills side with what was found
// and returns the status.
int side_with_report(const DecoderOptions& opt, const DecoderNames& names, const char* recording,
                     const BitTiming& timing, ReportCollector* report, SideResult& side,
                     const std::vector<BurstDoubt>& doubts) {
    if (!report) return side_stage(opt, names, recording, &timing, &side, nullptr, &doubts);
    DecoderOptions kept = opt;
    kept.clean_up = false;
    const int status = side_stage(kept, names, recording, &timing, &side, report, &doubts);
    if (status != 0) return status;
    collector_set_side(*report, side);
    // a report that cannot be written leaves the rest of the run as it is, with status 1
    const bool written = report_stage(*report, opt, names, recording);
    if (opt.clean_up) clean_up_files(names);
    return written ? 0 : 1;
}

// returns the bytes of the file at path, 0 when it cannot be looked at.
int64_t file_bytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// decodes the recording (or bit or P file) named on the command line with
// the options opt, as one run; returns what it came to.
RunOutcome decode_recording(const DecoderOptions& opt, const char* name) {
    // "-" alone is standard input, read as a stream (a file named - is ./-)
    const char* recording = recording_path(name);
    DecoderNames names = name_input_path(recording);
    // -v: every stage of a run from a recording gathers the report's facts
    ReportCollector collector;
    ReportCollector* report = nullptr;
    if (opt.report && names.start == from_raw) report = &collector;
    if (opt.report && names.start != from_raw)
        fprintf(stderr, "option -v ignored: %s is no recording, there is no signal to show\n", recording);

    BitTiming timing;
    RepairLog repairs;  // what repair by structure changed in the bit file
    if (names.start == from_raw) {
        if (common::names_one_of(recording, {names.war_path})) {
            common::report_file(common::msg_input_is_war, recording);
            return failed_run();
        }
        // the bit stage writes its file unless it may reuse it; never over the recording
        if ((opt.overwrite_bit || opt.restart || names.stream_input) &&
            common::refuse_output(names.bit_path, {recording}, common::msg_bit_over_input))
            return failed_run();
        printf("... creating war file %s\n", names.war_path.c_str());
        // when the bit file is to be made, the classifier follows the war stage;
        // with -v the bit stage reads the war file back, where the report sees every bit
        BitFollower follower;
        BitFollower* follow = bit_file_to_make(opt, names) && !report && !opt.side ? &follower : nullptr;
        std::vector<BurstDoubt> doubts;  // the bursts the conditioning was least sure of
        if (!make_war_file(opt, recording, names.war_path, timing, follow, report, &doubts))
            return failed_run();
        if (timing.n0 == 0 || timing.n1 == 0) {
            fputs("*** error *** Could not compute 0,1 bit length in samples\n", stderr);
            return failed_run();
        }
        if (opt.side) {
            SideResult side;
            return side_outcome(side_with_report(opt, names, recording, timing, report, side, doubts), side);
        }
        if (!bit_stage(opt, names, timing, follow, report, &repairs, &doubts)) return failed_run();
        if (report)
            for (const BitRepair& r : repairs.repairs)
                collector_add_repair(*report, r.bit, r.count, r.as, r.p_offset, r.rule, r.was);
    }

    if (names.start == from_p) {
        if (opt.listing && !listing_stage(opt, names, recording, true)) return failed_run();
        return RunOutcome();
    }

    if (opt.side) {
        SideResult side;
        return side_outcome(side_stage(opt, names, recording, nullptr, &side), side);
    }
    if (!read_saved_name(names.bit_path, names.ZxName)) return failed_run();
    if (names.ZxName.empty()) {
        if (opt.use_saved_name) {
            fputs("*** error *** Could not get the saved name \n", stderr);
            return failed_run();
        }
        printf("*** warning *** Could not get the saved name");
    }
    choose_p_path(opt, names);
    if (!p_stage(opt, names, recording, report)) return failed_run();
    if (opt.listing && !listing_stage(opt, names, recording, false, repair_summary(repairs.repairs)))
        return failed_run();
    RunOutcome out;
    // a report that cannot be written leaves the rest of the run as it is, with status 1
    if (report && !report_stage(*report, opt, names, recording)) out = failed_run();
    // signs of damage that no unknown bit told of: in conditioned runs, and with --strict
    std::string damage;
    if (names.start == from_raw ? timing.conditioned || opt.strict : opt.strict)
        if (check_damage(names.bit_path, names.p_path, names.ZxName,
                         unrepaired_sign(repairs.unrepaired, names.bit_path) + broken_sign(repairs.broken),
                         &damage) == strict_damaged &&
            out.verdict == run_whole)
            out.verdict = run_damaged;
    // a conditioned recording that holds more after the program says so, last
    const std::string note = names.start == from_raw ? side_note(opt, names, recording, timing) : "";
    if (opt.clean_up) clean_up_files(names);
    // every repair, after the lines of the stages, then the signs of damage
    fputs(repair_lines(repairs.repairs, names.bit_path).c_str(), stdout);
    fputs(damage.c_str(), stdout);
    fputs(note.c_str(), stdout);
    out.p_files.push_back(names.p_path);
    out.bytes = file_bytes(names.p_path);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int extra_status = common::run_cli_extras(argc, argv, "tapereader", print_usage);
    if (extra_status >= 0) return extra_status;
    if (common::short_help_asked(argc, argv))
        return common::print_help(argv[0], "tapereader", print_usage);
    if (argc < 2) {
        print_usage(argc > 0 ? argv[0] : "tapereader");
        return 0;
    }
    DecoderOptions opt;
    fputs(parse_options(argc, argv, opt).c_str(), stderr);
    // further recordings among the arguments: each is decoded in turn, as if alone
    const std::vector<std::string> recordings = recordings_of(argc, argv);
    if (recordings.size() == 1) return run_status(opt, decode_recording(opt, argv[1]));
    const std::string clash = batch_names_clash(recordings);
    if (!clash.empty()) {
        fputs(clash.c_str(), stderr);
        return 1;
    }
    fputs(drop_given_name(opt).c_str(), stderr);
    std::vector<RunOutcome> outcomes;
    for (const std::string& r : recordings) {
        outcomes.push_back(decode_recording(opt, r.c_str()));
        fflush(stdout);
    }
    fputs(batch_table(recordings, outcomes).c_str(), stdout);
    return batch_status(opt, outcomes);
}
