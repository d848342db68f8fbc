// Bytes held in memory up to a fixed bound and beyond it in an anonymous
// temporary file, read back once, in order: what a stage makes before it may
// show it, kept in flat memory however long the recording is.
#ifndef ZX81_TAPEREADER_SPILL_BUFFER_H
#define ZX81_TAPEREADER_SPILL_BUFFER_H

#include <cstddef>
#include <cstdint>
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

// Bytes kept to be read back once, in order, a piece at a time: in memory up
// to a bound, beyond it in an anonymous temporary file. Where no such file
// can be made or written, the rest stays in memory, so no byte is lost.
struct SpillQueue {
    size_t limit = 0;            // bytes kept in memory before the file is made
    std::vector<char> memory;    // the bytes after those in the file
    FILE* file = nullptr;        // the temporary file: the first file_bytes bytes
    uint64_t file_bytes = 0;
    uint64_t read_at = 0;        // bytes read back so far
    bool memory_only = false;    // no file is to be made or written any more
    bool failed = false;         // a byte of the file could not be read back

    SpillQueue() = default;
    SpillQueue(const SpillQueue&) = delete;
    SpillQueue& operator=(const SpillQueue&) = delete;
    ~SpillQueue();
};

// empties queue and bounds the bytes it holds in memory to limit (before a file is made).
void spill_queue_init(SpillQueue& queue, size_t limit);

// appends n bytes (before the first read).
void spill_queue_append(SpillQueue& queue, const char* data, size_t n);

// returns the bytes appended and not yet read back.
uint64_t spill_queue_left(const SpillQueue& queue);

// reads the next bytes, up to n, into out; returns how many (fewer than asked
// only at the end, or when the file cannot be read back: then failed is set).
size_t spill_queue_read(SpillQueue& queue, char* out, size_t n);

// frees the memory and closes (and so deletes) the temporary file.
void spill_queue_release(SpillQueue& queue);

}  // namespace tapereader

#endif
