// The offsets that ELF relocatable objects (64-bit, little-endian) inside a file
// count from their sections: where the relocations of a section apply, where its
// symbols lie, the addends of relocations against a section, where each section
// and the section table lie; and the sizes of sections and symbols, which are
// offsets of their ends from their starts. A module loader's image or an archive
// carries such objects whole; when code is added to one, every offset after the
// change moves by the same amount, though nothing else in the tables changed.
// OBJCOVER runs of a BDX patch (bdx_patch.h) predict those moves from the patch's
// map.
//
// An object is found at every "\x7fELF" whose header says 64-bit, little-endian,
// relocatable (e_type 1), with 64-byte section headers that lie in the file; the
// search for the next one resumes after the farthest of its section table and the
// bytes of its sections. A section has bytes in the file when its type is not 0
// or 8 and they lie in the file. The object's fields, each eight bytes read as a
// u64 and the old position it counts from (its base):
//   e_shoff (header + 0x28)                             base: the object's start
//   sh_offset (section header + 24) of every section     base: the object's start
//     but those of type 0
//   sh_size (+32) of every section with bytes            base: its start
//   of each symbol table (type 2, sh_entsize 24) that has bytes, every symbol's
//     st_value (+8) when its st_shndx names a section with bytes
//                                                        base: that section's start
//     and then its st_size (+16), when the symbol's start lies in the file
//                                                        base: the symbol's start
//   of each relocation table (type 4, sh_entsize 24) that has bytes and whose
//   sh_info names a section with bytes, every entry's
//     r_offset (+0)                                      base: the section of sh_info
//     r_addend (+16), when sh_link names a symbol table with bytes and the entry's
//     symbol (r_info >> 32) is in it, of type STT_SECTION (st_info & 15 == 3),
//     naming a section with bytes                        base: that section's start
// An object whose symbol and relocation tables and section table overlap one
// another gives no fields. The fields of all objects are kept in order of place,
// each one that overlaps the one before it dropped: at most one field per eight
// bytes of the file, so the table never takes more bytes than the file.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace bdx {

struct TObjectField {
  uint32_t Place = 0;  // where its eight bytes start
  uint32_t Base = 0;   // the position its value counts from
};

// The fields of the objects in `file` (of fewer than 2^32 bytes), in order of
// place, none overlapping.
std::vector<TObjectField> ObjectFields(std::span<const uint8_t> file);

}  // namespace bdx
