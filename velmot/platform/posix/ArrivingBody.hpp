#pragma once

#include "velmot/platform/Descriptor.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velmot::platform {

// An answer's body as it arrives. Its first megabyte stays in memory and the rest goes to an
// unnamed file in the user's temporary folder, so that an answer cut off at its limit never held
// its bytes in memory: only a whole answer is read back, once, into a string of its own length.
// What goes to the file is gathered first and written a buffer at a time, so a body that arrives
// a byte at a time costs no system call per byte. Where no such file can be made or written, the
// body stays in memory instead. One thread.
class ArrivingBody {
public:
    explicit ArrivingBody(uint64_t limit);
    ArrivingBody(const ArrivingBody&) = delete;
    ArrivingBody& operator=(const ArrivingBody&) = delete;

    // The answer's own word for its length, before its first byte (0: none).
    void expect(uint64_t length);
    void append(const char* data, size_t size);
    uint64_t size() const { return size_; }
    // The whole body; none when bytes that went to the file could not be read back.
    std::optional<std::string> take();

    static constexpr size_t kInMemory = size_t { 1 } << 20;
    static constexpr size_t kSpoolBuffer = size_t { 64 } << 10;

private:
    bool openSpool();
    // Writes what was gathered for the file; false when the file took less than all of it (the
    // body is then in memory, or lost).
    bool flush();
    void keep(const char* data, size_t size);
    // Brings what went to the file back into memory, for a body that can no longer be spooled.
    void unspool();

    uint64_t limit_;
    std::string memory_;
    std::optional<Descriptor> spool_;
    std::string pending_; // gathered for the file, not written yet
    uint64_t spooled_ = 0;
    uint64_t size_ = 0;
    bool spoolable_ = true;
    bool lost_ = false;
};

// The room a body held in memory grows to when `needed` bytes no longer fit: twice what it had,
// but never past `limit`; the step to the limit is taken while the body holds at most half of it,
// so that the body and its copy together never pass the limit either.
size_t roomFor(size_t needed, size_t capacity, uint64_t limit);

} // namespace velmot::platform
