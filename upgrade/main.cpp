// VXLIFT: run once by the sysop in the data directory, without arguments.
#include "upgrade/upgrade.h"

int main() { return quorvane::vxlift_main(); }
