#include "browser/app_main.h"

#include <cstdio>

namespace quorl {

int AppMain(int argc, char** argv) {
  std::fprintf(stderr, "ombrix: the browser start-up is not part of this build yet\n");
  return 2;
}

}  // namespace quorl
