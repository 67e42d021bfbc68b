// Cores of earlier releases handed ss-local its configuration, node password
// included, in a file under $TMPDIR/proxy-core-XXXXXX and removed it only
// once ss-local listened: a core killed during a start left the file
// behind. This core writes no such file; at start it removes what those
// left. Main thread, once, before the engines start.
#pragma once

namespace proxy_core {

// Removes the "ss-local-<n>.json" files in this user's folders
// "$TMPDIR/proxy-core-XXXXXX" (six characters after the dash), then each such
// folder when that left it empty. Anything else in them is left alone.
void SweepStaleCoreFolders();

}  // namespace proxy_core
