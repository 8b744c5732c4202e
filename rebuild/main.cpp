// REBUILD: run by the sysop in the data directory, without arguments.
#include "rebuild/rebuild_run.h"

int main() { return quorvane::rebuild_main(); }
