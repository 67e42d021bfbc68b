// The executable: everything lives in the libraries; see app_main.
#include "browser/app_main.h"

int main(int argc, char** argv) { return quorl::AppMain(argc, argv); }
