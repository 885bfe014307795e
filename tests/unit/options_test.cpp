#include <gtest/gtest.h>

#include "app/options.hpp"

namespace {

struct Case {
  std::vector<std::string> args;
  int exit;
  bool d, l, b;
  const char* firstLine;  // start of the output, when something is printed
};

TEST(Options, Table) {
  const std::vector<Case> cases{
      {{}, -1, false, false, false, ""},
      {{"-d"}, -1, true, false, false, ""},
      {{"--l", "-b"}, -1, false, true, true, ""},
      {{"-b", "-d=true", "-l=false"}, -1, true, false, true, ""},
      {{"-d=1", "--b=T"}, -1, true, false, true, ""},
      {{"-b=true", "-b=false"}, -1, false, false, false, ""},
      // parsing stops at the first non-switch; what follows is ignored
      {{"-d", "file", "-b"}, -1, true, false, false, ""},
      {{"-d", "--", "-b"}, -1, true, false, false, ""},
      {{"-", "-b"}, -1, false, false, false, ""},
      {{"-h"}, 0, false, false, false, "Usage of prog:"},
      {{"-help"}, 0, false, false, false, "Usage of prog:"},
      {{"--help", "-x"}, 0, false, false, false, "Usage of prog:"},
      {{"-x"}, 2, false, false, false, "flag provided but not defined: -x\nUsage of prog:"},
      {{"-d", "-x"}, 2, true, false, false, "flag provided but not defined: -x"},
      {{"-d=yes"}, 2, false, false, false, "invalid boolean value \"yes\" for -d: parse error\n"},
      {{"---d"}, 2, false, false, false, "bad flag syntax: ---d\n"},
      {{"-=d"}, 2, false, false, false, "bad flag syntax: -=d\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto r = app::parseOptions("prog", c.args);
    EXPECT_EQ(r.exitCode, c.exit);
    if (c.exit < 0) {
      EXPECT_EQ(r.options.debug, c.d);
      EXPECT_EQ(r.options.local, c.l);
      EXPECT_EQ(r.options.backend, c.b);
      EXPECT_EQ(r.output, "");
    } else {
      EXPECT_EQ(r.output.rfind(c.firstLine, 0), 0u) << r.output;
    }
  }
}

TEST(Options, UsageListsSwitchesAlphabetically) {
  EXPECT_EQ(app::usage("prog"),
            "Usage of prog:\n"
            "  -b\tbackend only mode\n"
            "  -d\tenable debug mode\n"
            "  -l\tload from local resource\n");
  // errors end with the usage text too
  EXPECT_NE(app::parseOptions("prog", {"-x"}).output.find(app::usage("prog")), std::string::npos);
}

}  // namespace
