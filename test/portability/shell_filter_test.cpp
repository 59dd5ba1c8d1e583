// The outside-program oracle of the tests: a command that fails fails the
// test that asked, instead of handing back an empty text to compare with.

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "shell_filter.h"

namespace {

TEST (ShellFilter, FailingCommandsFailTheTest)
{
  EXPECT_NONFATAL_FAILURE (shell_filter ("false", "x"), "failed (status");
  EXPECT_NONFATAL_FAILURE (shell_filter ("/nonexistent/program", "x"), "failed (status");
  // Output before a failing exit does not make it a success.
  EXPECT_NONFATAL_FAILURE (shell_filter ("cat; exit 3", "x"), "`cat; exit 3' failed");
  EXPECT_NONFATAL_FAILURE (tool_digest ("sha256sum --no-such-option", "x"), "failed");
}

TEST (ShellFilter, PassesInputAndOutput)
{
  std::string input ("a\0b\nc", 5);
  EXPECT_EQ (shell_filter ("tr a-z A-Z", input), std::string ("A\0B\nC", 5));
  EXPECT_EQ (shell_filter ("cat", ""), "");
  EXPECT_EQ (tool_digest ("sha256sum", "abc"),
             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
