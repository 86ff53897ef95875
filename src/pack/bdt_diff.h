// The difference generator behind the package builder: finds long exact matches
// of a new file in an old one through a suffix array of the old file and writes
// them as BDT copy records (layout in patch.h), the bytes in between becoming
// literal data.
//
// The suffix array is built with SA-IS (linear time). A large old file is indexed
// sparsely: only the suffixes at every `stride`-th position are sorted (the old
// file read as a string of stride-byte symbols), which divides the index's memory
// by the stride. A match that starts at an unsampled position is found from the
// first sampled position inside it and grown backwards, so with stride s every
// common run of at least s + 1 bytes can still be found.
//
// Matching walks the new file once. At each position the old bytes right after the
// last copy (shifted by the literal bytes since) are tried first: that is where an
// edit in place resumes, and such a copy costs the least. Otherwise the suffix array
// gives the longest match anywhere in the old file, and among equally long ones the
// one closest to that expected place.
//
// A large old file is matched in two stages, so that the memory follows the
// changed part of the file rather than the file. Its index is a block table
// (block_table.h), a few bytes per 16 old bytes. Diffing a new file first walks it
// through the table and grows both ways every run in which two blocks of the old
// file follow each other (the anchors); the old bytes that no anchor took are then
// gathered and suffix-sorted as above (only they), and the walk described above
// finds its matches in both: the anchor that covers the position, and the longest
// match in the leftover old bytes. Neither stage reads the old file at random:
// the table says whether a block's successor follows too before any old byte is
// compared, and the leftover is matched in its own copy. So both walks read the
// old file only along the copies they follow, and its pages can be let go of as
// they go.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/patch.h"
#include "pack/block_table.h"
#include "pack/payload_encode.h"

namespace bdt {

// Sorting: the old file's index is built. Matching: a walk over the new file.
// Following (only to DiffOptions::passed): a walk over the new file that reads
// the old file only along the copies it follows, in about the order of the new
// file, so that the old file's pages may be let go of as it goes.
enum class DiffPhase { Sorting, Matching, Following };

inline constexpr size_t kLongHeadsFrom = size_t{1} << 20;
inline constexpr unsigned kLongHeadBits = 22;

struct DiffOptions {
  // Bytes the index may take while it is built (about 12 bytes per sorted
  // suffix at worst); the stride is the smallest power of two up to 8 that keeps
  // within it. 0 means the default.
  uint64_t indexBudget = 0;
  // 0: chosen from indexBudget; otherwise 1, 2, 4 or 8.
  uint32_t stride = 0;
  // Called now and then with the phase, the work done and the work in all
  // (sorting reports its steps, matching the new bytes walked).
  std::function<void(DiffPhase phase, uint64_t done, uint64_t total)> progress;
  // Called every kPassStep bytes or so of the long passes over the files: the old
  // file's block table (Sorting, `done` its old bytes entered) and each walk over
  // the whole new file (Matching, `done` its new bytes walked). The pass reads the
  // file it walks in order, the old file anywhere; whatever of their memory the
  // caller lets go meanwhile it gets back when read again (the pages of a mapped
  // file). A Following pass reads the old file only near its copies, and the
  // caller may let all of the old file go each time. Called from one thread only:
  // the walks that report progress.
  std::function<void(DiffPhase phase, uint64_t done)> passed;
  // Old files of at least this many bytes (up to TBlockTable::kMaxOld, about
  // 1 GiB) are matched in two stages. 0 means kTwoStageFrom.
  uint64_t twoStageFrom = 0;
  // Two stages: the walk looks copies up at every twoStageStep-th position of the
  // new file at least (TMatchTuning::LookupStep). 0 means kTwoStageStep.
  uint32_t twoStageStep = 0;
  // From this many indexed suffixes on, searches start from the first
  // kLongHeadBits bits rather than the first two bytes (a 16 MiB table).
  size_t longHeadsFrom = kLongHeadsFrom;
  // Two stages: the leftover gets a sieve of its strings of kSieveBytes (TSieve),
  // and the walk searches the sorted text only from new positions whose string
  // may be among them. Fewer than one search in fifty found a copy on the
  // benchmark's executables; a copy that reaches kSieveBytes only once grown back
  // into the bytes before its piece can be missed (a few dozen in mariadbd).
  bool sieved = false;
  // The patch seeds the covers of an extended difference, which grow from its
  // copies: where every tuning would be tried (a large file of mixed bytes, a small
  // one not of text), the code tuning alone is, without judging each by a quick
  // compression. Its shorter copies seed covers better: grown from the text
  // tuning's, postgres' extended patch came out 414,871 bytes against 339,730,
  // mariadbd's 1,068,209 against 998,492. Of
  // the benchmark's executables only grubx64 is small enough to be judged (the
  // others are large and of code): the judging picked the code tuning there and
  // took three quarters of the BDT patch's time (the make without it: 0.73 times
  // the CPU time in paired runs).
  bool seedsCovers = false;
};

inline constexpr uint64_t kTwoStageFrom = 32ull << 20;
// On the 200 MB record pair a step of 4 took a fifth off the diff's time, and the
// patch came out a little smaller (fewer short finds at the edges of the changes).
inline constexpr uint32_t kTwoStageStep = 4;
inline constexpr uint64_t kPassStep = 4ull << 20;

inline constexpr uint64_t kDefaultIndexBudget = 768ull << 20;
// The first `bytes` bytes of p (zeros past `avail`) as a number.
uint32_t HeadKey(const uint8_t* p, size_t avail, unsigned bytes);

// The stride DiffOptions gives for an old file of `oldSize` bytes.
uint32_t ChooseStride(uint64_t oldSize, const DiffOptions& options);

// A patch as records and literal data (the tail included), ready for WritePatch.
struct TDiff {
  uint32_t OldSize = 0;
  uint32_t NewSize = 0;
  std::vector<TPatchRecord> Records;
  std::vector<uint8_t> Literals;
  uint64_t CopiedBytes = 0;  // new bytes taken from the old file
  uint64_t SortedBytes = 0;  // old bytes whose suffixes were sorted for it
};

// How readily the matcher takes a copy, in new bytes: a copy that resumes where
// the old file was expected, and a copy from anywhere else. What pays depends on
// how well the bytes left as literal data compress: little for machine code, so
// short copies pay; a lot for text, where a short copy from elsewhere costs more
// than the text it saves.
struct TMatchTuning {
  uint32_t MinResume = 4;
  uint32_t MinMatch = 16;
  // Copies from anywhere are looked up at every LookupStep-th position of the new
  // file only: one at least MinMatch long is still found from a position inside
  // it and grown back, though not always the longest.
  uint32_t LookupStep = 1;
};
// The tunings the smallest patch is chosen from: for code-like and for text-like
// data.
inline constexpr TMatchTuning kTunings[] = {{4, 16}, {8, 32}};
inline constexpr size_t kCodeTuning = 0, kTextTuning = 1;

// Two stages: a run of the old bytes that no long run of the new file took, where
// it lies in the sorted text, in the old file and in the framed copy.
struct TLeftoverPiece {
  uint32_t At;
  uint32_t Old;
  uint32_t Framed;
};
// Two stages: a long run of the new file found in the old one through the block
// table.
struct TAnchor {
  uint32_t New;
  uint32_t Old;
  uint32_t Len;
};
struct TLeftover;

// Which strings of kSieveBytes bytes a text may hold: a table of bits, one set for
// the hash of each string put in. A string never put in is found absent unless
// its hash meets another's, which at 8 bits per string is one time in nine.
// kSieveBytes is the least MinMatch of the tunings, so a position it turns away
// starts no copy worth a record.
inline constexpr size_t kSieveBytes = 16;
static_assert(kSieveBytes <= kTunings[kCodeTuning].MinMatch &&
              kSieveBytes <= kTunings[kTextTuning].MinMatch);
class TSieve {
 public:
  // An empty table for about `strings` strings; std::bad_alloc without memory.
  void Reset(size_t strings);
  bool Empty() const { return block_.data() == nullptr; }
  // p[0..kSieveBytes) in the table.
  void Put(const uint8_t* p) {
    const uint64_t b = Bit(p);
    Bits()[b >> 6] |= uint64_t{1} << (b & 63);
  }
  // Asks for the bits of p[0..kSieveBytes), to be at hand when MayHold asks.
  void Prefetch(const uint8_t* p) const { __builtin_prefetch(&Bits()[Bit(p) >> 6]); }
  // False when p[0..kSieveBytes) was never put in.
  bool MayHold(const uint8_t* p) const {
    const uint64_t b = Bit(p);
    return (Bits()[b >> 6] >> (b & 63) & 1) != 0;
  }

 private:
  // The string's bit: its hash's top 32 bits scaled to the table.
  uint64_t Bit(const uint8_t* p) const { return (Hash(p) >> 32) * count_ >> 32; }
  static uint64_t Hash(const uint8_t* p) {
    static_assert(kSieveBytes == 16);
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    return h * 0xBF58476D1CE4E5B9ull;
  }
  // Zeroed fresh pages, which the kernel may make 2 MiB ones: the table is read
  // from anywhere.
  os::LargeBlock block_{0};
  uint64_t* Bits() const { return reinterpret_cast<uint64_t*>(block_.data()); }
  uint64_t count_ = 0;  // bits in the table, below 2^32
};

// The old file's index. Build it first, then diff any number of new files against
// the same old file; the old bytes must stay in place meanwhile. Building before
// the new file is read keeps the peak memory down.
class TOldIndex {
 public:
  // False, with `error`, for an old file of 2 GiB or more or when memory runs out.
  bool Build(std::span<const uint8_t> oldFile, const DiffOptions& options, std::string& error);
  // 1, 2, 4 or 8 for a suffix array of the whole old file; 0 for two stages.
  uint32_t Stride() const { return blocks_.Empty() ? stride_ : 0; }
  bool TwoStage() const { return !blocks_.Empty(); }
  // The hook the index was built with (DiffOptions::passed).
  const std::function<void(DiffPhase, uint64_t)>& Passed() const { return options_.passed; }
  bool SeedsCovers() const { return options_.seedsCovers; }
  // False, with `error`, for a new file of 2 GiB or more. Safe to call from several
  // threads at once; progress is reported when `report` is set.
  bool Diff(std::span<const uint8_t> newFile, TDiff& out, std::string& error,
            const TMatchTuning& tuning = TMatchTuning(), bool report = true) const;
  // Two stages: the leftover of `newFile`, made once for diffs with any tuning.
  bool Prepare(std::span<const uint8_t> newFile, TLeftover& leftover, std::string& error) const;
  // Diff with the leftover that Prepare made for a file of which `newFile` is the
  // bytes from `from` on (a slice of it, or all of it).
  bool Diff(std::span<const uint8_t> newFile, const TLeftover& leftover, size_t from, TDiff& out,
            std::string& error, const TMatchTuning& tuning, bool report) const;

 private:
  std::span<const uint8_t> old_;
  std::vector<uint32_t> sa_;     // old positions of the sampled suffixes, sorted
  std::vector<uint32_t> heads_;  // where each start of headBits_ bits begins in sa_
  unsigned headBits_ = 16;
  uint32_t stride_ = 1;
  TBlockTable blocks_;  // two stages: the whole index
  DiffOptions options_;

  // The walk over the new file: with the suffix array of this index, or in two
  // stages with the leftover's (and its anchors), `newFile` being the bytes from
  // `from` on of the file the leftover was made for.
  void Walk(std::span<const uint8_t> newFile, const TLeftover* leftover, size_t from, TDiff& out,
            const TMatchTuning& tuning, bool report) const;
};

// What the first stage found for a new file: its anchors, in the order of the
// new file, and the old bytes that no anchor takes, gathered into one text and
// suffix-sorted. Framed holds the pieces again, each with a few old bytes
// either side, in which the copies found in them are measured.
struct TLeftover {
  std::vector<TAnchor> Anchors;
  std::vector<uint8_t> Text;
  std::vector<uint8_t> Framed;
  std::vector<TLeftoverPiece> Pieces;
  TOldIndex Index;
  TSieve Sieve;  // the old strings at the text's positions (DiffOptions::sieved)
};

// The tunings (indices into kTunings) worth trying on `newFile`. A small file, or
// one that is neither clearly text nor clearly binary, is tried with all of them;
// a large one only with the tuning its kind needs: the text tuning when at least
// kTextShare of its bytes are printable, the code tuning when at most kBinaryShare
// are. Diffing and compressing a large file twice costs more than the tuning that
// loses could ever save. A file of kSampledFrom bytes or more is judged by
// kSamples stretches of kSampleBytes spread over it, so that it need not be read
// whole; `passed`, when given, hears of each (Matching, `done` where it ended) and
// may let the mapped file's memory go: where the cache holds a file in pages of
// 2 MiB, 256 samples touch every page of a 200 MB file.
inline constexpr size_t kTryAllBelow = 4u << 20;
inline constexpr double kTextShare = 0.85, kBinaryShare = 0.60;
inline constexpr size_t kSampledFrom = kTwoStageFrom, kSamples = 256, kSampleBytes = 16u << 10;
std::vector<size_t> TuningsFor(std::span<const uint8_t> newFile,
                               const std::function<void(DiffPhase, uint64_t)>& passed = nullptr);
// The share of printable bytes in `file`, judged as TuningsFor judges a large file
// (by samples from kSampledFrom bytes on, `passed` as there).
double PrintableShare(std::span<const uint8_t> file,
                      const std::function<void(DiffPhase, uint64_t)>& passed = nullptr);

// Patches are judged by a quick compression at this preset, which ranks them as the
// full one does at a fraction of its time; only the winner is compressed in full.
inline constexpr uint32_t kJudgingPreset = 1;
// Forms of one patch are ranked against each other with the preset's own
// dictionary rather than the packages' 8 MiB, whose match chains the quick
// search walks through cache misses: on mariadbd's patches and 8 MB of it and of
// the record file the compression took 0.55 to 0.65 times the time, with sizes
// within 1%, and the benchmark's four patches came out the same bytes (the
// builder's make: 0.90 to 0.92 times the CPU time).
inline constexpr uint32_t kJudgingDict = 1u << 20;
// `encode` for ranking forms of a patch by their quick compression: the judging
// preset and dictionary, no progress reported. A preset that low already is
// kept with its dictionary, since that compression is then the full one.
payload::EncodeOptions Judging(payload::EncodeOptions encode);

// The patch with every tuning of TuningsFor (the code tuning alone where the
// index seeds covers, DiffOptions::seedsCovers; side by side when there are cores for
// it), each compressed quickly to see which is smallest. Progress is reported for
// the first tuning's matching. In two stages the tunings are judged on a slice
// from the middle of the file and only the winner diffs it whole. `framed` gets
// the patch's payload when the quick compression was the one `encode` asks for
// (its preset is that low), and is empty otherwise.
// The index is taken over and let go of once the patch is chosen: a compression
// of the patch, which takes about nine bytes per byte of it at the highest
// levels, then does not meet it in memory.
bool SmallestPatch(TOldIndex index, std::span<const uint8_t> newFile,
                   const payload::EncodeOptions& encode, std::vector<uint8_t>& patch,
                   std::vector<uint8_t>& framed, std::string& error);
// SmallestPatch, its patch then compressed as an entry payload with `encode`
// (progress reported) unless the quick compression already was that.
bool SmallestPatchPayload(TOldIndex index, std::span<const uint8_t> newFile,
                          const payload::EncodeOptions& encode, std::vector<uint8_t>& patch,
                          std::vector<uint8_t>& framed, std::string& error);

// Index, diff and WritePatch in one call.
bool MakeBdtPatch(std::span<const uint8_t> oldFile, std::span<const uint8_t> newFile,
                  const DiffOptions& options, std::vector<uint8_t>& patch, std::string& error);

// SA-IS: the suffix array of s[0..n), where s[n-1] is 0 and occurs nowhere else
// and every symbol is at most `maxSymbol`. `sa` receives n entries (the first is
// n - 1). Used for the index; exposed for its tests.
void SuffixSort(const uint32_t* s, int32_t* sa, int32_t n, uint32_t maxSymbol);

}  // namespace bdt
