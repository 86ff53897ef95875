/*
 * Maps or reads a file for the package builder, sums it while letting go of its pages, and builds
 * the diff hook that releases both files' pages as the passes advance.
 */
#include "pack/file_bytes.h"

#include <algorithm>

#include "format/checksum.h"
#include "pack/bdt_diff.h"
#include "pack/builder.h"

namespace pkg {

// Resetting first drops any earlier mapping or copy.
bool TFileBytes::Map(const std::string& path, std::string& error) {
  *this = TFileBytes();
  if (!map_.OpenRead(path)) {
    error = "cannot read " + path + ": " + os::LastErrorText();
    return false;
  }
  if (map_.size() >= 0x100000000ull) {
    map_.Close();
    error = path + " is 4 GiB or larger";
    return false;
  }
  // Populated at once and kept whole, so later Release calls do nothing here.
  if (map_.size() < kKeptWholeBelow) {
    keptWhole_ = true;
    map_.Populate();
  }
  return true;
}

bool TFileBytes::Read(const std::string& path, std::string& error) {
  *this = TFileBytes();
  return ReadWholeFile(path, copy_, error);
}

uint32_t TFileBytes::Sum() {
  const std::span<const uint8_t> b = Bytes();
  TChecksum sum;
  // Summed piece by piece, each released after, so a large mapped file holds about one piece at a
  // time.
  for (size_t at = 0; at < b.size(); at += bdt::kPassStep) {
    const size_t n = std::min<size_t>(bdt::kPassStep, b.size() - at);
    sum.Update(b.subspan(at, n));
    Release(at, at + n);
  }
  return sum.Final();
}

std::function<void(bdt::DiffPhase phase, uint64_t done)> ReleasingPasses(TFileBytes& oldFile,
                                                                         TFileBytes& newFile) {
  return [&oldFile, walking = TPassRelease(newFile, oldFile, false)](bdt::DiffPhase phase,
                                                                     uint64_t done) mutable {
    if (phase == bdt::DiffPhase::Sorting) {
      oldFile.Release(0, done);
    } else {
      walking(done);
      // A walk following the old file reads it in order, so it is let go of every step, not only
      // after the walk.
      if (phase == bdt::DiffPhase::Following) oldFile.ReleaseAll();
    }
  };
}

}  // namespace pkg
