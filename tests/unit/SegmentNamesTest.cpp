// Segment names on their own: what is tried, in which order, and what comes
// out, for names that are free, taken, refused or out of memory.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/SegmentNames.h"
#include "tests/support/SimStorage.h"
#include "tests/unit/EngineFixture.h"

namespace tams::test {
namespace {

// Names in `taken` exist, names in `failing` cannot be made, any other is
// claimed; every name tried is recorded.
class CSetClaimer final : public CNameClaimer {
 public:
  // Takes both sets by value and moves them in, so each claimer works on its own copies and leaves
  // the row of the table it was built from unchanged.
  CSetClaimer(std::set<std::string> taken, std::set<std::string> failing)
      : m_taken(std::move(taken)), m_failing(std::move(failing)) {}
  NameClaim Claim(const WCHAR* path) override {
    const std::string name = Narrow(path);
    // Recorded before the verdict, so taken and failing names show up as well. A name offered
    // twice is listed twice, which one row of the table relies on.
    tried.push_back(name);
    // Failing is looked up first: a name in both sets counts as failed, not taken. That difference
    // decides whether the search goes on to another number or ends.
    if (m_failing.count(name) != 0) return NameClaim::kFailed;
    // A claimed name is not added to m_taken, so offering it again would claim it again. The rows
    // therefore expect the claimed name to be the last one tried.
    return m_taken.count(name) != 0 ? NameClaim::kTaken : NameClaim::kClaimed;
  }
  std::vector<std::string> tried;

 private:
  std::set<std::string> m_taken;
  std::set<std::string> m_failing;
};

// With kD124 as the directory and kN124 as the base name, "c:\" 124 d "\" 124 n is 252 characters.
// "(1)_1.ts" to "(9)_1.ts" add 8 and end exactly at the limit of 260, while "(10)_1.ts" gives 261
// and "(1)(1)_1.ts" gives 263.
const std::string kD124 = std::string(124, 'd');
const std::string kN124 = std::string(124, 'n');
// Five of these make a base name of 1250 characters, far past the limit. Cutting it back to the
// first 250 does not help either: "c:\" and 250 n are 253 characters, and "(1)_1.ts" brings them
// to 261.
const std::string kN250 = std::string(250, 'n');
// "c:\" 127 d "\" 124 n: the prefix is 255 characters, "_1.ts" brings it to
// 260, "_10.ts" to 261.
const std::string kD127 = std::string(127, 'd');

// Each row makes one call to NameNextSegment and checks four things: the result, the path, the new
// base name and the exact sequence of names offered to the claimer. The sequence matters as much
// as the outcome, since it shows that names over the limit are never offered and that a failure
// stops the search.
TEST(SegmentNames, Table) {
  struct Case {
    const char* what;
    // The parts are joined as they stand, so the directory brings its own leading and trailing
    // separators. For a share the head is empty and the directory starts with the server.
    std::string head, directory, baseName;
    // How many leading characters of baseName belong to the destination itself; what follows are
    // collision numbers from earlier segments. It matters when a path would be too long: the base
    // name is then cut to this length and numbering starts again at (1). Below the limit the whole
    // name is kept, so "show(1)" with 4 becomes "show(1)(1)".
    std::size_t destinationBaseLength;
    std::string extension;
    // Written in decimal without padding, after the collision number: base "show" with index 1 and
    // one collision gives "show(1)_1".
    std::int32_t index;
    // Full paths, compared as whole strings with what the claimer is offered.
    std::set<std::string> taken, failing;
    int failAllocation;  // the k-th allocation fails; 0 for none
    // 0 when a name was claimed. -1 when a claim failed, no name fits within the limit or the path
    // got no memory. 4 when the longer base name got no memory.
    int result;
    std::string path;         // when the result is 0
    std::string newBaseName;  // "" when the name took no collision number
    // Every name offered, in order and with repeats. For 124 n and "(1)", the name itself is
    // taken, "(1)(1)" would be too long, and the cut name starts again at (1). So "(1)_1.ts" is
    // offered twice before "(2)_1.ts" is claimed.
    std::vector<std::string> tried;
  };
  // The allocation numbers in these rows depend on the order inside the call: the first is the
  // path, the second the longer base name. The second is made only when a collision number is
  // needed, and before the numbered name is offered. That is why failing it gives 4 after a
  // collision but changes nothing when the first name is free.
  const Case cases[] = {
      {"free at once",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {},
       {},
       0,
       0,
       "c:\\rec\\show_1.mpg",
       "",
       {"c:\\rec\\show_1.mpg"}},
      {"the number as given",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       12,
       {},
       {},
       0,
       0,
       "c:\\rec\\show_12.mpg",
       "",
       {"c:\\rec\\show_12.mpg"}},
      {"one collision",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {"c:\\rec\\show_1.mpg"},
       {},
       0,
       0,
       "c:\\rec\\show(1)_1.mpg",
       "show(1)",
       {"c:\\rec\\show_1.mpg", "c:\\rec\\show(1)_1.mpg"}},
      {"the first free number",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {"c:\\rec\\show_1.mpg", "c:\\rec\\show(1)_1.mpg", "c:\\rec\\show(2)_1.mpg"},
       {},
       0,
       0,
       "c:\\rec\\show(3)_1.mpg",
       "show(3)",
       {"c:\\rec\\show_1.mpg", "c:\\rec\\show(1)_1.mpg", "c:\\rec\\show(2)_1.mpg",
        "c:\\rec\\show(3)_1.mpg"}},
      {"a number kept adds another",
       "c:",
       "\\rec\\",
       "show(1)",
       4,
       ".mpg",
       2,
       {"c:\\rec\\show(1)_2.mpg"},
       {},
       0,
       0,
       "c:\\rec\\show(1)(1)_2.mpg",
       "show(1)(1)",
       {"c:\\rec\\show(1)_2.mpg", "c:\\rec\\show(1)(1)_2.mpg"}},
      {"another drive's root",
       "d:",
       "\\",
       "show",
       4,
       ".mpg",
       3,
       {},
       {},
       0,
       0,
       "d:\\show_3.mpg",
       "",
       {"d:\\show_3.mpg"}},
      {"a share",
       "",
       "\\\\server\\share\\rec\\",
       "show",
       4,
       ".ts",
       1,
       {},
       {},
       0,
       0,
       "\\\\server\\share\\rec\\show_1.ts",
       "",
       {"\\\\server\\share\\rec\\show_1.ts"}},
      {"no extension",
       "c:",
       "\\",
       "show",
       4,
       "",
       1,
       {},
       {},
       0,
       0,
       "c:\\show_1",
       "",
       {"c:\\show_1"}},
      {"a claim that fails ends it",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {},
       {"c:\\rec\\show_1.mpg"},
       0,
       -1,
       "",
       "",
       {"c:\\rec\\show_1.mpg"}},
      {"a failure after a collision",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {"c:\\rec\\show_1.mpg"},
       {"c:\\rec\\show(1)_1.mpg"},
       0,
       -1,
       "",
       "",
       {"c:\\rec\\show_1.mpg", "c:\\rec\\show(1)_1.mpg"}},
      {"at the limit",
       "c:",
       "\\" + kD127 + "\\",
       kN124,
       124,
       ".ts",
       1,
       {},
       {},
       0,
       0,
       "c:\\" + kD127 + "\\" + kN124 + "_1.ts",
       "",
       {"c:\\" + kD127 + "\\" + kN124 + "_1.ts"}},
      {"over the limit with the destination's base name",
       "c:",
       "\\" + kD127 + "\\",
       kN124,
       124,
       ".ts",
       10,
       {},
       {},
       0,
       -1,
       "",
       "",
       {}},
      {"over the limit: the destination's base name, from (1)",
       "c:",
       "\\" + kD124 + "\\",
       kN124 + "(1)",
       124,
       ".ts",
       1,
       {"c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts"},
       {},
       0,
       0,
       "c:\\" + kD124 + "\\" + kN124 + "(2)_1.ts",
       kN124 + "(2)",
       {"c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(2)_1.ts"}},
      // The fall-back always takes a collision number, so it needs the
      // longer base name even when no name was taken.
      {"over the limit at once: the destination's base name, (1) free",
       "c:",
       "\\" + kD124 + "\\",
       kN124 + "(1)(1)",
       124,
       ".ts",
       1,
       {},
       {},
       0,
       0,
       "c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts",
       kN124 + "(1)",
       {"c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts"}},
      {"over the limit at once, no memory for the longer base name",
       "c:",
       "\\" + kD124 + "\\",
       kN124 + "(1)(1)",
       124,
       ".ts",
       1,
       {},
       {},
       2,
       4,
       "",
       "",
       {}},
      {"over the limit even from the destination's base name",
       "c:",
       "\\" + kD124 + "\\",
       kN124 + "(3)",
       124,
       ".ts",
       1,
       {"c:\\" + kD124 + "\\" + kN124 + "(3)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(2)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(3)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(4)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(5)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(6)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(7)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(8)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(9)_1.ts"},
       {},
       0,
       -1,
       "",
       "",
       {"c:\\" + kD124 + "\\" + kN124 + "(3)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(1)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(2)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(3)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(4)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(5)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(6)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(7)_1.ts",
        "c:\\" + kD124 + "\\" + kN124 + "(8)_1.ts", "c:\\" + kD124 + "\\" + kN124 + "(9)_1.ts"}},
      {"no memory for the path", "c:", "\\rec\\", "show", 4, ".mpg", 1, {}, {}, 1, -1, "", "", {}},
      {"no memory for the longer base name",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {"c:\\rec\\show_1.mpg"},
       {},
       2,
       4,
       "",
       "",
       {"c:\\rec\\show_1.mpg"}},
      {"no collision needs no longer base name",
       "c:",
       "\\rec\\",
       "show",
       4,
       ".mpg",
       1,
       {},
       {},
       2,
       0,
       "c:\\rec\\show_1.mpg",
       "",
       {"c:\\rec\\show_1.mpg"}},
      {"a part too long for the prefix",
       "c:",
       "\\",
       kN250 + kN250 + kN250 + kN250 + kN250,
       250,
       ".ts",
       1,
       {},
       {},
       0,
       -1,
       "",
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Named locals, because the pointers taken from c_str() below must stay valid until the call
    // has returned.
    const WString head = Wide(c.head), directory = Wide(c.directory), base = Wide(c.baseName),
                  extension = Wide(c.extension);
    SegmentNameParts parts;
    parts.head = head.c_str();
    parts.directory = directory.c_str();
    parts.baseName = base.c_str();
    parts.destinationBaseLength = c.destinationBaseLength;
    parts.extension = extension.c_str();
    parts.index = c.index;
    CSetClaimer claimer(c.taken, c.failing);
    SegmentName name;
    // Armed only after the strings and the claimer have been built, so that the count starts with
    // the call under test.
    FailAllocation(c.failAllocation);
    const int result = NameNextSegment(parts, &claimer, &name);
    // Disarmed before the checks. In a row such as "no collision needs no longer base name" the
    // second allocation never comes, and the pending failure would otherwise carry over into later
    // code.
    FailAllocation(0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(claimer.tried, c.tried);
    // A null path reads as "", so the rows that fail also check that no path is handed out.
    EXPECT_EQ(name.path ? Narrow(name.path.get()) : "", c.path);
    EXPECT_EQ(name.baseName ? Narrow(name.baseName.get()) : "", c.newBaseName);
  }
}

}  // namespace
}  // namespace tams::test
