// The test helper sees every file a run created, changed or removed, and fails any run of the programs that touched a file it had no business with.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/run.h"

// Checks the test harness itself, not the tape programs. A shell command first shows that the
// folder's contents before and after a run are compared correctly, and another that a run can
// change its user. The audit's rules are then fed hand-made folder contents, with no program
// started. The last test goes through run_in with a fake tapewriter, to show that a bad report
// really fails the calling test. That run also touches the audit tally, which outlives a single
// test, so the tally is put back afterwards.
TEST(HelperChanges, NamesEveryUnexpectedChange) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("keep"), "k");
    zxtest::write_file(dir.file("edit"), "old");
    zxtest::write_file(dir.file("gone"), "g");
    // One command makes one change of each kind and leaves keep alone, so keep must not appear in
    // the report.
    zxtest::RunResult r = zxtest::run_in(dir.path(), "/bin/sh",
                                         {"-c", "printf new > edit; rm gone; printf x > made"});
    EXPECT_EQ(r.status, 0);
    zxtest::FileMap before = {{"edit", "old"}, {"gone", "g"}, {"keep", "k"}};
    EXPECT_EQ(r.before, before);
    EXPECT_EQ(zxtest::unexpected_changes(r), "changed edit\nremoved gone\ncreated made\n");
    // Names passed as the second argument are expected to differ, so listing all three leaves
    // nothing to report.
    EXPECT_EQ(zxtest::unexpected_changes(r, {"edit", "gone", "made"}), "");
}

TEST(HelperChanges, RunsAsAnotherUserWhenRoot) {
    // Changing to another user id needs root, so any other user skips the test.
    if (geteuid() != 0) GTEST_SKIP() << "only root can run a program as another user";
    zxtest::TempDir dir;
    zxtest::RunAs nobody;
    nobody.keep_user = false;
    nobody.uid = 65534;
    nobody.gid = 65534;
    // The folder was made by root; it is handed to the new user first so that the program can work
    // in it.
    ASSERT_EQ(chown(dir.path().c_str(), nobody.uid, nobody.gid), 0);
    zxtest::RunResult r = zxtest::run_as_in(nobody, dir.path(), "/bin/sh", {"-c", "id -u"});
    EXPECT_EQ(r.status, 0);
    // The id printed by the child itself proves that the switch took place.
    EXPECT_EQ(r.out, "65534\n");
}

// The file audit's rules, row by row: what each program may touch in its folder.
TEST(HelperChanges, AuditRules) {
    // before and after are the folder's contents around an imagined run, and report is the exact
    // text the audit must give, empty when every change is allowed.
    struct Row {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        zxtest::FileMap before, after;
        std::string report;
    };
    const zxtest::FileMap raw = {{"rec.raw", "r"}};
    // Many rows come in pairs that differ by one option. For example rec.bit going from "old" to
    // "b" is reported for a plain tapereader run, but allowed with -b; -R does the same for
    // prog.p.
    const std::vector<Row> rows = {
        {"writer makes its output", "/x/tapewriter", {"in.p", "out.raw"}, {{"in.p", "p"}},
         {{"in.p", "p"}, {"out.raw", "t"}}, ""},
        {"writer changes its input", "/x/tapewriter", {"in.p", "out.raw"}, {{"in.p", "p"}},
         {{"in.p", "q"}, {"out.raw", "t"}}, "changed in.p\n"},
        {"writer writes over its input", "/x/tapewriter", {"in.p", "in.p"}, {{"in.p", "p"}},
         {{"in.p", "t"}}, "changed in.p\n"},
        {"writer makes a stray file", "/x/tapewriter", {"in.p", "out.raw"}, {{"in.p", "p"}},
         {{"in.p", "p"}, {"out.raw", "t"}, {"x", ""}}, "created x\n"},
        {"reader decodes", "/x/tapereader", {"rec.raw"}, raw,
         {{"rec.raw", "r"}, {"rec.war", "w"}, {"rec.bit", "b"}, {"prog.p", "p"}}, ""},
        {"reader remakes the war file", "/x/tapereader", {"rec.raw"},
         {{"rec.raw", "r"}, {"rec.war", "old"}}, {{"rec.raw", "r"}, {"rec.war", "w"}}, ""},
        {"reader keeps a bit file", "/x/tapereader", {"rec.raw"},
         {{"rec.raw", "r"}, {"rec.bit", "old"}}, {{"rec.raw", "r"}, {"rec.bit", "b"}},
         "changed rec.bit\n"},
        {"reader -b remakes it", "/x/tapereader", {"rec.raw", "-b"},
         {{"rec.raw", "r"}, {"rec.bit", "old"}}, {{"rec.raw", "r"}, {"rec.bit", "b"}}, ""},
        {"reader keeps a P file", "/x/tapereader", {"rec.raw"},
         {{"rec.raw", "r"}, {"prog.p", "old"}}, {{"rec.raw", "r"}, {"prog.p", "p"}},
         "changed prog.p\n"},
        {"reader -R remakes it", "/x/tapereader", {"rec.raw", "-R"},
         {{"rec.raw", "r"}, {"prog.p", "old"}}, {{"rec.raw", "r"}, {"prog.p", "p"}}, ""},
        {"reader changes its input", "/x/tapereader", {"rec.raw"}, raw, {{"rec.raw", "x"}},
         "changed rec.raw\n"},
        {"reader removes its input", "/x/tapereader", {"rec.raw", "-c"}, raw, {},
         "removed rec.raw\n"},
        {"reader -c removes a bit-file input", "/x/tapereader", {"rec.bit", "-c"},
         {{"rec.bit", "b"}}, {{"prog.p", "p"}}, ""},
        {"reader -f writes over its input", "/x/tapereader", {"rec.bit", "-frec.bit", "-p"},
         {{"rec.bit", "b"}}, {{"rec.bit", "p"}}, "changed rec.bit\n"},
        {"reader removes a stale temporary file", "/x/tapereader", {"rec.raw"},
         {{"rec.raw", "r"}, {".rec.war.tmp-host-99", "cut"}}, {{"rec.raw", "r"}, {"rec.war", "w"}}, ""},
        {"writer removes a stale temporary file", "/x/tapewriter", {"in.p", "out.raw"},
         {{"in.p", "p"}, {".out.raw.tmp-host-99", "cut"}}, {{"in.p", "p"}, {"out.raw", "t"}}, ""},
        {"reader leaves a temporary file", "/x/tapereader", {"rec.raw"}, raw,
         {{"rec.raw", "r"}, {".rec.war.tmp-host-99", "cut"}}, "created .rec.war.tmp-host-99\n"},
        {"other programs are not audited", "/bin/sh", {"-c", "x"}, raw, {}, ""},
    };
    for (const auto& row : rows) {
        // Only the two file maps are filled in, since the rules are judged from these, the
        // program's path and its arguments.
        zxtest::RunResult r;
        r.before = row.before;
        r.files = row.after;
        EXPECT_EQ(zxtest::audit_run("/d", row.program, row.args, r), row.report) << row.name;
    }
}

// A run of a program that changes its input fails the test that made it.
TEST(HelperChanges, AuditFailsTheTest) {
    zxtest::TempDir bin;
    // The script appends x to its first argument, so in.p goes from "p" to "px". It must be named
    // tapewriter, because programs of other names are not audited.
    zxtest::write_file(bin.file("tapewriter"), "#!/bin/sh\nprintf x >> \"$1\"\n");
    // The script is started by its path, so it needs the execute permission.
    ASSERT_EQ(chmod(bin.file("tapewriter").c_str(), 0755), 0);
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("in.p"), "p");
    // This is a copy, not a reference; a reference would follow the run below and leave nothing to
    // restore.
    const zxtest::AuditTally kept = zxtest::audit_tally();
    // Passes only when the run raises exactly one non-fatal failure whose text contains "changed
    // in.p"; none at all, or a second one, fails this test.
    EXPECT_NONFATAL_FAILURE(zxtest::run_in(dir.path(), bin.file("tapewriter"), {"in.p", "o.raw"}),
                            "changed in.p");
    zxtest::audit_tally() = kept;  // the suite's figures count the real programs only
}
