// The -l listing: a P file as the ZX81 would LIST it.
#ifndef ZX81_TAPEREADER_LISTING_H
#define ZX81_TAPEREADER_LISTING_H

#include <cstddef>
#include <string>
#include <vector>

#include "tapereader/decoder.h"

namespace tapereader {

// The longest file listed, in bytes: the ZX81's 64 KB address space holds
// every program, and a margin beyond it keeps a P file with trailing bytes.
constexpr size_t listing_max_bytes = 65536 + 4096;

// returns the whole listing of the P-file image p ("\n" line ends): one line
// per BASIC line, a line saying where and why the listing stopped when the
// file is damaged, then the summary (notes, when given, just before its
// verdict). Reads nothing outside p, whatever it holds.
// looks_whole, when given, receives the verdict: true when the program looks whole.
std::string list_program(const std::vector<unsigned char>& p, bool* looks_whole = nullptr,
                         const std::string& notes = "");

// returns true when the listing's checks find the P-file image p whole (bytes
// after its E_LINE allowed, as the summary says).
bool program_looks_whole(const std::vector<unsigned char>& p);

// returns the text of one listed line (what follows its number and blank),
// from the n bytes of body that follow the line's length field.
std::string list_line_text(const unsigned char* body, size_t n);

// returns the bytes that a listed line's text stands for: the body without
// its final NEWLINE and without the hidden numbers (0x7E and five bytes) of code.
std::vector<unsigned char> shown_line_bytes(const unsigned char* body, size_t n);

// reads the text of a listed line back into the bytes it stands for; returns
// false (bytes then hold what was read so far) at text that is no valid markup.
bool markup_to_bytes(const std::string& text, std::vector<unsigned char>& bytes);

// returns why p cannot be a ZX81 program (it is shorter than the system
// variables), or nullptr when it can be one.
const char* not_a_program(const std::vector<unsigned char>& p);

// returns the listing's path: pathbuf + ZxName + ".lst" when the P file is named
// after the saved name, base_name + ".lst" otherwise or for a P-file input.
std::string listing_path(const DecoderOptions& opt, const DecoderNames& names, bool p_input);

// writes the listing of the run's P file (the input itself when p_input is
// true, else names.p_path) and prints its progress line; returns false after
// its message on standard error when the P file cannot be read, the listing
// would overwrite an input or cannot be written, or (p_input only) the input
// is no ZX81 program. notes go into the summary (the repairs made).
bool listing_stage(const DecoderOptions& opt, const DecoderNames& names,
                   const std::string& input, bool p_input, const std::string& notes = "");

}  // namespace tapereader

#endif
