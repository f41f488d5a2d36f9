#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "core/platform/base/ReferenceDate.h"
#include "core/platform/base/Uuid.h"

using namespace tremvalo;

TEST(Uuid, FreshIdsAreUpperCaseVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = uuid::make();
    ASSERT_TRUE(uuid::isValid(id)) << id;
    for (char c : id) EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
    EXPECT_EQ(id[14], '4');
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_EQ(uuid::canonical("1b4e28ba-2fa1-41d2-883f-0016d3cca427"), "1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
  EXPECT_FALSE(uuid::isValid("1B4E28BA2FA141D2883F0016D3CCA427"));
  EXPECT_FALSE(uuid::isValid("1B4E28BA-2FA1-41D2-883F-0016D3CCA42G"));
}

TEST(ReferenceDate, SecondsSince2001) {
  EXPECT_DOUBLE_EQ(refdate::fromUnix(978307200.0), 0.0);
  EXPECT_EQ(refdate::describeUtc(0), "2001-01-01 00:00:00 +0000");
  EXPECT_EQ(refdate::describeUtc(-1), "2000-12-31 23:59:59 +0000");
  EXPECT_EQ(refdate::describeUtc(std::nan("")), "");
  double now = refdate::now();
  EXPECT_GT(now, 7.0e8);  // after 2023
  EXPECT_NEAR(refdate::fromTimePoint(refdate::toTimePoint(now)), now, 1e-6);
}
