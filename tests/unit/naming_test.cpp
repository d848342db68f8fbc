// The naming step derives the base name, directory part, war and bit paths and start stage from the input name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/run.h"
#include "tapereader/decoder.h"
#include "tapereader/naming.h"

using namespace tapereader;

// Each row runs one name through name_input and checks all the derived names. An extension of up
// to three letters is cut off, so rec.raw gives rec, while rec.wave stays whole and becomes
// rec.wave.war. A dot at position 0 starts no extension: .b keeps its name and starts from_raw,
// not from_bit. The bak and prg rows pin that the extension need not be exactly b, bit or p to
// choose the start stage.
TEST(NameInput, Table) {
    struct Row {
        const char* name;
        // pathbuf keeps its closing backslash or colon, so a file name can be appended directly.
        // It is empty when the only backslash is at position 0, and a forward slash does not count
        // as a separator.
        std::string input, base_name, pathbuf, war_path, bit_path;
        StartStage start;
    };
    // A base of 500 characters must come through uncut in the base name and in both derived paths.
    const std::string long_base(500, 'a');
    const Row rows[] = {
        {"raw", "rec.raw", "rec", "", "rec.war", "rec.bit", from_raw},
        {"no_extension", "rec", "rec", "", "rec.war", "rec.bit", from_raw},
        {"two_dots", "my.tape.raw", "my.tape", "", "my.tape.war", "my.tape.bit", from_raw},
        {"ends_in_dot", "rec.", "rec", "", "rec.war", "rec.bit", from_raw},
        {"four_letter_extension", "rec.wave", "rec.wave", "", "rec.wave.war", "rec.wave.bit", from_raw},
        {"dot_at_position_0", ".raw", ".raw", "", ".raw.war", ".raw.bit", from_raw},
        {"short_dot_name", ".b", ".b", "", ".b.war", ".b.bit", from_raw},
        {"bit", "rec.bit", "rec", "", "rec.war", "rec.bit", from_bit},
        {"bit_upper", "REC.BIT", "REC", "", "REC.war", "REC.bit", from_bit},
        {"b", "rec.b", "rec", "", "rec.war", "rec.bit", from_bit},
        {"bak", "rec.bak", "rec", "", "rec.war", "rec.bit", from_bit},
        {"p", "rec.p", "rec", "", "rec.war", "rec.bit", from_p},
        {"p_upper", "rec.P", "rec", "", "rec.war", "rec.bit", from_p},
        {"prg", "rec.prg", "rec", "", "rec.war", "rec.bit", from_p},
        {"war", "rec.war", "rec", "", "rec.war", "rec.bit", from_raw},
        {"drive_and_folder", "c:\\tapes\\rec.raw", "c:\\tapes\\rec", "c:\\tapes\\",
         "c:\\tapes\\rec.war", "c:\\tapes\\rec.bit", from_raw},
        {"drive_only", "C:rec.raw", "C:rec", "C:", "C:rec.war", "C:rec.bit", from_raw},
        {"backslash_at_position_0", "\\rec.raw", "\\rec", "", "\\rec.war", "\\rec.bit", from_raw},
        {"slash_is_no_separator", "tapes/rec.raw", "tapes/rec", "", "tapes/rec.war", "tapes/rec.bit",
         from_raw},
        {"dot_in_folder_only", "a.b\\rec", "a.b\\rec", "a.b\\", "a.b\\rec.war", "a.b\\rec.bit", from_raw},
        {"option_as_input", "-r", "-r", "", "-r.war", "-r.bit", from_raw},
        {"long_name", long_base + ".raw", long_base, "", long_base + ".war", long_base + ".bit",
         from_raw},
    };
    for (const Row& r : rows) {
        DecoderNames n = name_input(r.input);
        EXPECT_EQ(n.base_name, r.base_name) << r.name;
        EXPECT_EQ(n.pathbuf, r.pathbuf) << r.name;
        EXPECT_EQ(n.war_path, r.war_path) << r.name;
        EXPECT_EQ(n.bit_path, r.bit_path) << r.name;
        EXPECT_EQ(n.start, r.start) << r.name;
        // Naming leaves ZxName empty for every row, whatever the start stage.
        EXPECT_EQ(n.ZxName, "") << r.name;
    }
}

// join_path adds no separator of its own, so the base has to bring the closing backslash. A null
// middle or extension adds nothing: "dir\\", null and ".war" give "dir\\.war".
TEST(JoinPath, Pieces) {
    struct Row { const char* name; const char* middle; const char* extension; const char* want; };
    const Row rows[] = {
        {"all", "prog", ".p", "dir\\prog.p"},
        {"no_middle", nullptr, ".war", "dir\\.war"},
        {"no_extension", "prog", nullptr, "dir\\prog"},
        {"base_only", nullptr, nullptr, "dir\\"},
    };
    for (const Row& r : rows) EXPECT_EQ(join_path("dir\\", r.middle, r.extension), r.want) << r.name;
}

TEST(CanReuse, ExistingEntriesUnlessRestart) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.bit"), "01");
    // keep relies on the default options leaving restart off.
    DecoderOptions keep, restart;
    restart.restart = 1;
    EXPECT_TRUE(can_reuse(keep, dir.file("rec.bit")));
    EXPECT_TRUE(can_reuse(keep, dir.path()));  // a directory is an existing entry too
    EXPECT_FALSE(can_reuse(keep, dir.file("missing.bit")));
    // The file exists here, so only the restart option can make the answer false.
    EXPECT_FALSE(can_reuse(restart, dir.file("rec.bit")));
}

TEST(StreamInput, DecidedByTheFileType) {
    zxtest::TempDir dir;
    zxtest::write_file(dir.file("rec.raw"), "abc");
    // Nothing has the other end of this fifo open, so a check that did a plain blocking open on it
    // would hang the test. The setup calls are asserted because a link or fifo that was not
    // created would look like a missing file in the rows below.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("null.raw").c_str()), 0);
    // The relative target is resolved from the folder of the link, not from the current folder.
    ASSERT_EQ(symlink("rec.raw", dir.file("link.raw").c_str()), 0);
    // The descriptor must stay open until the rows have run, since its names under /dev/fd and
    // /proc/self/fd exist only that long.
    const int fd = open(dir.file("rec.raw").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string fd_name = std::to_string(fd);
    ASSERT_EQ(symlink(("/proc/self/fd/" + fd_name).c_str(), dir.file("fd.raw").c_str()), 0);
    struct Row { const char* name; std::string path; bool stream; };
    const Row rows[] = {
        {"regular_file", dir.file("rec.raw"), false},
        {"link_to_a_regular_file", dir.file("link.raw"), false},
        {"folder", dir.path(), false},
        {"missing", dir.file("missing.raw"), false},
        {"character_device", "/dev/null", true},
        {"link_to_a_device", dir.file("null.raw"), true},
        {"fifo", dir.file("fifo"), true},
        {"regular_file_through_dev_fd", "/dev/fd/" + fd_name, true},
        {"regular_file_through_proc", "/proc/self/fd/" + fd_name, true},
        {"link_to_a_descriptor", dir.file("fd.raw"), true},
    };
    // The same regular file is no stream under its own name but is one through a descriptor path,
    // even behind a further link. Following links to the final file type is therefore not enough
    // to get these rows right.
    for (const Row& r : rows) EXPECT_EQ(is_stream_input(r.path), r.stream) << r.name;
    close(fd);
}

// A stream gets the fixed base name stdin and an empty directory part, so its outputs are not
// placed beside the device.
TEST(StreamInput, NamesInTheCurrentFolder) {
    const DecoderNames s = name_stream_input();
    EXPECT_EQ(s.base_name, "stdin");
    EXPECT_EQ(s.pathbuf, "");
    EXPECT_EQ(s.war_path, "stdin.war");
    EXPECT_EQ(s.bit_path, "stdin.bit");
    EXPECT_EQ(s.start, from_raw);
    EXPECT_TRUE(s.stream_input);
    EXPECT_FALSE(name_input("rec.raw").stream_input);

    // the extension still decides for a P or bit file that is a device
    zxtest::TempDir dir;
    // The target is a character device, so the file type alone would make this a stream; the .p
    // extension has to win.
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.p").c_str()), 0);
    EXPECT_EQ(name_input_path(dir.file("zero.p")).start, from_p);
    EXPECT_FALSE(name_input_path(dir.file("zero.p")).stream_input);
    EXPECT_TRUE(name_input_path("/dev/null").stream_input);
    // The war path comes from the stream names, not from the input path, which would give
    // /dev/null.war.
    EXPECT_EQ(name_input_path("/dev/null").war_path, "stdin.war");
}
