// Golden files: a test compares what the code produces with a checked-in
// file under tests/golden/, so a change to a catalogue or a document shows up
// as a readable diff in review instead of a changed count. Set
// OMBRIX_UPDATE_GOLDEN=1 to rewrite the files from the code (then review the
// diff before committing it).
#pragma once

#include <string>

namespace test_support {

// Adds a test failure when `actual` differs from tests/golden/<name>, or
// rewrites the file when OMBRIX_UPDATE_GOLDEN is set. true when they match.
bool MatchesGolden(const std::string& name, const std::string& actual);

}  // namespace test_support
