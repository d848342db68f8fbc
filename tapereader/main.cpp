// tapereader: a tape recording -> war file -> bit file -> P file.
#include <cstdio>

#include "common/cli_extras.h"
#include "common/fatal.h"
#include "common/checked_file.h"
#include "tapereader/assembly.h"
#include "tapereader/bit_follower.h"
#include "tapereader/classifier.h"
#include "tapereader/decoder.h"
#include "tapereader/listing.h"
#include "tapereader/naming.h"
#include "tapereader/normalizer.h"
#include "tapereader/options.h"
#include "tapereader/repair.h"
#include "tapereader/side_stage.h"
#include "tapereader/report_collect.h"

namespace {

// runs -s after the war stage and, with -v, writes the report of the whole
// side before -c removes the war file its close-ups read; returns the status.
int side_with_report(const tapereader::DecoderOptions& opt, const tapereader::DecoderNames& names,
                     const char* recording, const tapereader::BitTiming& timing,
                     tapereader::ReportCollector* report) {
    using namespace tapereader;
    if (!report) return side_stage(opt, names, recording, &timing);
    DecoderOptions kept = opt;
    kept.clean_up = false;
    SideResult side;
    const int status = side_stage(kept, names, recording, &timing, &side, report);
    if (status != 0) return status;
    collector_set_side(*report, side);
    // a report that cannot be written leaves the rest of the run as it is, with status 1
    const bool written = report_stage(*report, opt, names, recording);
    if (opt.clean_up) clean_up_files(names);
    return written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tapereader;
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
    // "-" alone is standard input, read as a stream (a file named - is ./-)
    const char* recording = recording_path(argv[1]);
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
            return 1;
        }
        // the bit stage writes its file unless it may reuse it; never over the recording
        if ((opt.overwrite_bit || opt.restart || names.stream_input) &&
            common::refuse_output(names.bit_path, {recording}, common::msg_bit_over_input))
            return 1;
        printf("... creating war file %s\n", names.war_path.c_str());
        // when the bit file is to be made, the classifier follows the war stage;
        // with -v the bit stage reads the war file back, where the report sees every bit
        BitFollower follower;
        BitFollower* follow = bit_file_to_make(opt, names) && !report && !opt.side ? &follower : nullptr;
        if (!make_war_file(opt, recording, names.war_path, timing, follow, report)) return 1;
        if (timing.n0 == 0 || timing.n1 == 0)
            common::fatal("*** error *** Could not compute 0,1 bit length in samples");
        if (opt.side) return side_with_report(opt, names, recording, timing, report);
        if (!bit_stage(opt, names, timing, follow, report, &repairs)) return 1;
        if (report)
            for (const BitRepair& r : repairs.repairs)
                collector_add_repair(*report, r.bit, r.count, r.as, r.p_offset, r.rule);
    }

    if (names.start == from_p) {
        if (!opt.listing) return 0;
        return listing_stage(opt, names, recording, true) ? 0 : 1;
    }

    if (opt.side) return side_stage(opt, names, recording, nullptr);
    if (!read_saved_name(names.bit_path, names.ZxName)) return 1;
    if (names.ZxName.empty()) {
        if (opt.use_saved_name) common::fatal("*** error *** Could not get the saved name ");
        printf("*** warning *** Could not get the saved name");
    }
    choose_p_path(opt, names);
    if (!p_stage(opt, names, recording, report)) return 1;
    if (opt.listing && !listing_stage(opt, names, recording, false, repair_summary(repairs.repairs))) return 1;
    // a report that cannot be written leaves the rest of the run as it is, with status 1
    const int status = report && !report_stage(*report, opt, names, recording) ? 1 : 0;
    // a conditioned recording that holds more after the program says so, last
    const std::string note = names.start == from_raw ? side_note(opt, names, recording, timing) : "";
    if (opt.clean_up) clean_up_files(names);
    // every repair, after the lines of the stages
    fputs(repair_lines(repairs.repairs, names.bit_path).c_str(), stdout);
    fputs(note.c_str(), stdout);
    return status;
}
