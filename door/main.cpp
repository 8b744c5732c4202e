// VORNAXIL: run by the host once per caller, with the door-file path as its command tail.
#include <string>
#include <vector>

#include "door/call.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quorvane::vornaxil_main(args);
}
