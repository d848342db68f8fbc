// Every input or output fault a user can meet, and every odd file name, gives its message and status and leaves every other file as it was, in both programs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/run.h"

namespace {

const std::string reader = TAPEREADER_PATH;
const std::string writer = TAPEWRITER_PATH;

// The user the permission faults run as when the suite runs as root, for whom
// mode bits do not apply.
constexpr uid_t unprivileged_uid = 65534;
constexpr gid_t unprivileged_gid = 65534;

// A program, its tape and what tapereader makes of that tape in a plain folder.
struct Reference {
    std::string p;        // the P file (40 bytes from a fixed seed)
    std::string raw;      // tapewriter prog.p rec.raw -fPROG
    std::string war, bit; // rec.war and rec.bit of tapereader rec.raw
    std::string out;      // tapereader rec.raw's standard output
    std::string war_out;  // that output up to and including the war stage's lines
};

// returns the reference run, made once.
const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        std::mt19937 gen(8);
        for (int i = 0; i < 40; ++i) r.p += static_cast<char>(gen() & 0xFF);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("in.p"), r.p);
        zxtest::RunResult w = zxtest::run_in(dir.path(), writer, {"in.p", "rec.raw", "-fPROG"});
        if (w.status != 0) throw std::runtime_error("tapewriter failed: " + w.err);
        r.raw = zxtest::read_file(dir.file("rec.raw"));
        zxtest::RunResult d = zxtest::run_in(dir.path(), reader, {"rec.raw"});
        if (d.status != 0) throw std::runtime_error("tapereader failed: " + d.err);
        r.war = zxtest::read_file(dir.file("rec.war"));
        r.bit = zxtest::read_file(dir.file("rec.bit"));
        if (zxtest::read_file(dir.file("prog.p")) != r.p) throw std::runtime_error("no round trip");
        r.out = d.out;
        r.war_out = d.out.substr(0, d.out.find("... creating bit file"));
        return r;
    }();
    return ref;
}

// returns text with every from replaced by to.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// returns files with the given entries added or replaced.
zxtest::FileMap with(zxtest::FileMap files, const zxtest::FileMap& more) {
    for (const auto& [path, bytes] : more) files[path] = bytes;
    return files;
}

// hands every entry below dir (and dir) to the unprivileged user.
void give_away(const std::string& dir) {
    if (chown(dir.c_str(), unprivileged_uid, unprivileged_gid) != 0)
        throw std::runtime_error("chown failed");
    for (const auto& [path, bytes] : zxtest::snapshot(dir)) {
        std::string full = dir + "/" + path;
        if (lchown(full.c_str(), unprivileged_uid, unprivileged_gid) != 0)
            throw std::runtime_error("chown failed");
    }
}

// A fault case: files to make, the run, and everything it must give.
struct Fault {
    const char* name;
    const std::string* program;
    std::vector<std::string> args;
    std::string out, err;
    int status;
    std::set<std::string> may_change;  // entries the run may create, change or remove
};

// A folder of a fault case, with the permission faults set up after the files.
struct FaultFolder {
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes ("<dir>" makes a folder)
    std::vector<std::pair<std::string, std::string>> links;  // name, target
    std::vector<std::pair<std::string, mode_t>> modes;       // name ("." the folder), mode
};

// A fault case and its folder.
struct FaultRow {
    Fault f;
    FaultFolder s;
};

// makes the setup in dir.
void make_setup(const zxtest::TempDir& dir, const FaultFolder& s) {
    for (const auto& [name, bytes] : s.files) {
        if (bytes == "<dir>") mkdir(dir.file(name).c_str(), 0755);
        else zxtest::write_file(dir.file(name), bytes);
    }
    for (const auto& [name, target] : s.links) symlink(target.c_str(), dir.file(name).c_str());
}

// applies the modes of the setup in dir.
void apply_modes(const zxtest::TempDir& dir, const FaultFolder& s) {
    for (const auto& [name, mode] : s.modes)
        chmod(name == "." ? dir.path().c_str() : dir.file(name).c_str(), mode);
}

// returns the user that permission cases run as: the test's own, or nobody
// when the suite runs as root.
zxtest::RunAs permission_user() {
    zxtest::RunAs who;
    if (geteuid() == 0) {
        who.keep_user = false;
        who.uid = unprivileged_uid;
        who.gid = unprivileged_gid;
    }
    return who;
}

// returns true when the permission user can start program (a root-only
// build folder would keep nobody out).
bool permission_user_can_run(const std::string& program) {
    zxtest::TempDir dir;
    if (geteuid() == 0) give_away(dir.path());
    return zxtest::run_unaudited(permission_user(), dir.path(), program, {"--version"}).status == 0;
}

// runs a fault case in a fresh folder; permission cases run as the permission user.
zxtest::RunResult run_fault(const Fault& f, const FaultFolder& s) {
    zxtest::TempDir dir;
    make_setup(dir, s);
    zxtest::RunAs who;
    if (!s.modes.empty()) {
        who = permission_user();
        if (!who.keep_user) give_away(dir.path());
    }
    apply_modes(dir, s);
    return zxtest::run_as_in(who, dir.path(), *f.program, f.args);
}

// checks a fault case's whole result; a permission case is left out, with a
// note, when the suite runs as root and nobody cannot start the program.
void check_fault(const Fault& f, const FaultFolder& s) {
    SCOPED_TRACE(f.name);
    if (!s.modes.empty() && !permission_user_can_run(*f.program)) {
        printf("[ LEFT OUT ] %s: the user nobody cannot start %s\n", f.name, f.program->c_str());
        return;
    }
    const zxtest::RunResult r = run_fault(f, s);
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.out, f.out);
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(zxtest::unexpected_changes(r, f.may_change), "");
}

}  // namespace

TEST(Faults, ReaderInputs) {
    const Reference& ref = reference();
    const std::string war_line = "... creating war file ";
    const std::vector<FaultRow> rows = {
        {{"missing recording", &reader, {"none.raw"}, war_line + "none.war\n",
          " *** error ***   Can't read file none.raw \n", 1, {}},
         {}},
        {{"unreadable recording", &reader, {"rec.raw"}, war_line + "rec.war\n",
          " *** error ***   Can't read file rec.raw \n", 1, {}},
         {{{"rec.raw", ref.raw}}, {}, {{"rec.raw", 0}}}},
        {{"recording is a folder", &reader, {"dir.raw"}, war_line + "dir.war\n",
          " *** error ***   Can't read file dir.raw \n", 1, {}},
         {{{"dir.raw", "<dir>"}}, {}, {}}},
        {{"missing bit file", &reader, {"none.bit"}, "",
          " *** error ***   Can't read name from file none.bit \n", 1, {}},
         {}},
        {{"unreadable bit file", &reader, {"rec.bit"}, "",
          " *** error ***   Can't read name from file rec.bit \n", 1, {}},
         {{{"rec.bit", ref.bit}}, {}, {{"rec.bit", 0}}}},
        {{"bit file is a folder", &reader, {"dir.bit"}, "",
          " *** error ***   Can't read name from file dir.bit \n", 1, {}},
         {{{"dir.bit", "<dir>"}}, {}, {}}},
        {{"unreadable P file with -l", &reader, {"prog.p", "-l"}, "",
          " *** error ***   Can't read file prog.p \n", 1, {}},
         {{{"prog.p", ref.p}}, {}, {{"prog.p", 0}}}},
    };
    for (const auto& row : rows) check_fault(row.f, row.s);
}

TEST(Faults, ReaderOutputs) {
    const Reference& ref = reference();
    const std::string bit_line = "... creating bit file rec.bit\n";
    const std::string name_line = "pathbuf=[] ZxName=[prog]\n";
    const std::set<std::string> war_bit = {"rec.war", "rec.bit"};
    const std::vector<FaultRow> rows = {
        {{"folder not writable", &reader, {"rec.raw"}, "... creating war file rec.war\n",
          " *** error ***   Can't open output file rec.war \n", 1, {}},
         {{{"rec.raw", ref.raw}}, {}, {{".", 0555}}}},
        {{"read-only war file", &reader, {"rec.raw"}, "... creating war file rec.war\n",
          " *** error ***   Can't open output file rec.war \n", 1, {}},
         {{{"rec.raw", ref.raw}, {"rec.war", "old"}}, {}, {{"rec.war", 0444}}}},
        {{"read-only bit file with -b", &reader, {"rec.raw", "-b"}, ref.war_out + bit_line,
          " *** error ***   Can't open output file rec.bit \n", 1, {"rec.war"}},
         {{{"rec.raw", ref.raw}, {"rec.bit", "old"}}, {}, {{"rec.bit", 0444}}}},
        {{"read-only P file with -p", &reader, {"rec.raw", "-p"},
          ref.war_out + bit_line + name_line + "... creating P file prog.p\n",
          " *** error ***   Can't open output file prog.p \n", 1, war_bit},
         {{{"rec.raw", ref.raw}, {"prog.p", "old"}}, {}, {{"prog.p", 0444}}}},
        {{"war file on a full disk", &reader, {"rec.raw"}, ref.war_out,
          " *** error ***   Can't write file rec.war \n", 1, {}},
         {{{"rec.raw", ref.raw}}, {{"rec.war", "/dev/full"}}, {}}},
        {{"bit file on a full disk", &reader, {"rec.raw", "-b"}, ref.war_out + bit_line,
          " *** error ***   Can't write file rec.bit \n", 1, {"rec.war"}},
         {{{"rec.raw", ref.raw}}, {{"rec.bit", "/dev/full"}}, {}}},
        {{"listing on a full disk", &reader, {"rec.raw", "-l"},
          ref.out + "... creating listing file prog.lst\n",
          " *** error ***   Can't write file prog.lst \n", 1, {"rec.war", "rec.bit", "prog.p"}},
         {{{"rec.raw", ref.raw}}, {{"prog.lst", "/dev/full"}}, {}}},
        {{"P file in a missing folder", &reader, {"rec.raw", "-fnodir/x.p"},
          ref.war_out + bit_line + "... creating P file nodir/x.p\n",
          " *** error ***   Can't open output file nodir/x.p \n", 1, war_bit},
         {{{"rec.raw", ref.raw}}, {}, {}}},
        {{"P file on a full disk", &reader, {"rec.raw", "-f/dev/full", "-p"},
          ref.war_out + bit_line + "... creating P file /dev/full\n",
          " *** error ***   Can't write file /dev/full \n", 1, war_bit},
         {{{"rec.raw", ref.raw}}, {}, {}}},
    };
    for (const auto& row : rows) check_fault(row.f, row.s);
}

TEST(Faults, WriterInputsAndOutputs) {
    const Reference& ref = reference();
    const std::vector<FaultRow> rows = {
        {{"missing P file", &writer, {"none.p", "out.raw"}, "",
          " *** error ***   Can't read file none.p \n", 1, {}},
         {}},
        {{"unreadable P file", &writer, {"prog.p", "out.raw"}, "",
          " *** error ***   Can't read file prog.p \n", 1, {}},
         {{{"prog.p", ref.p}}, {}, {{"prog.p", 0}}}},
        {{"P file is a folder", &writer, {"dir.p", "out.raw"}, "",
          " *** error ***   Can't read file dir.p \n", 1, {}},
         {{{"dir.p", "<dir>"}}, {}, {}}},
        {{"folder not writable", &writer, {"prog.p", "out.raw"}, "",
          " *** error ***   Can't open output file out.raw \n", 1, {}},
         {{{"prog.p", ref.p}}, {}, {{".", 0555}}}},
        {{"output in a missing folder", &writer, {"prog.p", "nodir/out.raw"}, "",
          " *** error ***   Can't open output file nodir/out.raw \n", 1, {}},
         {{{"prog.p", ref.p}}, {}, {}}},
        {{"read-only output", &writer, {"prog.p", "out.raw"}, "",
          " *** error ***   Can't open output file out.raw \n", 1, {}},
         {{{"prog.p", ref.p}, {"out.raw", "old"}}, {}, {{"out.raw", 0444}}}},
        {{"output on a full disk", &writer, {"prog.p", "/dev/full"}, "",
          " *** error ***   Can't write output file /dev/full \n", 1, {}},
         {{{"prog.p", ref.p}}, {}, {}}},
        {{"WAV output on a full disk", &writer, {"prog.p", "out.wav"}, "",
          " *** error ***   Can't write output file out.wav \n", 1, {}},
         {{{"prog.p", ref.p}}, {{"out.wav", "/dev/full"}}, {}}},
        {{"output is the P file", &writer, {"prog.p", "./prog.p"}, "",
          " *** error ***   Output file ./prog.p is the P file itself \n", 1, {}},
         {{{"prog.p", ref.p}}, {}, {}}},
    };
    for (const auto& row : rows) check_fault(row.f, row.s);
}

// Names with a blank, a leading "-", 300 characters or bytes outside ASCII
// decode exactly as a plain name does, under their own names.
TEST(Faults, ReaderOddNames) {
    const Reference& ref = reference();
    const std::string dirs = std::string(120, 'd') + "/" + std::string(150, 'e');
    const std::vector<std::pair<std::string, std::string>> names = {
        {"blank", "my tape.raw"},
        {"leading dash", "-tape.raw"},
        {"300 characters", dirs + "/" + std::string(300 - dirs.size() - 5, 't') + ".raw"},
        {"UTF-8", "r\xc3\xa9" "c.raw"},
        {"not UTF-8", "\xff\xfe.raw"},
    };
    for (const auto& [label, input] : names) {
        SCOPED_TRACE(label);
        zxtest::TempDir dir;
        zxtest::FileMap before;
        if (input.find('/') != std::string::npos) {
            std::string first = input.substr(0, input.find('/'));
            std::string second = input.substr(0, input.rfind('/'));
            mkdir(dir.file(first).c_str(), 0755);
            mkdir(dir.file(second).c_str(), 0755);
            before = {{first, "<dir>"}, {second, "<dir>"}};
        }
        zxtest::write_file(dir.file(input), ref.raw);
        const std::string base = input.substr(0, input.size() - 4);
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {input});
        EXPECT_EQ(r.status, 0);
        std::string out = replace_all(ref.out, "rec.war", base + ".war");
        EXPECT_EQ(r.out, replace_all(out, "rec.bit", base + ".bit"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.files, with(before, {{input, ref.raw}, {base + ".war", ref.war},
                                         {base + ".bit", ref.bit}, {"prog.p", ref.p}}));
    }

    // and a P file named with -f gets exactly that odd name
    for (const std::string p_name : {"my prog.p", "-prog.p", "pr\xc3\xb6g.p"}) {
        SCOPED_TRACE(p_name);
        zxtest::TempDir dir;
        zxtest::write_file(dir.file("rec.raw"), ref.raw);
        zxtest::RunResult r = zxtest::run_in(dir.path(), reader, {"rec.raw", "-f" + p_name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ref.out.substr(0, ref.out.find("pathbuf=")) + "... creating P file " +
                             p_name + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.files, (zxtest::FileMap{{"rec.raw", ref.raw}, {"rec.war", ref.war},
                                            {"rec.bit", ref.bit}, {p_name, ref.p}}));
    }
}

TEST(Faults, WriterOddNames) {
    const Reference& ref = reference();
    const std::string dirs = std::string(120, 'd') + "/" + std::string(150, 'e');
    struct Row {
        const char* label;
        std::string p_name, out_name;
        std::vector<std::string> options;
        std::string err;
        int status;
    };
    const std::vector<Row> rows = {
        {"blanks with -f", "my prog.p", "my tape.raw", {"-fPROG"}, "", 0},
        {"leading dashes", "-prog.p", "-tape.raw", {"-fPROG"}, "", 0},
        {"300 characters, name from the path", dirs + "/" + std::string(18, 'p') + "/prog.p",
         dirs + "/" + std::string(300 - dirs.size() - 5, 't') + ".raw", {}, "", 0},
        {"UTF-8 with -f", "pr\xc3\xb6g.p", "t\xc3\xa4pe.raw", {"-fPROG"}, "", 0},
        {"not UTF-8 with -f", "\xff.p", "\xfe.raw", {"-fPROG"}, "", 0},
        {"blank in the derived name", "my prog.p", "tape.raw", {},
         "*** invalid character [ ] in ZXNAME (use -f option)\n", 255},
        {"UTF-8 in the derived name", "\xc3\xa9.p", "tape.raw", {},
         "*** invalid character [\xc3] in ZXNAME (use -f option)\n", 255},
        {"dash in the derived name", "-prog.p", "tape.raw", {},
         "*** invalid character [-] in ZXNAME (use -f option)\n", 255},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        zxtest::TempDir dir;
        zxtest::FileMap before;
        for (const std::string* path : {&row.p_name, &row.out_name}) {
            for (size_t slash = path->find('/'); slash != std::string::npos;
                 slash = path->find('/', slash + 1)) {
                mkdir(dir.file(path->substr(0, slash)).c_str(), 0755);
                before[path->substr(0, slash)] = "<dir>";
            }
        }
        zxtest::write_file(dir.file(row.p_name), ref.p);
        before[row.p_name] = ref.p;
        std::vector<std::string> args = {row.p_name, row.out_name};
        args.insert(args.end(), row.options.begin(), row.options.end());
        zxtest::RunResult r = zxtest::run_in(dir.path(), writer, args);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.files, row.status == 0 ? with(before, {{row.out_name, ref.raw}}) : before);
    }
}
