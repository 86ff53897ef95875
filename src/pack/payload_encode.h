// The writer side of the payload framing: a one-byte filter flag, the LZMA
// properties and dictionary size, the unpacked size, then raw LZMA1 data without
// an end marker. Used by the package builder and by tests.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace payload {

struct EncodeOptions {
  uint32_t preset = 6;                   // 0..9, the LZMA effort
  bool extreme = false;                  // the preset's slower, sometimes smaller variant
  uint32_t dictSize = 8u * 1024 * 1024;  // 8 MiB, what the installer's packages carry
  bool x86 = false;                      // run the x86 branch-call filter first (flag 1)
  // The match finder's effort, the encoder's own business (0: the preset's): the
  // nice length of a match that ends the search, and the depth of the search.
  uint32_t niceLen = 0, depth = 0;
  // The encoder's own dictionary only as large as the data needs (its size rounded
  // up to a power of two, 4 KiB at least), while the header still names dictSize:
  // the stream never reaches back further than a decoder of dictSize keeps. The
  // match finder's tables are sized by the dictionary and zeroed at every start
  // (for 8 MiB a 16 MB hash, for a 42 KB patch 0.3 MB). The bytes can differ a
  // little from the full dictionary's, whose tables collide elsewhere, so
  // packages that must come out as before do without it.
  bool fitDictionary = false;
  // Called now and then with the input bytes consumed and the input size.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// False (with `error`) when the data is empty or 4 GiB or more, or the encoder fails.
bool EncodePayload(std::span<const uint8_t> data, const EncodeOptions& options,
                   std::vector<uint8_t>& out, std::string& error);

// EncodePayload for a comparison: gives up as soon as the framed output passes
// `limit` bytes, since the encoder never takes back what it has written, the
// payload would be larger than `limit` too. Then `passed` is set and `out` holds
// the bytes written so far (a lower bound of the size, not a payload); otherwise
// `out` is the payload EncodePayload makes. The input is fed in small slices so
// that the check comes early. With fitDictionary, a limit much smaller than the
// data is first tried with a dictionary of kProbeRatio times the limit, the input
// fed only that far: the output of that much input is, but for the match finder's
// hashing, what a larger dictionary gives, and it passes the limit there unless
// the data compresses better than kProbeRatio to 1 (then the data is compressed
// again, as without it).
inline constexpr uint64_t kProbeRatio = 16;
bool EncodePayloadWithin(std::span<const uint8_t> data, const EncodeOptions& options,
                         uint64_t limit, std::vector<uint8_t>& out, bool& passed,
                         std::string& error);

}  // namespace payload
