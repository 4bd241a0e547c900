#pragma once

namespace skelvane {
// Runs the program for the process's arguments and returns its exit status.
int mainEntry(int argc, char** argv);
}  // namespace skelvane
