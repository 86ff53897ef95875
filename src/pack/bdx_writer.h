// Writing BDX patches (layout in format/bdx_patch.h): the bytes of a patch from
// records and streams as given, and the extended difference made from the exact
// copies a BDT patch found.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/bdx_patch.h"
#include "pack/bdt_diff.h"

namespace bdx {

struct TBdxRecord {
  uint8_t Tag = kInsert;
  int32_t Seek = 0;  // COPY and COVER
  uint32_t Len = 0;
};

// Where version 3 ends a stretch: at a run of this many zero difference bytes or
// more. Shorter runs stay among the given bytes, where the periodic patterns of
// tables (a changed field every 8 or 24 bytes) compress as repeats; the
// alternative, every run of zeros (1), leaves fewer bytes to compress and wins
// where the changes are scattered. Per patch, the quicker compression of the two
// decides (Restretched).
inline constexpr uint32_t kZerosFrom = 32;

// Header, records and streams exactly as given, in the layout of `version` (1, 2
// or 3), checked against nothing: a patch may be made to break any rule on
// purpose. `diff` is the whole difference sequence; version 3 writes it as
// stretches that end at runs of `zerosFrom` zeros or more.
std::vector<uint8_t> WriteBdx(uint32_t oldSize, uint32_t newSize,
                              std::span<const TBdxRecord> records,
                              std::span<const uint8_t> diff, std::span<const uint8_t> literals,
                              uint8_t version = kVersion3, uint32_t zerosFrom = kZerosFrom);

// A version 3 patch with its difference sequence laid out again as stretches that
// end at runs of `zerosFrom` zeros or more; empty when `patch` is not a version 3
// patch that reads against an old file of its OldSize.
std::vector<uint8_t> Restretched(std::span<const uint8_t> patch, uint32_t zerosFrom);

// A varint of the length and seek streams.
void AppendVarint(std::vector<uint8_t>& out, uint32_t v);

// The extended difference of `oldFile` and `newFile`, grown from the exact copies
// of `bdtPatch`, a BDT patch that turns the one into the other. Around each copy
// the stretches of new bytes are covered from the old file wherever most of their
// bytes agree with it: forwards from the end of a copy, backwards from the start
// of the next one, and a stretch between two copies that the old file holds at
// the same distance is covered whole when it is short or mostly equal. Runs that
// follow one another in both files become one cover, apart from long exact copies,
// which stay copies that the patcher need not scan for references. False,
// with `error`, when `bdtPatch` does not apply to `oldFile` or does not make
// `newFile`.
bool MakeBdx(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile,
             std::span<const uint8_t> bdtPatch, std::vector<uint8_t>& out, std::string& error);

// The old file with the references, addresses and object fields (`fields`, the
// old file's) of each stretch of `map` re-aimed as a REFCOVER, an ADDRCOVER and an
// OBJCOVER of that stretch would re-aim them.
std::vector<uint8_t> Projected(std::span<const uint8_t> oldFile, const TOldMap& map,
                               std::span<const TObjectField> fields);

// The later passes look copies up at every kCoverStep-th position only: on
// mariadbd the extended difference took 7.8 s instead of 21.8 (943,265 bytes became
// 950,657), on postgres 2.4 s instead of 3.3 (330,316 became 328,436). Every second
// position: 10.7 s and 943,829 bytes. Since the sieve, every sixteenth position:
// the later pass's matching of mariadbd took 0.82 times the CPU time, and the
// patches came out a little smaller (mariadbd 996,354 bytes against 998,492 at
// every fourth, 1,002,232 at every eighth, 1,009,051 at every 32nd; postgres
// 338,224 against 339,730, 339,576 and 342,076). A small file steps as well: grubx64's
// build took 0.97 times the CPU time for 0.5% more bytes (21,968 against 21,860).
// A step larger than MinMatch - kSieveBytes + 1 could look a copy up only where
// fewer than kSieveBytes of it are left.
inline constexpr uint32_t kCoverStep = 16;
// The matcher's tuning for the later passes of an extended difference (below):
// only long resumptions and long matches, since covers bridge what lies between.
// On the benchmark's executables (postgres, mariadbd, grubx64, bytes, every
// position looked up): {16, 32} 330,316, 943,265, 34,436; {16, 24} 349,544,
// 951,505, 38,292; {24, 32} 330,146, 941,284, 39,264; {20, 32} 330,126, -, 35,223;
// {8, 32} 331,966, -, 38,932; {16, 40} 334,041, -, 38,042; {32, 48} 391,641,
// 1,065,857, -; the code tuning {4, 16} 447,039, 1,275,874, - (two passes).
inline constexpr bdt::TMatchTuning kCoverTuning = {16, 32, kCoverStep};
static_assert(bdt::kSieveBytes <= kCoverTuning.MinMatch);  // a sieved walk misses none
static_assert(kCoverStep + bdt::kSieveBytes <= kCoverTuning.MinMatch + 1);
// How an old file is indexed for an extended difference, its BDT patch's and its
// later passes' (`options` otherwise kept): a file of code or of mixed bytes (less
// than bdt::kTextShare printable) in two stages whatever its size, a block table
// and a suffix array of what its long runs leave, with copies looked up wherever
// the tuning asks. A file of bdt::kTwoStageFrom bytes or more is matched in two
// stages at their own step anyway; text keeps the suffix array of the whole file
// (two stages made 4 MB of the record file's patch 3.9% larger). On the
// benchmark's executables, in paired runs of the builder, the later passes alone
// in two stages took 0.68 (grubx64), 0.70 (postgres) and 0.84 (mariadbd) times the
// CPU time, with peaks 119 -> 94 MB (postgres) and 240 -> 222 MB (mariadbd); the
// patches: 20,864 -> 20,325, 328,436 -> 328,406 and 950,657 -> 973,973 bytes
// (looking up every second position of mariadbd's instead of every fourth:
// 955,281 bytes in 1.8 s more). The BDT patch's index in two stages as well made
// them 20,113, 327,837 and 935,718 bytes: its copies seed the covers as densely,
// and the suffix array of the whole old file is never made. With the two stages'
// own step of bdt::kTwoStageStep, grubx64's patch came out at 22,035 bytes.
// Whatever is matched in two stages is sieved (DiffOptions::sieved): in paired
// runs of the builder's steps postgres took 0.83 and the record pair 0.95 times
// the CPU time, for the same postgres patch, 1,051 bytes more of mariadbd's and
// 77 of the record's. The BDT patch made with it seeds covers
// (DiffOptions::seedsCovers): no tuning of it is judged.
bdt::DiffOptions CoverIndexing(std::span<const uint8_t> oldFile, bdt::DiffOptions options = {});

// The copies and inserts of `bdtPatch`, a BDT patch checked against an old file of
// `oldSize` bytes, as a BDX patch: the same new file, with the record numbers as
// varints in streams of their own, which compress better than BDT's fixed-size
// records between the literal bytes (the 200 MB record pair: 0.67 MB against 0.69).
// False, with `error`, when the patch does not read.
bool Recoded(std::span<const uint8_t> bdtPatch, uint64_t oldSize, std::vector<uint8_t>& out,
             std::string& error);

// A run of new bytes is taken for code, and made a CODE run, when at least this
// share (in percent) of the references the scan finds in it point inside the new
// file: those of code mostly do, bytes of data that only look like instructions
// point anywhere. (The benchmark's postgres: 384,165 bytes at 60%, 387,748 at 90%,
// 388,173 making every run a CODE run, 422,380 with none.)
inline constexpr uint32_t kCodeShare = 60;

// A version 3 patch with each INSERT run that is taken for code made a CODE run;
// empty when `patch` is not a version 3 patch that reads against an old file of
// its OldSize.
std::vector<uint8_t> WithCodeRuns(std::span<const uint8_t> patch);

// Whether covers are worth growing for `newFile`: not for a large text file (the
// one tuning bdt::TuningsFor gives it is the text tuning), where the copy-only
// patch has been the smaller one (a 200 MB record file: 0.86 MB against 0.89 to
// 0.97 MB) and a second matching pass costs seconds; its extended difference is
// the copy-only patch Recoded. `passed` as for bdt::TuningsFor.
bool WorthExtending(std::span<const uint8_t> newFile,
                    const std::function<void(bdt::DiffPhase, uint64_t)>& passed = nullptr);

// The most matching passes an extended difference makes. On the benchmark's
// executables each pass after the first makes a smaller patch than the one before
// until the third (quick compressions of postgres: 524,918, 424,695, 411,734, then
// 420,448 bytes; mariadbd 1,599,107, 1,113,655, 1,039,899, then 1,063,696). The
// third pass is not made: it took 1.1 to 1.25 times the build's CPU time for 3
// to 7% of the patch (payloads with it and without: grubx64 21,169 / 21,968,
// postgres 328,943 / 338,263, mariadbd 929,716 / 996,354 bytes).
inline constexpr int kPasses = 2;
// A later pass whose patch is less than this share of the first's size, before
// compression, is kept without compressing the first to compare: on the
// benchmark's executables the second pass's patch was 0.62 to 0.83 times the
// first's before compression and 0.62 to 0.77 times after (grubx64, postgres,
// mariadbd); the first one's quick compression took 4 ms, 0.05 s and 0.26 s.
inline constexpr double kRawMargin = 0.9;

// The extended difference of `newFile` against `oldFile`, in passes. The first
// grows covers (MakeBdx) from the copies of `bdtPatch`, the BDT patch of the two
// files. Each later one matches the new file again, with kCoverTuning, against
// the old file projected by where the best patch so far moved each old byte
// (Projected), and grows covers on that; the passes go on while each makes a patch
// that a quick compression finds smaller than the one before (or, against the
// first, that is clearly smaller before compression: kRawMargin), kPasses at most.
// The best patch is kept, its difference laid out in the stretches, and its new
// bytes in the runs (WithCodeRuns or not), that a quick compression finds
// smaller (for the runs, of the tags and new bytes alone, the streams they
// change). Where no later pass made a smaller patch, covers grown from a
// kCoverTuning match against the old file itself are tried as well. The first
// pass starts from the BDT patch's copies rather than from a matching of its own:
// its map of where the old bytes went is denser, which makes a better projection
// (two passes, tuning {16, 24}: postgres 362,263 bytes against 384,484 from a
// match of its own, mariadbd 1,018,000 against 1,081,087), and the builder saves
// a walk over the new file (mariadbd: 4.4 s of 23.9).
// `indexing`, when given, is how the BDT patch indexed the old file (CoverIndexing):
// the passes index as it did, hooks aside, without judging the old file's kind again.
bool MakeExtendedDifference(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile,
                            std::span<const uint8_t> bdtPatch, std::vector<uint8_t>& out,
                            std::string& error, const bdt::DiffOptions* indexing = nullptr);

}  // namespace bdx
