// fuzz_seed_maker OUT: writes the seed inputs that need no recording: small P
// files (BASIC programs built here, and short byte strings for the tapes),
// argument vectors for both option readers, and writer inputs. make_corpus.sh
// turns the P files into recordings and bit files with the project's own programs.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/zx81.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned program_start = 0x407D;  // address of the first BASIC line
constexpr unsigned file_start = 0x4009;     // address of a P file's first byte

// writes bytes to path; returns false when that fails.
bool put_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// returns the ZX81 codes of text; a character the ZX81 does not have becomes a space.
Bytes zx_text(const std::string& text) {
    Bytes out;
    for (char c : text) {
        const int code = zx81::char_code(c);
        out.push_back(static_cast<unsigned char>(code < 0 ? 0 : code));
    }
    return out;
}

// returns a number as the ZX81 keeps it in a line: its digits, 0x7E, five float bytes.
Bytes zx_number(unsigned value) {
    Bytes out = zx_text(std::to_string(value));
    out.push_back(0x7E);
    if (value == 0) {
        out.insert(out.end(), {0, 0, 0, 0, 0});
        return out;
    }
    int exponent = 0;
    while ((value >> exponent) != 0) ++exponent;
    unsigned long mantissa = static_cast<unsigned long>(value) << (32 - exponent);
    mantissa &= 0x7FFFFFFFul;  // the leading 1 is implied; the top bit is the sign
    out.push_back(static_cast<unsigned char>(exponent + 128));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>((mantissa >> shift) & 0xFF));
    return out;
}

// returns one program line: number (big-endian), length (little-endian), text, NEWLINE.
Bytes zx_line(unsigned number, const Bytes& text) {
    Bytes out = {static_cast<unsigned char>(number >> 8), static_cast<unsigned char>(number & 0xFF)};
    size_t length = text.size() + 1;
    out.push_back(static_cast<unsigned char>(length & 0xFF));
    out.push_back(static_cast<unsigned char>(length >> 8));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0x76);
    return out;
}

// returns a whole P file: system variables, the lines, a collapsed display file, no variables.
Bytes zx_program(const std::vector<Bytes>& lines) {
    Bytes program;
    for (const auto& l : lines) program.insert(program.end(), l.begin(), l.end());
    unsigned d_file = program_start + static_cast<unsigned>(program.size());
    unsigned vars = d_file + 25;
    unsigned e_line = vars + 1;
    Bytes p(program_start - file_start, 0);
    auto put16 = [&p](size_t at, unsigned v) {
        p[at] = static_cast<unsigned char>(v & 0xFF);
        p[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    put16(3, d_file);
    put16(5, d_file + 1);
    put16(7, vars);
    put16(11, e_line);
    put16(13, e_line);
    put16(17, e_line + 5);
    put16(19, e_line + 5);
    p.insert(p.end(), program.begin(), program.end());
    p.insert(p.end(), 25, 0x76);
    p.push_back(0x80);
    return p;
}

// returns text followed by bytes.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// appends v to out as n little-endian bytes.
void put_le(Bytes& out, unsigned long v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// returns a pipeline input (the three setting bytes of fuzz/pipeline.h, then
// a WAV file) whose header gives the format tag, channels, rate and bits,
// followed by frames of a short pulse pattern.
Bytes wav_seed(unsigned tag, unsigned channels, unsigned long rate, unsigned bits) {
    Bytes data;
    for (int i = 0; i < 1500; ++i) data.push_back(i % 60 < 26 ? (i % 7 < 3 ? 220 : 36) : 128);
    Bytes fmt;
    put_le(fmt, tag, 2);
    put_le(fmt, channels, 2);
    put_le(fmt, rate, 4);
    put_le(fmt, rate * channels * bits / 8, 4);
    put_le(fmt, channels * bits / 8, 2);
    put_le(fmt, bits, 2);
    Bytes body = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    put_le(body, fmt.size(), 4);
    body.insert(body.end(), fmt.begin(), fmt.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    put_le(body, data.size(), 4);
    body.insert(body.end(), data.begin(), data.end());
    Bytes out = {30, 3, 0, 'R', 'I', 'F', 'F'};
    put_le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// returns the NUL-separated argument vector of args.
Bytes argv_seed(const std::vector<std::string>& args) {
    Bytes out;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) out.push_back(0);
        out.insert(out.end(), args[i].begin(), args[i].end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUT\n", argv[0]);
        return 2;
    }
    std::string out = argv[1];
    for (const char* sub : {"", "/p", "/listing", "/reader_options", "/writer_options", "/writer",
                            "/pipeline_audio", "/repair"})
        mkdir((out + sub).c_str(), 0755);
    bool ok = true;
    int n = 0;
    auto put = [&](const std::string& dir, const Bytes& bytes) {
        ok = put_file(out + "/" + dir + "/seed" + std::to_string(n++), bytes) && ok;
    };

    // BASIC programs for the listing and the writer.
    Bytes rem_code = {0xEA, 0x3E, 0x01, 0xC9, 0x75, 0x00, 0xFF, 0x80, 0x7E, 0xC0};
    std::vector<Bytes> programs = {
        zx_program({zx_line(10, cat({0xF5}, zx_text("\"HELLO\"")))}),
        zx_program({zx_line(1, rem_code),
                    zx_line(10, cat(cat({0xF1}, zx_text("A=")), zx_number(5))),
                    zx_line(20, cat(cat({0xF5}, zx_text("A;")), {0xC2, 0x40})),
                    zx_line(30, cat({0xEC}, zx_number(10)))}),
        zx_program({zx_line(9999, {0x80, 0x81, 0x8A, 0xA6, 0xBF, 0x01, 0x0A, 0x0C, 0x8C, 0xC0,
                                    0xD8, 0xDB, 0xDE, 0x43, 0x7F})}),
        zx_program({}),
    };
    // Short byte strings: tapes small enough to decode quickly, long enough to be measured.
    std::vector<Bytes> short_files = {
        {}, {0x00}, {0xFF}, {0x55, 0xAA, 0x0F, 0xF0, 0x33, 0xCC},
        {0x01, 0x80, 0x7E, 0x76, 0x00, 0xFF, 0x12, 0x34}};

    for (const auto& p : programs) {
        put("listing", p);
        put("p", p);
        // repair: two unknown bits (their places, then the program), one put in, one added
        for (unsigned char how : {0x02, 0x82}) {
            Bytes seed = {how, 0x98, 0x03, 0x20, 0x04};
            seed.insert(seed.end(), p.begin(), p.end());
            put("repair", seed);
        }
    }
    put("listing", Bytes(10, 0));                      // too short for the system variables
    put("listing", Bytes(programs[1].begin(), programs[1].begin() + 140));  // cut in a line
    for (const auto& p : short_files) put("p", p);

    // Writer inputs: name length, lead-in and lead-out setting, the name, the P file.
    const std::vector<std::string> names = {"A", "PROG", "HELLO2", "", "A_B", "ZX81TAPE"};
    for (size_t i = 0; i < names.size(); ++i) {
        const Bytes& p = i % 2 ? short_files[3] : short_files[4];
        Bytes seed = {static_cast<unsigned char>(names[i].size()), static_cast<unsigned char>(i % 4)};
        seed.insert(seed.end(), names[i].begin(), names[i].end());
        put("writer", cat(seed, p));
    }

    // Audio files with odd headers: rates at the ends of their range, many
    // channels, odd sample sizes, float and compressed format tags.
    for (const auto& h : std::vector<std::vector<unsigned long>>{
             {1, 1, 22050, 8}, {1, 2, 44100, 16}, {1, 1, 192000, 24}, {3, 1, 48000, 32},
             {1, 1, 0, 8}, {1, 1, 1, 8}, {1, 1, 2147483647ul, 8}, {1, 1, 4294967295ul, 16},
             {1, 0, 22050, 8}, {1, 255, 8000, 8}, {1, 1, 22050, 12}, {2, 1, 22050, 4},
             {0xFFFE, 1, 22050, 16}})
        put("pipeline_audio", wav_seed(static_cast<unsigned>(h[0]), static_cast<unsigned>(h[1]),
                                       h[2], static_cast<unsigned>(h[3])));

    // Argument vectors (without argv[0]) for tapereader's option reader.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"rec.raw"},
             {"rec.raw", "-r", "-b", "-p", "-c", "-l", "-m", "-i", "-o", "-z"},
             {"c:\\tapes\\rec.raw", "n=40", "k=5x", "-fgame.p", "-z"},
             {"REC.BIT", "-f", "K=0", "q=5", "-e", "-", "out.p", ""},
             {"my.tape.raw", "N= -7", "k=2147483648", "-a"},
             {"rec.", "-Fx.p"},
             {".raw"},
             {"C:rec.prg", "-R"}})
        put("reader_options", argv_seed(args));

    // Argument vectors (without argv[0]) for tapewriter's option reader and saved name.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"prog.p", "out.raw"},
             {"c:\\zx\\games\\my.prog.p", "out.raw", "-fHello", "i=0", "o=-1"},
             {"dir/.p", "out.raw", "1=100", "0=-5", "p=0", "q=3", "I=2"},
             {"prog-1.p", "out.raw", "-f", "-x", "x=5", "2=5", "hello"},
             {"../zx/prog.p", "out.wav", "-F9", "-fA_B"}})
        put("writer_options", argv_seed(args));

    if (!ok) {
        fprintf(stderr, "fuzz_seed_maker: cannot write the seeds in %s\n", out.c_str());
        return 1;
    }
    return 0;
}
