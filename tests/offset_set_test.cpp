// The set of offsets: the search for the next offset, across word boundaries and at the set's
// last bit, erasing one offset, the cursor that answers the same searches as they move forward,
// and the views that hold a set's words for the loops that read or fill many offsets.
#include "io/offset_set.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace ijvm {
namespace {

// Offsets on both sides of the first two word boundaries, and the last bit of the room reserved.
constexpr std::uint64_t kReserved = 256;
const std::vector<std::uint64_t> kBoundaryOffsets = {0, 63, 64, 127, 200, kReserved - 1};

OffsetSet setOf(const std::vector<std::uint64_t>& offsets) {
  OffsetSet set;
  set.reserve(kReserved);
  for (const std::uint64_t offset : offsets) {
    set.insert(offset);
  }
  return set;
}

TEST(OffsetSetTest, FindsTheNextOffsetFromAnother) {
  const struct {
    std::vector<std::uint64_t> offsets;
    std::uint64_t from;
    std::uint64_t next;
  } cases[] = {
      {{}, 0, UINT64_MAX},
      {{}, kReserved - 1, UINT64_MAX},
      {{}, UINT64_MAX, UINT64_MAX},
      {kBoundaryOffsets, 0, 0},
      {kBoundaryOffsets, 1, 63},
      {kBoundaryOffsets, 63, 63},
      {kBoundaryOffsets, 64, 64},
      {kBoundaryOffsets, 65, 127},
      {kBoundaryOffsets, 128, 200},
      {kBoundaryOffsets, 201, kReserved - 1},
      {kBoundaryOffsets, kReserved - 1, kReserved - 1},
      {kBoundaryOffsets, kReserved, UINT64_MAX},
      {kBoundaryOffsets, UINT64_MAX, UINT64_MAX},
      // Whole empty words between the start and the one offset.
      {{kReserved - 1}, 0, kReserved - 1},
  };
  EXPECT_EQ(OffsetSet().next(0), UINT64_MAX);
  for (const auto& c : cases) {
    EXPECT_EQ(setOf(c.offsets).next(c.from), c.next)
        << "from " << c.from << " in a set of " << c.offsets.size();
  }
}

// Each query of a run, in the order given, against what it must find: rising queries inside and
// past an answer, a query that steps back before an offset the answer before it passed over, and
// queries past the end once nothing is left.
TEST(OffsetSetCursorTest, AnswersEachQueryOfARunAsNextDoes) {
  const struct {
    std::vector<std::uint64_t> offsets;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> queries; ///< from, next
  } cases[] = {
      {{}, {{0, UINT64_MAX}, {5, UINT64_MAX}, {kReserved, UINT64_MAX}, {0, UINT64_MAX}}},
      {kBoundaryOffsets,
       {{0, 0},
        {1, 63},
        {2, 63},
        {63, 63},
        {64, 64},
        {65, 127},
        {128, 200},
        {201, kReserved - 1},
        {kReserved - 1, kReserved - 1},
        {kReserved, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX}}},
      // Stepping back: 63 lies before the query before it, and so does 0 at the very start.
      {kBoundaryOffsets, {{100, 127}, {50, 63}, {64, 64}, {0, 0}, {UINT64_MAX, UINT64_MAX}}},
      // The first query may be the largest offset there is.
      {kBoundaryOffsets, {{UINT64_MAX, UINT64_MAX}, {3, 63}}},
      // The only offset is the set's last bit, far past the first query.
      {{kReserved - 1},
       {{0, kReserved - 1},
        {kReserved - 2, kReserved - 1},
        {kReserved - 1, kReserved - 1},
        {kReserved, UINT64_MAX},
        {1, kReserved - 1}}},
  };
  for (const auto& c : cases) {
    const OffsetSet set = setOf(c.offsets);
    OffsetSet::Cursor cursor(set);
    for (const auto& [from, next] : c.queries) {
      EXPECT_EQ(cursor.next(from), next) << "from " << from << " in a set of " << c.offsets.size();
    }
  }
}

// Erasing an offset takes out that one alone; erasing one that the set does not hold, or one past
// its room, changes nothing.
TEST(OffsetSetTest, EraseTakesOutOneOffset) {
  const struct {
    std::uint64_t erased;
    std::vector<std::uint64_t> left;
  } cases[] = {
      {0, {63, 64, 127, 200, kReserved - 1}},
      {63, {0, 64, 127, 200, kReserved - 1}},
      {64, {0, 63, 127, 200, kReserved - 1}},
      {kReserved - 1, {0, 63, 64, 127, 200}},
      {1, kBoundaryOffsets},
      {kReserved, kBoundaryOffsets},
      {UINT64_MAX, kBoundaryOffsets},
  };
  for (const auto& c : cases) {
    OffsetSet set = setOf(kBoundaryOffsets);
    set.erase(c.erased);
    const OffsetSet expected = setOf(c.left);
    for (std::uint64_t offset = 0; offset < kReserved + 64; ++offset) {
      EXPECT_EQ(set.contains(offset), expected.contains(offset))
          << offset << " after erasing " << c.erased;
    }
  }
}

// On sets from empty to full, a cursor asked from every offset in turn, and then from offsets
// drawn at random, finds what the set's own search finds.
TEST(OffsetSetCursorTest, AgreesWithNextOnSetsOfEveryDensity) {
  std::mt19937 random(7);
  for (const unsigned percent : {0U, 1U, 10U, 50U, 100U}) {
    std::bernoulli_distribution holds(percent / 100.0);
    OffsetSet set;
    set.reserve(4 * kReserved);
    for (std::uint64_t offset = 0; offset < 4 * kReserved; ++offset) {
      if (holds(random)) {
        set.insert(offset);
      }
    }
    OffsetSet::Cursor cursor(set);
    for (std::uint64_t from = 0; from <= 4 * kReserved; ++from) {
      ASSERT_EQ(cursor.next(from), set.next(from)) << from << " at " << percent << "%";
    }
    std::uniform_int_distribution<std::uint64_t> anywhere(0, 4 * kReserved);
    for (int query = 0; query < 1000; ++query) {
      const std::uint64_t from = anywhere(random);
      ASSERT_EQ(cursor.next(from), set.next(from)) << from << " at " << percent << "%";
    }
  }
}

// A set filled through an inserter holds what `insert` puts in a set, and a lookup answers
// what `contains` does, at every offset of the room and at the words' edges.
TEST(OffsetSetViewTest, InsertAndReadAsTheSetDoesBelowItsRoom) {
  const std::vector<std::vector<std::uint64_t>> cases = {
      {}, {0}, {kReserved - 1}, kBoundaryOffsets, {1, 2, 3, 62, 65, 128, 191, 192}};
  for (const std::vector<std::uint64_t>& offsets : cases) {
    OffsetSet filled;
    filled.reserve(kReserved);
    OffsetSet::Inserter inserter(filled);
    ASSERT_GE(inserter.limit(), kReserved);
    for (const std::uint64_t offset : offsets) {
      inserter.insertBelowLimit(offset);
    }
    const OffsetSet inserted = setOf(offsets);
    const OffsetSet::Lookup lookup(filled);
    EXPECT_EQ(lookup.limit(), inserter.limit());
    for (std::uint64_t offset = 0; offset < lookup.limit(); ++offset) {
      EXPECT_EQ(filled.contains(offset), inserted.contains(offset))
          << offset << " in a set of " << offsets.size();
      EXPECT_EQ(lookup.containsBelowLimit(offset), inserted.contains(offset))
          << offset << " in a set of " << offsets.size();
    }
  }
  EXPECT_EQ(OffsetSet::Lookup(OffsetSet()).limit(), 0U);
}

} // namespace
} // namespace ijvm
