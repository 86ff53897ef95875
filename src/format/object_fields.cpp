/*
 * Finds the 64-bit little-endian ELF relocatable objects inside a file and lists the eight-byte
 * offset fields they hold, each with the position its value counts from. ObjectFields scans for
 * the magic. ReadObject checks each candidate's header and reads its section table into TSection
 * entries. AddFields then walks the section headers, symbol tables and relocation tables to
 * collect fields. The fields of all objects are sorted by place and thinned so that none overlaps
 * another.
 */
#include "format/object_fields.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace bdx {

namespace {

// ELF section types SHT_NOBITS, SHT_SYMTAB and SHT_RELA, and the symbol type STT_SECTION.
constexpr uint32_t kNoBits = 8, kSymbolTable = 2, kRelocations = 4;
constexpr uint64_t kHeaderSize = 64, kSectionHeaderSize = 64, kEntrySize = 24;
constexpr uint8_t kSectionSymbol = 3;

struct TSection {
  uint32_t Type = 0;
  uint64_t Offset = 0, Size = 0;  // from the object's start
  uint32_t Link = 0, Info = 0;
  uint64_t EntrySize = 0;
  bool HasBytes = false;
};

// The object at `at`, when its header and section table read; `end` is then
// where the search for the next one resumes.
bool ReadObject(std::span<const uint8_t> file, uint64_t at, std::vector<TSection>& sections,
                uint64_t& end) {
  // The caller always passes an `at` inside the file, so this cannot wrap.
  const uint64_t room = file.size() - at;
  if (room < kHeaderSize) return false;
  const uint8_t* h = file.data() + at;
  // ELFCLASS64, little-endian data, and e_type 1 (relocatable).
  if (h[4] != 2 || h[5] != 1 || le::Get16(h + 16) != 1) return false;
  const uint64_t tableAt = le::Get64(h + 0x28);
  const uint16_t entry = le::Get16(h + 0x3A), count = le::Get16(h + 0x3C);
  // tableAt is checked against room before room - tableAt is taken, so the subtraction cannot
  // wrap; a count of at most 65535 times 64 cannot overflow.
  if (entry != kSectionHeaderSize || count == 0 || tableAt > room ||
      uint64_t{count} * kSectionHeaderSize > room - tableAt)
    return false;
  // Widened below by the end of every section with bytes, so `end` is the farthest of the table
  // and those bytes, counted from the object's start.
  end = tableAt + uint64_t{count} * kSectionHeaderSize;
  sections.assign(count, TSection());
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* s = h + tableAt + uint64_t{k} * kSectionHeaderSize;
    TSection& section = sections[k];
    section.Type = le::Get32(s + 4);
    section.Offset = le::Get64(s + 24);
    section.Size = le::Get64(s + 32);
    section.Link = le::Get32(s + 40);
    section.Info = le::Get32(s + 44);
    section.EntrySize = le::Get64(s + 56);
    // Offset <= room is tested first, so room - Offset cannot wrap.
    section.HasBytes = section.Type != 0 && section.Type != kNoBits && section.Offset <= room &&
                       section.Size <= room - section.Offset;
    if (section.HasBytes) end = std::max(end, section.Offset + section.Size);
  }
  return true;
}

// Whether section `k` has bytes in the file; `type`, when not 0, must be its type.
bool Holds(const std::vector<TSection>& sections, uint64_t k, uint32_t type = 0) {
  return k < sections.size() && sections[k].HasBytes && (type == 0 || sections[k].Type == type);
}

bool IsTable(const TSection& s, uint32_t type) {
  return s.HasBytes && s.Type == type && s.EntrySize == kEntrySize;
}

// The fields of the object at `at` with `sections`, added to `fields`; none when
// its tables overlap.
void AddFields(std::span<const uint8_t> file, uint64_t at, const std::vector<TSection>& sections,
               std::vector<TObjectField>& fields) {
  const uint8_t* h = file.data() + at;
  const uint64_t tableAt = le::Get64(h + 0x28);
  // The tables read must not overlap, so that each entry is read once and the work
  // follows the object's size.
  std::vector<std::pair<uint64_t, uint64_t>> read = {
      {tableAt, tableAt + sections.size() * kSectionHeaderSize}};
  for (const TSection& s : sections)
    if (IsTable(s, kSymbolTable) || IsTable(s, kRelocations)) read.push_back({s.Offset, s.Offset + s.Size});
  // After sorting by start, each range must begin at or after the previous one's end: {64, 128}
  // then {100, 200} overlap, and the object gives no fields.
  std::sort(read.begin(), read.end());
  for (size_t k = 1; k < read.size(); ++k)
    if (read[k].first < read[k - 1].second) return;

  // Places and bases are stored from the file's start; they fit 32 bits because ObjectFields
  // refuses files of 2^32 bytes or more.
  const auto add = [&](uint64_t place, uint64_t base) {
    fields.push_back({static_cast<uint32_t>(at + place), static_cast<uint32_t>(at + base)});
  };
  add(0x28, 0);
  const uint64_t room = file.size() - at;
  for (size_t k = 0; k < sections.size(); ++k) {
    const uint64_t header = tableAt + k * kSectionHeaderSize;
    if (sections[k].Type != 0) add(header + 24, 0);
    if (sections[k].HasBytes) add(header + 32, sections[k].Offset);
  }
  for (const TSection& s : sections) {
    if (IsTable(s, kSymbolTable)) {
      // Only whole 24-byte entries are read; a trailing partial entry is skipped.
      for (uint64_t e = s.Offset; e + kEntrySize <= s.Offset + s.Size; e += kEntrySize) {
        // st_shndx lies at +6, st_value at +8 and st_size at +16 of a symbol entry.
        const uint16_t index = le::Get16(h + e + 6);
        if (!Holds(sections, index)) continue;
        const uint64_t value = le::Get64(h + e + 8);
        add(e + 8, sections[index].Offset);
        // The symbol's start lies in the file; HasBytes guarantees that Offset <= room.
        if (value <= room - sections[index].Offset) add(e + 16, sections[index].Offset + value);
      }
    } else if (IsTable(s, kRelocations) && Holds(sections, s.Info)) {
      const uint64_t target = sections[s.Info].Offset;
      const TSection* symbols =
          Holds(sections, s.Link) && IsTable(sections[s.Link], kSymbolTable) ? &sections[s.Link] : nullptr;
      for (uint64_t e = s.Offset; e + kEntrySize <= s.Offset + s.Size; e += kEntrySize) {
        add(e, target);
        if (!symbols) continue;
        // r_info at +8 holds the symbol index in its high 32 bits.
        const uint64_t symbol = le::Get64(h + e + 8) >> 32;
        // Keeps the symbol's entry inside its table's bytes.
        if (symbol >= symbols->Size / kEntrySize) continue;
        const uint8_t* sym = h + symbols->Offset + symbol * kEntrySize;
        const uint16_t index = le::Get16(sym + 6);
        if ((sym[4] & 15) == kSectionSymbol && Holds(sections, index))
          add(e + 16, sections[index].Offset);
      }
    }
  }
}

}  // namespace

std::vector<TObjectField> ObjectFields(std::span<const uint8_t> file) {
  std::vector<TObjectField> fields;
  if (file.size() > UINT32_MAX) return fields;
  static const uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
  std::vector<TSection> sections;
  uint64_t at = 0;
  // memchr stops three bytes short of the end, so the four-byte memcmp stays in the file.
  while (file.size() - at >= sizeof kMagic) {
    const uint8_t* p = static_cast<const uint8_t*>(
        std::memchr(file.data() + at, kMagic[0], file.size() - at - (sizeof kMagic - 1)));
    if (!p) break;
    at = static_cast<uint64_t>(p - file.data());
    uint64_t end = 0;
    if (std::memcmp(p, kMagic, sizeof kMagic) != 0 || !ReadObject(file, at, sections, end)) {
      // A rejected candidate moves the search on by one byte only.
      ++at;
      continue;
    }
    AddFields(file, at, sections, fields);
    // Skipping at least the header size guarantees progress even when `end` is small.
    at += std::max(end, kHeaderSize);
  }
  std::stable_sort(fields.begin(), fields.end(),
                   [](const TObjectField& a, const TObjectField& b) { return a.Place < b.Place; });
  size_t kept = 0;
  for (const TObjectField& f : fields)
    if (kept == 0 || f.Place >= fields[kept - 1].Place + 8) fields[kept++] = f;
  fields.resize(kept);
  return fields;
}

}  // namespace bdx
