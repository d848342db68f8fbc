// Only a lone, exactly spelled --help or --version is taken as such, and the help section keeps the usage text's column layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cli_extras.h"

TEST(CliExtraOf, OnlyALoneExactArgumentCounts) {
    struct Row {
        const char* name;
        std::vector<const char*> argv;
        common::CliExtra want;
    };
    const Row rows[] = {
        {"no argument", {"prog"}, common::cli_none},
        {"help", {"prog", "--help"}, common::cli_help},
        {"version", {"prog", "--version"}, common::cli_version},
        {"help with more", {"prog", "--help", "x"}, common::cli_none},
        {"version after a name", {"prog", "rec.raw", "--version"}, common::cli_none},
        {"single dash", {"prog", "-help"}, common::cli_none},
        {"upper case", {"prog", "--HELP"}, common::cli_none},
        {"longer word", {"prog", "--helpme"}, common::cli_none},
        {"prefix only", {"prog", "--vers"}, common::cli_none},
        {"empty", {"prog", ""}, common::cli_none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The vector has no closing null pointer as main's argv has, so the count alone bounds
        // what may be read.
        EXPECT_EQ(common::cli_extra_of(static_cast<int>(row.argv.size()), row.argv.data()), row.want);
    }
}

TEST(HelpExtraText, CommentsStandInTheUsageTextsColumn) {
    for (const char* program : {"tapereader", "tapewriter"}) {
        for (bool audio : {true, false}) {
            SCOPED_TRACE(std::string(program) + (audio ? " with audio" : " without audio"));
            std::string text = common::help_extra_text(program, audio);
            // back() on an empty string is undefined, so an empty text must end the test here.
            ASSERT_FALSE(text.empty());
            EXPECT_EQ(text.back(), '\n');
            size_t start = 0;
            while (start < text.size()) {
                // Each line, the last one too, needs its newline for find to give an end; the
                // check of back() above covers the last.
                size_t end = text.find('\n', start);
                std::string line = text.substr(start, end - start);
                size_t slashes = line.find("//");
                if (slashes != std::string::npos) {
                    // Columns count from 0, so 22 characters stand before the slashes. Only the
                    // first pair in a line is looked at, and lines without one may have any
                    // layout.
                    EXPECT_EQ(slashes, 22u) << line;
                }
                // The newline is not part of line, so 79 is the count of visible characters.
                EXPECT_LE(line.size(), 79u) << line;
                start = end + 1;
            }
        }
    }
}
