// Saved name and P-file assembly: reads the tape byte stream from the bit file,
// names the P file after the saved name, writes the bytes after the name, and
// removes the intermediate files on request.
#include "tapereader/assembly.h"

#include <cinttypes>
#include <cstdio>

#include "common/checked_file.h"
#include "common/file_check.h"
#include "common/zx81.h"
#include "tapereader/naming.h"
#include "tapereader/report_collect.h"
#include "tapereader/signal_mask.h"

namespace tapereader {

namespace {

// Bytes of the bit file read at a time (the result is the same as byte by byte).
constexpr size_t bit_block_bytes = 65536;

// The bytes of eight bit-file characters that are all '0' or '1': the
// low bit of each is its bit.
constexpr uint64_t eight_char_bits = 0xFEFEFEFEFEFEFEFEull;
constexpr uint64_t eight_zero_chars = 0x3030303030303030ull;

// returns true and the byte in byte when the eight characters at p are all
// '0' or '1' (the first one the most significant bit).
inline bool eight_bits_byte(const char* p, int& byte) {
    const uint64_t w = load_word(reinterpret_cast<const unsigned char*>(p));
    if ((w & eight_char_bits) != eight_zero_chars) return false;
    // each character's bit gathered into the top byte, the first one highest
    byte = static_cast<int>(((w & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
    return true;
}

// prints the clean-up line for path and removes it, unless it is the P file.
void clean_up_one(const std::string& path, const std::string& p_path) {
    if (common::same_file(path, p_path)) {
        printf("... keeping %s, it is the P file\n", path.c_str());
        return;
    }
    printf("... cleaning up intermediate file: %s\n", path.c_str());
    remove(path.c_str());
}

}  // namespace

const char ZxChars[65] = "____________________________0123456789abcdefghijklmnopqrstuvwxyz";

char zx_name_char(int byte) { return ZxChars[byte & zx81::code_mask]; }

int name_bit_value(char c) {
    if (c == '1') return 1;
    if (c == '0' || c == '?') return 0;
    return no_bit;
}

int p_bit_value(const DecoderOptions& opt, char c) {
    if (c == '1') return 1;
    if (c == '0') return 0;
    if (c != '?') return no_bit;
    if (opt.unknown_as_zero) return 0;
    if (opt.unknown_as_one) return 1;
    return dropped_bit;
}

int push_bit(ByteAssembler& a, int bit) {
    a.acc = a.acc * 2 + bit;
    a.bits += 1;
    if (a.bits < 8) return -1;
    const int byte = a.acc;
    a.acc = 0;
    a.bits = 0;
    return byte;
}

bool feed_name_byte(NameReader& r, char c) {
    if (r.done) return true;
    const int bit = name_bit_value(c);
    if (bit == no_bit) return false;
    const int byte = push_bit(r.bits, bit);
    if (byte < 0) return false;
    r.name += zx_name_char(byte);
    r.done = (byte & zx81::inverse_bit) != 0 || r.name.size() >= zx_name_max;
    return r.done;
}

bool feed_p_byte(const DecoderOptions& opt, PAssembler& a, char c) {
    const int bit = p_bit_value(opt, c);
    if (bit == no_bit) return false;
    if (bit == dropped_bit) {
        a.errors += 1;
        return true;
    }
    const int byte = push_bit(a.bits, bit);
    if (byte < 0) return false;
    if (a.skip > 0)
        a.skip -= 1;
    else
        a.image.push_back(static_cast<unsigned char>(byte));
    return false;
}

std::string p_path_for(const DecoderOptions& opt, const std::string& pathbuf,
                       const std::string& ZxName) {
    if (opt.use_saved_name) return join_path(pathbuf, ZxName.c_str(), ".p");
    return opt.given_p_name;
}

bool read_saved_name(const std::string& bit_path, std::string& ZxName) {
    common::InputFile bit;
    if (!bit.open(bit_path, common::msg_cant_read_name)) return false;
    NameReader r;
    char block[bit_block_bytes];
    size_t got;
    while (!r.done && (got = fread(block, 1, sizeof block, bit.get())) > 0) {
        for (size_t i = 0; i < got && !feed_name_byte(r, block[i]); i++) {
        }
    }
    if (!r.done && bit.read_failed()) {
        common::report_file(common::msg_cant_read_name, bit_path);
        return false;
    }
    ZxName = r.name;
    return true;
}

void choose_p_path(const DecoderOptions& opt, DecoderNames& names) {
    if (opt.use_saved_name)
        printf("pathbuf=[%s] ZxName=[%s]\n", names.pathbuf.c_str(), names.ZxName.c_str());
    names.p_path = p_path_for(opt, names.pathbuf, names.ZxName);
}

bool make_p_file(const DecoderOptions& opt, const std::string& bit_path,
                 const std::string& p_path, int32_t skip, ReportCollector* report) {
    common::InputFile bit;
    if (!bit.open(bit_path)) return false;
    common::OutputFile p;
    if (!p.open(p_path, {bit_path}, common::msg_p_over_input)) return false;

    PAssembler a;
    a.skip = skip;
    if (report) collector_start_assembly(*report);
    char block[bit_block_bytes];
    size_t got;
    while ((got = fread(block, 1, sizeof block, bit.get())) > 0) {
        for (size_t i = 0; i < got; i++) {
            // a whole byte of plain bits at once, where one begins
            int byte = 0;
            while (!report && a.bits.bits == 0 && i + 8 <= got && eight_bits_byte(block + i, byte)) {
                if (a.skip > 0)
                    a.skip -= 1;
                else
                    a.image.push_back(static_cast<unsigned char>(byte));
                i += 8;
            }
            if (i == got) break;
            const bool dropped = feed_p_byte(opt, a, block[i]);
            if (report) collector_add_p_char(*report, block[i], a, dropped);
            if (!dropped) continue;
            const int64_t cnt = static_cast<int64_t>(a.image.size());
            printf("error at cnt=%" PRId64 " (0x%04" PRIX64 ")\n", cnt, cnt);
        }
    }
    if (bit.read_failed()) {
        common::report_file(common::msg_cant_read, bit_path);
        return false;
    }
    if (a.errors > 0)
        fprintf(stderr, "** aborted because of %" PRId64 " error(s) !! (use -i or -o to try again)\n",
                a.errors);

    if (!a.image.empty()) fwrite(a.image.data(), 1, a.image.size(), p.get());
    if (!p.commit()) {
        common::report_file(common::msg_cant_write, p_path);
        return false;
    }
    return true;
}

bool p_stage(const DecoderOptions& opt, const DecoderNames& names, const std::string& input,
             ReportCollector* report) {
    if (opt.overwrite_p || !can_reuse(opt, names.p_path)) {
        if (common::refuse_output(names.p_path, {names.bit_path, input}, common::msg_p_over_input))
            return false;
        printf("... creating P file %s\n", names.p_path.c_str());
        return make_p_file(opt, names.bit_path, names.p_path,
                           static_cast<int32_t>(names.ZxName.size()), report);
    }
    printf("... using existing file %s\n", names.p_path.c_str());
    return true;
}

void clean_up_files(const DecoderNames& names) {
    clean_up_one(names.war_path, names.p_path);
    clean_up_one(names.bit_path, names.p_path);
}

}  // namespace tapereader
