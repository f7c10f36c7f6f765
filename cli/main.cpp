// cli/main.cpp: the process entry.
#include "cli/program.h"

int main(int argc, char** argv)
{
    return quarnel::cli::program_main(argc, argv);
}
