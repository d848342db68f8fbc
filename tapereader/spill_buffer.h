// Bytes held in memory up to a fixed bound and beyond it in an anonymous
// temporary file, read back once, in order: what a stage makes before it may
// show it, kept in flat memory however long the recording is.
#ifndef ZX81_TAPEREADER_SPILL_BUFFER_H
#define ZX81_TAPEREADER_SPILL_BUFFER_H

#include <cstddef>
#include <cstdio>
#include <vector>

namespace tapereader {

struct SpillBuffer {
    std::vector<char> held;  // the bytes not yet spilled; its size is the memory bound
    size_t used = 0;         // bytes of held in use
    FILE* spill = nullptr;   // the temporary file, made at the first spill
    bool failed = false;     // a byte could not be kept: the content is incomplete

    SpillBuffer() = default;
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;
    ~SpillBuffer();
};

// empties buffer and gives it a memory bound of limit bytes (at least 1);
// returns false when that memory cannot be had.
bool spill_init(SpillBuffer& buffer, size_t limit);

// moves the bytes held in memory to the temporary file; returns false (and
// sets failed) when the file cannot be made or written.
bool spill_flush(SpillBuffer& buffer);

// appends n bytes; returns false once any byte could not be kept.
bool spill_append(SpillBuffer& buffer, const char* data, size_t n);

// appends one byte; returns false once any byte could not be kept.
inline bool spill_put(SpillBuffer& buffer, char c) {
    if (buffer.failed || (buffer.used == buffer.held.size() && !spill_flush(buffer))) return false;
    buffer.held[buffer.used++] = c;
    return true;
}

// writes every byte kept, in order, to out; returns false when a byte was
// lost before, or reading back or writing to out fails.
bool spill_replay(SpillBuffer& buffer, FILE* out);

// frees the memory and closes (and so deletes) the temporary file.
void spill_release(SpillBuffer& buffer);

}  // namespace tapereader

#endif
