/*
 * Keeps bytes in memory up to a bound and in a temporary file beyond it, in two variants that give
 * them back in order of arrival. SpillBuffer refills one fixed block: a full block is flushed to
 * the file, and replay writes the file first because its bytes are older. SpillQueue grows its
 * memory until an append would pass the limit, then moves everything to the file; if writing
 * fails, the rest stays in memory, behind the file's part. Both need their init call before bytes
 * are appended.
 */
#include "tapereader/spill_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace tapereader {

namespace {

// Bytes copied per step when the temporary file is read back.
constexpr size_t replay_block_bytes = 65536;

// writes n bytes at the end of the queue's file; returns how many were
// written, and gives up the file (memory_only) at the first failure.
size_t write_to_file(SpillQueue& queue, const char* data, size_t n) {
    const int fd = fileno(queue.file);
    size_t done = 0;
    while (done < n) {
        // file_bytes is the write offset as well as the count of good bytes, so it advances with
        // each partial write and a failure leaves an exact prefix in the file.
        const ssize_t put = pwrite(fd, data + done, n - done, static_cast<off_t>(queue.file_bytes));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            queue.memory_only = true;
            break;
        }
        done += static_cast<size_t>(put);
        queue.file_bytes += static_cast<uint64_t>(put);
    }
    return done;
}

}  // namespace

SpillBuffer::~SpillBuffer() { spill_release(*this); }

bool spill_init(SpillBuffer& buffer, size_t limit) {
    spill_release(buffer);
    buffer.failed = false;
    try {
        // A limit of 0 becomes 1, because spill_append needs room for at least one byte after a
        // flush.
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
        // Flushing waits until another byte has to go in, so a block filled exactly stays in
        // memory. With a bound of 4 and 3 bytes used, appending 6 leaves 8 bytes in the file and 1
        // in memory.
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
        // fread returns 0 both at the end and on an error; only ferror tells them apart.
        if (ferror(buffer.spill)) return false;
    }
    return fwrite(buffer.held.data(), 1, buffer.used, out) == buffer.used;
}

void spill_release(SpillBuffer& buffer) {
    if (buffer.spill) fclose(buffer.spill);
    buffer.spill = nullptr;
    buffer.used = 0;
    // Swapping with an empty vector gives the memory back, where clear() would keep its capacity.
    std::vector<char>().swap(buffer.held);
}

SpillQueue::~SpillQueue() { spill_queue_release(*this); }

void spill_queue_init(SpillQueue& queue, size_t limit) {
    spill_queue_release(queue);
    queue.limit = limit;
    queue.memory_only = false;
    queue.failed = false;
}

void spill_queue_append(SpillQueue& queue, const char* data, size_t n) {
    // With a limit of 100 and 80 bytes held, 20 more stay in memory, while 30 more send all 110 to
    // the file.
    if (!queue.file && !queue.memory_only && queue.memory.size() + n > queue.limit) {
        // tmpfile leaves no name behind: the file goes with the stream, or with the process
        queue.file = tmpfile();
        if (!queue.file) {
            queue.memory_only = true;
        } else {
            const size_t moved = write_to_file(queue, queue.memory.data(), queue.memory.size());
            // Only what reached the file is erased: if 50 of 80 bytes were moved, the other 30
            // stay and the new bytes follow them, so the order holds.
            queue.memory.erase(queue.memory.begin(), queue.memory.begin() + static_cast<long>(moved));
            if (queue.memory.empty()) std::vector<char>().swap(queue.memory);
        }
    }
    if (queue.file && !queue.memory_only) {
        const size_t written = write_to_file(queue, data, n);
        data += written;
        n -= written;
    }
    queue.memory.insert(queue.memory.end(), data, data + n);
}

uint64_t spill_queue_left(const SpillQueue& queue) {
    // After a failed read this stays above 0, so a reading loop must also check failed.
    return queue.file_bytes + queue.memory.size() - queue.read_at;
}

size_t spill_queue_read(SpillQueue& queue, char* out, size_t n) {
    size_t got = 0;
    while (got < n && queue.read_at < queue.file_bytes && !queue.failed) {
        const uint64_t in_file = queue.file_bytes - queue.read_at;
        const size_t want = n - got < in_file ? n - got : static_cast<size_t>(in_file);
        const ssize_t k = pread(fileno(queue.file), out + got, want, static_cast<off_t>(queue.read_at));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            queue.failed = true;
            return got;
        }
        got += static_cast<size_t>(k);
        queue.read_at += static_cast<uint64_t>(k);
    }
    // Memory may be read only once the file's part is used up; otherwise the subtraction below
    // would wrap around.
    if (queue.failed || queue.read_at < queue.file_bytes) return got;
    const size_t at = static_cast<size_t>(queue.read_at - queue.file_bytes);
    const size_t rest = queue.memory.size() - at;
    const size_t take = n - got < rest ? n - got : rest;
    if (take > 0) memcpy(out + got, queue.memory.data() + at, take);
    queue.read_at += take;
    return got + take;
}

// Leaves limit, memory_only and failed as they are; spill_queue_init sets those anew.
void spill_queue_release(SpillQueue& queue) {
    if (queue.file) fclose(queue.file);
    queue.file = nullptr;
    queue.file_bytes = 0;
    queue.read_at = 0;
    std::vector<char>().swap(queue.memory);
}

}  // namespace tapereader
