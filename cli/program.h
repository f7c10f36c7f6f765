// cli/program.h: the body of the process; main thread only.
#pragma once

namespace quarnel::cli {

// Answers the version question, parses the command line and runs the chosen
// mode. Returns the process's exit code.
int program_main(int argc, char** argv);

} // namespace quarnel::cli
