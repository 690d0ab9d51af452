/*
 * Checks that a fatal message reaches both the box and the log, whether given as a plain text, as
 * a text with a detail joined by a blank, or through the shared current message.
 */
#include "engine/foundation/errors.h"

#include <string>

#include "engine/foundation/tests/support.h"

namespace {

using enginetest::ClearLog;
using enginetest::EngineTest;
using enginetest::Log;

class ErrorsTest : public EngineTest {};

TEST_F(ErrorsTest, ErrorReportsGoToTheLogAndEndInTheFatalBox) {
  EXPECT_FATAL(Errors_Fatal("Can't open the program"), "Can't open the program");
  // the report holds the text: the fatal path does not write it again
  EXPECT_EQ(Log(), "\n\nCan't open the program\n\n\n");
  ClearLog();
  EXPECT_FATAL(Errors_FatalWithDetail("No such file:", "A.PAC"), "No such file: A.PAC");
  EXPECT_EQ(Log(), "\n\nNo such file: A.PAC\n\n\n");
  ClearLog();
  Engine_setCurrentMessage("must be a list");
  EXPECT_FATAL(Errors_Fatal(Engine_currentMessage), "must be a list");
  EXPECT_EQ(Log(), "\n\nmust be a list\n\n\n");
  // The log is cleared between the steps but the boxes are not, so the three fatal calls add up.
  EXPECT_EQ(boxes_.Boxes().size(), 3u);
}

}  // namespace
