// Process entry: picks the process's role from its command line and runs it.
#pragma once

namespace quorl {

int AppMain(int argc, char** argv);

}  // namespace quorl
