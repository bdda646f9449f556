#pragma once

namespace cli {

// The whole program: parses the command line, runs the command, and turns every failure
// into a message on stderr. Returns the exit status (see port::ExitCode).
int runCommandLine(int argc, char** argv);

} // namespace cli
