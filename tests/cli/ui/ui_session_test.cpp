// The session behind the page: when it counts as idle (by the scheduler's clock, so
// virtual time stands in for minutes), and what it refuses before there is anything
// to clean or undo.
#include <gtest/gtest.h>

#include "cli/ui/ui_session.h"
#include "platform/dispatch.h"

using tw::cli::ui::UiSession;
using tw::platform::seconds;

TEST(UiSession, EndsOnlyAfterNoPageHasBeenOpenForTheIdleLimit) {
  tw::platform::ScopedVirtualTime time;
  UiSession session({}, seconds(60));
  // The limit runs from the start, so a page that is never opened ends it too.
  time->advance(seconds(59));
  EXPECT_FALSE(session.idleTooLong());
  time->advance(seconds(1));
  EXPECT_TRUE(session.idleTooLong());

  session.pageOpened();
  time->advance(seconds(3600));
  EXPECT_FALSE(session.idleTooLong()) << "a page is open";
  session.pageOpened();  // a second tab
  session.pageClosed();
  time->advance(seconds(3600));
  EXPECT_FALSE(session.idleTooLong()) << "one page is still open";
  session.pageClosed();
  time->advance(seconds(59));
  EXPECT_FALSE(session.idleTooLong()) << "a reload closes and opens again at once";
  time->advance(seconds(1));
  EXPECT_TRUE(session.idleTooLong());
  EXPECT_TRUE(session.stopRequested()) << "a job with nobody watching ends";
}

TEST(UiSession, RefusesToCleanOrUndoBeforeAScan) {
  tw::platform::ScopedVirtualTime time;
  UiSession session({});
  auto clean = session.requestClean(1, {0}, tw::cli::RemovalMode::trash);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->status, 409);
  auto undo = session.requestUndo(1);
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->status, 409);
  EXPECT_FALSE(session.hasWork());
  EXPECT_FALSE(session.requestScan());
  EXPECT_TRUE(session.hasWork());
  auto again = session.requestScan();
  ASSERT_TRUE(again) << "one job at a time";
  EXPECT_EQ(again->status, 409);
  session.shutdown();
  EXPECT_TRUE(session.stopRequested());
}
