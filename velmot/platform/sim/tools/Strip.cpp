/*
 * Removes the debug sections from a 64-bit little-endian ELF file by laying it out anew. The part
 * the loader needs is copied unchanged, the other kept sections follow, then the section headers
 * with their new offsets, then whatever came after the last section. Debug sections keep their
 * headers with a size of 0, so section numbers used elsewhere in the file stay right.
 * withoutDebugSections works on bytes alone, and strip does the reading and writing around it.
 */
#include "velmot/platform/sim/tools/Strip.hpp"

#include "velmot/platform/ByteOrder.hpp"
#include "velmot/platform/sim/tools/Lipo.hpp"
#include "velmot/platform/sim/tools/ToolFiles.hpp"

#include <algorithm>
#include <cstdint>

namespace velmot::platform::sim {

namespace {

constexpr size_t kHeaderSize = 64;
constexpr size_t kSectionHeaderSize = 64;
constexpr size_t kProgramHeaderSize = 56;
constexpr uint32_t kNoBits = 8;
constexpr uint64_t kAllocated = 0x2;
constexpr uint64_t kCompressed = 0x800;

// A field of the file, little-endian; the checks below keep every field read within it.
uint64_t read(std::string_view bytes, size_t at, size_t width)
{
    return numberAt(bytes, at, width, ByteOrder::little).value_or(0);
}

void write(std::string& bytes, size_t at, size_t width, uint64_t value)
{
    for (size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Whether [offset, offset + size) lies within a file of `fileSize` bytes.
bool within(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Subtracts instead of adding, because the sum of two large values from a header could wrap
    // around and seem to fit.
    return offset <= fileSize && size <= fileSize - offset;
}

// The fields of one section header, read once. `header` is kept so that the entry can be found
// again when its offset is rewritten.
struct Section {
    size_t header; // where its header starts in the file
    uint32_t type;
    uint64_t flags;
    uint64_t offset;
    uint64_t size;
    uint64_t alignment;
    bool debug = false;
    // A section without bytes in the file may carry any offset, so the range checks and the
    // copying leave it out.
    bool hasBytes() const { return type != kNoBits && size > 0; }
};

} // namespace

std::optional<std::string> withoutDebugSections(std::string_view bytes)
{
    if (bytes.size() < kHeaderSize || bytes.substr(0, 4) != "\x7f" "ELF" || bytes[4] != 2 || bytes[5] != 1)
        return std::nullopt;
    const uint64_t fileSize = bytes.size();
    uint64_t programHeaders = read(bytes, 32, 8);
    uint64_t sectionHeaders = read(bytes, 40, 8);
    uint64_t programCount = read(bytes, 56, 2);
    uint64_t sectionCount = read(bytes, 60, 2);
    uint64_t namesIndex = read(bytes, 62, 2);
    // The counts come from 2-byte fields, so multiplying them by an entry size cannot overflow.
    if (programCount > 0
        && (read(bytes, 54, 2) != kProgramHeaderSize
            || !within(programHeaders, programCount * kProgramHeaderSize, fileSize)))
        return std::nullopt;
    if (sectionHeaders == 0 || sectionCount == 0)
        return std::string(bytes); // no sections (or more than the header can count): nothing to name
    if (read(bytes, 58, 2) != kSectionHeaderSize || !within(sectionHeaders, sectionCount * kSectionHeaderSize, fileSize)
        || namesIndex >= sectionCount)
        return std::nullopt;

    std::vector<Section> sections;
    sections.reserve(sectionCount);
    for (uint64_t i = 0; i < sectionCount; ++i) {
        size_t at = sectionHeaders + i * kSectionHeaderSize;
        Section section { at, static_cast<uint32_t>(read(bytes, at + 4, 4)), read(bytes, at + 8, 8),
            read(bytes, at + 24, 8), read(bytes, at + 32, 8), read(bytes, at + 48, 8) };
        // Checked for all sections up front, so that later sums of offset and size cannot wrap and
        // the copies stay inside the file.
        if (section.hasBytes() && !within(section.offset, section.size, fileSize))
            return std::nullopt;
        sections.push_back(section);
    }
    const auto& names = sections[namesIndex];
    if (!names.hasBytes())
        return std::nullopt;
    auto nameTable = bytes.substr(names.offset, names.size);
    bool anyDebug = false;
    // Entry 0 is reserved in ELF and is passed over. A name beyond the table has to be skipped
    // before substr, which would throw, and a loaded section is kept whatever its name.
    for (size_t i = 1; i < sections.size(); ++i) {
        auto& section = sections[i];
        uint64_t name = read(bytes, section.header, 4);
        if (i == namesIndex || name >= nameTable.size() || (section.flags & kAllocated) != 0 || !section.hasBytes())
            continue;
        // Eight characters are enough for either prefix, and substr shortens the piece at the end
        // of the table.
        auto rest = nameTable.substr(name, 8);
        section.debug = rest.starts_with(".debug") || rest.starts_with(".zdebug");
        anyDebug = anyDebug || section.debug;
    }
    // An identical copy tells strip that there is nothing to write.
    if (!anyDebug)
        return std::string(bytes);

    // What the loader reads stays where it is: the headers, every segment and every loaded section.
    uint64_t loaded = kHeaderSize;
    if (programCount > 0)
        loaded = std::max(loaded, programHeaders + programCount * kProgramHeaderSize);
    for (uint64_t i = 0; i < programCount; ++i) {
        size_t at = programHeaders + i * kProgramHeaderSize;
        uint64_t offset = read(bytes, at + 8, 8);
        uint64_t size = read(bytes, at + 32, 8);
        if (!within(offset, size, fileSize))
            return std::nullopt;
        // `loaded` becomes the furthest end of anything the loader reads; the bytes before it keep
        // their offsets, so the program headers stay valid without changes.
        loaded = std::max(loaded, offset + size);
    }
    uint64_t end = sectionHeaders + sectionCount * kSectionHeaderSize;
    for (const auto& section : sections) {
        if (!section.hasBytes())
            continue;
        if ((section.flags & kAllocated) != 0)
            loaded = std::max(loaded, section.offset + section.size);
        // Debug sections count here too; otherwise their bytes would be taken for trailing data
        // and appended again.
        end = std::max(end, section.offset + section.size);
    }

    std::string out(bytes.substr(0, loaded));
    std::vector<Section*> moved;
    // The end of the section is compared, not its start, so one that straddles the boundary is
    // copied whole. The pointers stay valid because `sections` no longer grows.
    for (auto& section : sections)
        if (section.hasBytes() && !section.debug && section.offset + section.size > loaded)
            moved.push_back(&section);
    // The headers need not be listed in file order; sorting keeps the sections in the sequence
    // they had.
    std::sort(moved.begin(), moved.end(), [](const Section* a, const Section* b) { return a->offset < b->offset; });
    std::string headers(bytes.substr(sectionHeaders, sectionCount * kSectionHeaderSize));
    // Patches the copy of the header table, not the file's bytes, hence the shift by the table's
    // old position.
    auto place = [&](const Section& section, uint64_t offset) {
        write(headers, section.header - sectionHeaders + 24, 8, offset);
    };
    for (auto* section : moved) {
        uint64_t alignment = section->alignment;
        // An alignment that is no power of two or exceeds 4096 is ignored, which bounds the
        // padding. At 1001 bytes with an alignment of 16, the section goes to 1008.
        if (alignment > 1 && alignment <= 4096 && (alignment & (alignment - 1)) == 0)
            out.resize((out.size() + alignment - 1) / alignment * alignment, '\0');
        place(*section, out.size());
        out.append(bytes.substr(section->offset, section->size));
    }
    for (const auto& section : sections)
        if (section.debug) {
            size_t at = section.header - sectionHeaders;
            place(section, out.size());
            // The compressed flag promises a compression header at the section's start, which an
            // empty section cannot hold.
            write(headers, at + 8, 8, section.flags & ~kCompressed);
            write(headers, at + 32, 8, 0);
        }
    out.resize((out.size() + 7) / 8 * 8, '\0');
    // The file header must point to the table's new place, so this comes after the padding and
    // before the table is appended. The field is always in `out`, as at least the first 64 bytes
    // were copied.
    write(out, 40, 8, out.size());
    out += headers;
    // Data appended behind the last section or the header table survives; if there is none, this
    // adds nothing.
    out.append(bytes.substr(end));
    return out;
}

int strip(const std::vector<std::string>& args, std::string&, std::string& err)
{
    if (args.size() != 2 || args[0] != "-S") {
        err = "usage: strip -S <file>\n";
        return 1;
    }
    const std::string& file = args[1];
    auto bytes = readWhole(file);
    if (!bytes) {
        err = "error: /usr/bin/strip: can't open file: " + file + "\n";
        return 1;
    }
    if (auto stripped = withoutDebugSections(*bytes)) {
        // The file is replaced only if its bytes differ, so one without debug sections is left
        // untouched.
        if (*stripped != *bytes && !replaceKeepingMode(file, *stripped, file)) {
            err = "error: /usr/bin/strip: can't write " + file + "\n";
            return 1;
        }
        return 0;
    }
    // A file the ELF code turned down still counts as success if its header names an architecture,
    // as with a Mach-O; it stays as it is.
    if (architecturesOf(*bytes, bytes->size()))
        return 0;
    err = "error: /usr/bin/strip: " + file + ": is not an object file\n";
    return 1;
}

} // namespace velmot::platform::sim
