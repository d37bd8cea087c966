#include "driver/console/shown_area.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(ShownArea, ATerminalShowsAsMuchOfTheModelAsFits) {
  struct Case {
    TerminalSize size;
    bool deferredWrap;
    int columns;
    int rows;
  };
  const Case cases[] = {
      {{80, 25}, true, 80, 25},
      {{120, 40}, true, 80, 25},  // the model's grid bounds it
      {{60, 20}, true, 60, 20},
      {{1, 1}, true, 1, 1},
      // Where a write into the last column wraps at once, that column is left out.
      {{80, 25}, false, 79, 25},
      {{60, 20}, false, 59, 20},
      {{120, 40}, false, 80, 25},
      {{81, 25}, false, 80, 25},
      {{1, 1}, false, 1, 1},  // one column still shows
      // A size that is none is taken as 80x25.
      {{0, 0}, true, 80, 25},
      {{0, 30}, true, 80, 25},
      {{60, -1}, true, 80, 25},
      {{0, 0}, false, 79, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.size.columns << "x" << c.size.rows << (c.deferredWrap ? "" : ", wrapping at once"));
    const ShownArea area = ShownAreaOf(c.size, TerminalFeatures{.deferredWrap = c.deferredWrap});
    EXPECT_EQ(area.columns, c.columns);
    EXPECT_EQ(area.rows, c.rows);
  }
}

TEST(ShownArea, CellsOutsideAreNotShownAndTheCursorGoesToTheNearestThatIs) {
  const ShownArea area{40, 10};
  EXPECT_TRUE(area.Shows({1, 1}));
  EXPECT_TRUE(area.Shows({40, 10}));
  EXPECT_FALSE(area.Shows({41, 10}));
  EXPECT_FALSE(area.Shows({40, 11}));
  EXPECT_EQ(area.Nearest({12, 5}), (Position{12, 5}));
  EXPECT_EQ(area.Nearest({80, 5}), (Position{40, 5}));
  EXPECT_EQ(area.Nearest({12, 25}), (Position{12, 10}));
  EXPECT_EQ(area.Nearest({80, 25}), (Position{40, 10}));
}

}  // namespace
}  // namespace quorvane
