#include "tapereader/spill_buffer.h"

#include <cstring>
#include <new>

namespace tapereader {

namespace {

// Bytes copied per step when the temporary file is read back.
constexpr size_t replay_block_bytes = 65536;

}  // namespace

SpillBuffer::~SpillBuffer() { spill_release(*this); }

bool spill_init(SpillBuffer& buffer, size_t limit) {
    spill_release(buffer);
    buffer.failed = false;
    try {
        buffer.held.assign(limit > 0 ? limit : 1, 0);
    } catch (const std::bad_alloc&) {
        buffer.failed = true;
        return false;
    }
    return true;
}

bool spill_flush(SpillBuffer& buffer) {
    if (buffer.failed) return false;
    if (buffer.used == 0) return true;
    // tmpfile leaves no name behind: the file goes with the stream, or with the process
    if (!buffer.spill) buffer.spill = tmpfile();
    if (!buffer.spill || fwrite(buffer.held.data(), 1, buffer.used, buffer.spill) != buffer.used) {
        buffer.failed = true;
        return false;
    }
    buffer.used = 0;
    return true;
}

bool spill_append(SpillBuffer& buffer, const char* data, size_t n) {
    while (n > 0) {
        if (buffer.failed) return false;
        size_t room = buffer.held.size() - buffer.used;
        if (room == 0) {
            if (!spill_flush(buffer)) return false;
            continue;
        }
        size_t take = n < room ? n : room;
        memcpy(buffer.held.data() + buffer.used, data, take);
        buffer.used += take;
        data += take;
        n -= take;
    }
    return !buffer.failed;
}

bool spill_replay(SpillBuffer& buffer, FILE* out) {
    if (buffer.failed) return false;
    if (buffer.spill) {
        if (fflush(buffer.spill) != 0 || fseek(buffer.spill, 0, SEEK_SET) != 0) return false;
        std::vector<char> block(replay_block_bytes);
        size_t got;
        while ((got = fread(block.data(), 1, block.size(), buffer.spill)) > 0) {
            if (fwrite(block.data(), 1, got, out) != got) return false;
        }
        if (ferror(buffer.spill)) return false;
    }
    return fwrite(buffer.held.data(), 1, buffer.used, out) == buffer.used;
}

void spill_release(SpillBuffer& buffer) {
    if (buffer.spill) fclose(buffer.spill);
    buffer.spill = nullptr;
    buffer.used = 0;
    std::vector<char>().swap(buffer.held);
}

}  // namespace tapereader
