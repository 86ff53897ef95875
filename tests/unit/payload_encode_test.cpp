// Payloads made by the project's encoder unpack to the same bytes, with the
// framing the installer's packages carry.
#include <gtest/gtest.h>

#include "files/unpack.h"
#include "format/payload.h"
#include "pack/builder.h"
#include "pack/payload_encode.h"
#include "support/test_support.h"

TEST(PayloadEncode, RoundTripsThroughUnpackPayload) {
  zt::TempDir dir;
  std::vector<uint8_t> data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  for (bool x86 : {false, true}) {
    std::vector<uint8_t> framed;
    std::string error;
    payload::EncodeOptions options;
    options.x86 = x86;
    ASSERT_TRUE(payload::EncodePayload(data, options, framed, error)) << error;
    EXPECT_EQ(framed[0], x86 ? 1 : 0);
    EXPECT_EQ(framed[1], 0x5D);
    EXPECT_EQ(framed[2] | framed[3] << 8 | framed[4] << 16 | framed[5] << 24, 0x00800000);
    // Some bytes before the payload, as in a package.
    std::string file(100, 'S');
    file.append(framed.begin(), framed.end());
    ASSERT_TRUE(zt::WriteAll(dir.Dos() + "pkg", file));
    ASSERT_EQ(UnpackPayload(dir.Dos() + "out", dir.Dos() + "pkg", 100, nullptr),
              data.size());
    std::string out;
    ASSERT_TRUE(zt::ReadAll(dir.Dos() + "out", out));
    EXPECT_EQ(std::string(data.begin(), data.end()), out);
  }
  std::vector<uint8_t> framed;
  std::string error;
  EXPECT_FALSE(payload::EncodePayload({}, {}, framed, error));
}

namespace {

// The whole-file comparison of `data` against each difference size in `diffs`
// answers as `full`, the whole payload, says, and gives it where it is kept.
void ExpectWholeComparedAsItsFullPayload(std::span<const uint8_t> data,
                                         std::initializer_list<uint64_t> diffs,
                                         const payload::EncodeOptions& options,
                                         const std::vector<uint8_t>& full) {
  std::string error;
  for (uint64_t diff : diffs) {
    for (bool quickFirst : {false, true}) {
      SCOPED_TRACE(testing::Message() << diff << (quickFirst ? " quick first" : ""));
      pkg::TWholeComparison c;
      ASSERT_TRUE(pkg::CompareWhole(data, diff, options, c, error, quickFirst)) << error;
      EXPECT_EQ(c.Smaller, full.size() < diff);
      if (c.Smaller) {
        EXPECT_EQ(c.Whole, full);
      }
    }
  }
}

}  // namespace

// The encoder that gives up: at or above the payload's size it makes the payload
// itself; below it, it stops, and the bytes written by then are fewer than the
// payload's but already more than the limit. The whole-file comparison built on
// it answers as the full sizes do, right at the edges.
TEST(PayloadEncode, GivesUpOncePastItsLimit) {
  std::vector<uint8_t> data(1u << 20);
  uint32_t x = 1;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 23);  // barely compressible
  }
  payload::EncodeOptions options;
  options.preset = 1;
  std::vector<uint8_t> full, out;
  std::string error;
  ASSERT_TRUE(payload::EncodePayload(data, options, full, error)) << error;
  bool passed = true;
  for (uint64_t limit : {uint64_t{full.size()}, uint64_t{full.size()} + 1}) {
    ASSERT_TRUE(payload::EncodePayloadWithin(data, options, limit, out, passed, error));
    EXPECT_FALSE(passed);
    EXPECT_EQ(out, full);
  }
  ASSERT_TRUE(payload::EncodePayloadWithin(data, options, full.size() - 1, out, passed, error));
  EXPECT_TRUE(passed);
  ASSERT_TRUE(payload::EncodePayloadWithin(data, options, 1000, out, passed, error));
  EXPECT_TRUE(passed);
  EXPECT_GT(out.size(), 1000u);
  EXPECT_LT(out.size(), full.size() / 4);

  ExpectWholeComparedAsItsFullPayload(
      data, {uint64_t{full.size()} - 1, uint64_t{full.size()}, uint64_t{full.size()} + 1}, options,
      full);
}

// A dictionary fitted to the data still frames the packages' 8 MiB and unpacks to
// the data. With a limit far below the data, the encoder first tries a dictionary
// of kProbeRatio times the limit: barely compressible data passes the limit
// there, and data that compresses better than that (mostly zeros) is compressed
// again and answers as its full payload says, right at the edge; so does the
// whole-file comparison, with a quick compression first or not.
TEST(PayloadEncode, AFittedDictionaryAnswersAsItsFullPayload) {
  zt::TempDir dir;
  std::vector<uint8_t> noise(1u << 20), zeros(1u << 20);
  uint32_t x = 5;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 23);
  for (size_t i = 0; i < zeros.size(); i += 4099) zeros[i] = static_cast<uint8_t>(i >> 12);
  payload::EncodeOptions options;
  options.preset = 2;  // above the quick one, which the comparison may try first
  options.fitDictionary = true;
  std::string error;
  for (const std::vector<uint8_t>* data : {&noise, &zeros}) {
    SCOPED_TRACE(data == &noise ? "noise" : "zeros");
    std::vector<uint8_t> full, out;
    ASSERT_TRUE(payload::EncodePayload(*data, options, full, error)) << error;
    EXPECT_EQ(full[2] | full[3] << 8 | full[4] << 16 | full[5] << 24, 0x00800000);
    ASSERT_TRUE(zt::WriteAll(dir.Dos() + "pkg", std::string(full.begin(), full.end())));
    ASSERT_EQ(UnpackPayload(dir.Dos() + "out", dir.Dos() + "pkg", 0, nullptr), data->size());
    std::string unpacked;
    ASSERT_TRUE(zt::ReadAll(dir.Dos() + "out", unpacked));
    EXPECT_TRUE(unpacked == std::string(data->begin(), data->end()));
    bool passed = false;
    ASSERT_TRUE(payload::EncodePayloadWithin(*data, options, full.size(), out, passed, error));
    EXPECT_FALSE(passed);
    EXPECT_EQ(out, full);
    ASSERT_TRUE(payload::EncodePayloadWithin(*data, options, full.size() - 1, out, passed, error));
    EXPECT_TRUE(passed);
    ExpectWholeComparedAsItsFullPayload(
        *data, {1000, uint64_t{full.size()} - 1, uint64_t{full.size()} + 1}, options, full);
  }
  // The probe itself: noise passes 1,000 bytes within 16,000 of input.
  std::vector<uint8_t> out;
  bool passed = false;
  ASSERT_TRUE(payload::EncodePayloadWithin(noise, options, 1000, out, passed, error));
  EXPECT_TRUE(passed);
  EXPECT_GT(out.size(), 1000u);
  EXPECT_LT(out.size(), 1000u * payload::kProbeRatio);
}

// A file above pkg::kAlwaysCompareWhole is compressed quickly first; that never
// decides against a whole payload that is smaller than the difference, right at
// the edge, nor for one that is not.
TEST(PayloadEncode, AQuickCompressionFirstKeepsTheWholeFileWhereItIsSmaller) {
  std::vector<uint8_t> block(4096);
  uint32_t x = 3;
  for (uint8_t& b : block) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> data(pkg::kAlwaysCompareWhole + 1);
  for (size_t i = 0; i < data.size(); ++i) data[i] = block[i % block.size()];
  payload::EncodeOptions options;
  std::vector<uint8_t> full;
  std::string error;
  ASSERT_TRUE(payload::EncodePayload(data, options, full, error)) << error;
  ExpectWholeComparedAsItsFullPayload(
      data, {uint64_t{full.size()}, uint64_t{full.size()} + 1, uint64_t{full.size()} / 2}, options,
      full);
}

// Of a BDT patch and an extended difference, the payload kept is the one two whole
// compressions would choose (the extended one only when strictly smaller), with
// the BDT payload made beforehand or not.
TEST(PayloadEncode, TheSmallerDifferenceIsKeptAsTwoWholeCompressionsWouldChoose) {
  std::vector<uint8_t> tight(40000), loose(40000);
  for (size_t i = 0; i < tight.size(); ++i) tight[i] = static_cast<uint8_t>(i % 97);
  uint32_t x = 1;
  for (uint8_t& b : loose) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const struct {
    const char* what;
    std::vector<uint8_t> bdt, extended;
  } cases[] = {
      {"extended smaller", loose, tight},
      {"BDT smaller", tight, loose},
      {"the same size", tight, tight},
      {"no extended difference", loose, {}},
  };
  payload::EncodeOptions options;
  std::string error;
  for (const auto& c : cases) {
    std::vector<uint8_t> bdtFull, extendedFull;
    ASSERT_TRUE(payload::EncodePayload(c.bdt, options, bdtFull, error)) << error;
    if (!c.extended.empty()) {
      ASSERT_TRUE(payload::EncodePayload(c.extended, options, extendedFull, error)) << error;
    }
    const bool extendedWins = !c.extended.empty() && extendedFull.size() < bdtFull.size();
    for (bool made : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (made ? ", BDT payload made" : ""));
      std::vector<uint8_t> framed = made ? bdtFull : std::vector<uint8_t>();
      bool extendedSmaller = !extendedWins;
      ASSERT_TRUE(pkg::SmallerDifferencePayload(c.bdt, c.extended, true, options, options,
                                                framed, extendedSmaller, error))
          << error;
      EXPECT_EQ(extendedSmaller, extendedWins);
      EXPECT_EQ(framed, extendedWins ? extendedFull : bdtFull);
    }
  }
}

// A BDT patch whose quick compression already passes kJudgedMargin times the
// payload of an extended difference grown from it is not compressed in full;
// nearer sizes, and an extended difference only recoded, are weighed by the full
// compression, as above.
TEST(PayloadEncode, AFarLargerBdtPatchIsSettledByItsQuickCompression) {
  auto noise = [](size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return v;
  };
  const struct {
    const char* what;
    size_t bdt, extended;
    bool grown, settledQuickly, extendedKept;
  } cases[] = {
      {"BDT two and a half times larger", 400000, 160000, true, true, true},
      {"BDT two and a half times larger, recoded", 400000, 160000, false, false, true},
      {"BDT a quarter larger", 200000, 160000, true, false, true},
      {"BDT smaller", 160000, 200000, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bdt = noise(c.bdt, 7), extended = noise(c.extended, 9);
    int fullSteps = 0;
    payload::EncodeOptions bdtEncode, extendedEncode;
    bdtEncode.progress = [&](uint64_t, uint64_t) { ++fullSteps; };
    std::vector<uint8_t> framed, expected;
    bool extendedSmaller = false;
    std::string error;
    ASSERT_TRUE(pkg::SmallerDifferencePayload(bdt, extended, c.grown, bdtEncode, extendedEncode,
                                              framed, extendedSmaller, error))
        << error;
    EXPECT_EQ(fullSteps == 0, c.settledQuickly);
    EXPECT_EQ(extendedSmaller, c.extendedKept);
    bdtEncode.progress = nullptr;
    ASSERT_TRUE(payload::EncodePayload(c.extendedKept ? extended : bdt,
                                       c.extendedKept ? extendedEncode : bdtEncode, expected,
                                       error));
    EXPECT_EQ(framed, expected);
  }
}

// A grown extended difference is compressed with the shallower match search, a
// recoded one with the preset's; the payload says nothing of the search, so both
// unpack alike.
TEST(PayloadEncode, AGrownExtendedDifferenceIsCompressedWithTheShallowerSearch) {
  // Like a difference: mostly zeros, with the same few changed bytes now and then.
  std::vector<uint8_t> extended(300000, 0);
  uint32_t seed = 5;
  for (size_t at = 0; at < extended.size(); at += 1 + (seed = seed * 1103515245u + 12345u) % 61)
    extended[at] = static_cast<uint8_t>(1 + (seed >> 24) % 7);
  std::vector<uint8_t> bdt(extended.size() * 2);
  for (uint8_t& b : bdt) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  payload::EncodeOptions full;
  full.preset = 9;
  payload::EncodeOptions shallow = full;
  shallow.niceLen = pkg::kGrownNiceLen;
  shallow.depth = pkg::kGrownDepth;
  std::vector<uint8_t> preset, searched;
  std::string error;
  ASSERT_TRUE(payload::EncodePayload(extended, full, preset, error)) << error;
  ASSERT_TRUE(payload::EncodePayload(extended, shallow, searched, error)) << error;
  ASSERT_NE(preset, searched);  // else the case shows nothing
  for (bool grown : {true, false}) {
    SCOPED_TRACE(grown ? "grown" : "recoded");
    std::vector<uint8_t> framed;
    bool extendedSmaller = false;
    ASSERT_TRUE(pkg::SmallerDifferencePayload(bdt, extended, grown, full, full, framed,
                                              extendedSmaller, error))
        << error;
    EXPECT_TRUE(extendedSmaller);
    EXPECT_EQ(framed, grown ? searched : preset);
    payload::Header header;
    ASSERT_TRUE(payload::ParseHeader(framed.data(), framed.size(), header));
    std::vector<uint8_t> unpacked(extended.size());
    uint32_t produced = 0;
    ASSERT_EQ(payload::DecodeLzma(header, framed.data() + payload::kHeaderSize,
                                  framed.size() - payload::kHeaderSize, unpacked.data(),
                                  static_cast<uint32_t>(unpacked.size()), produced, nullptr),
              payload::Status::Ok);
    EXPECT_EQ(unpacked, extended);
  }
}
