/*
 * Hands the process arguments to mainEntry and returns its exit status.
 */
#include "cmd/skelvane/main.h"

int main(int argc, char** argv) {
  return skelvane::mainEntry(argc, argv);
}
