// An independent check of the workspace model's invariants (listed in
// workspace_model.h), written apart from the repair code so that the two can
// catch each other's mistakes. Used by the tests and the fuzz target after
// every load and edit. The settings rules that the workspace.json reader
// enforces are checked too, so a model built from a hand-made document that
// never went through the reader may fail them. Pure; any thread.
#pragma once

#include <string>

#include "browser/workspace_model.h"

namespace quorl {

// A short description of the first invariant that does not hold, or "" when
// the model is sound.
std::string FindWorkspaceInvariantViolation(const Workspace& workspace);

}  // namespace quorl
