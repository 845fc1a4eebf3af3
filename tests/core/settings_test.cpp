/*
 * Checks that the app type and the JSON-array switch start at 0 and false, keep whatever was last
 * set, and are set back to those values afterwards.
 */
#include "tovu_base.h"

#include <gtest/gtest.h>

#include "velmo_tovu.h"

namespace {

using namespace velmo::tovu;

TEST(Settings, StartAtTheirLoadValuesAndKeepWhatIsSet) {
  EXPECT_EQ(getCurrentAppType(), 0);
  EXPECT_FALSE(isJsonArrayEnabled());

  setCurrentAppType(2);
  EXPECT_EQ(getCurrentAppType(), 2);
  setCurrentAppType(-7);  // stored unchecked
  EXPECT_EQ(getCurrentAppType(), -7);
  setCurrentAppType(0);

  enableUseJsonArray(true);
  EXPECT_TRUE(isJsonArrayEnabled());
  enableUseJsonArray(false);
  EXPECT_FALSE(isJsonArrayEnabled());
}

}  // namespace
