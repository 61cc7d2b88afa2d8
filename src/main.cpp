/*
 * Hands the command line to core::main and returns its result as the exit code.
 */
#include "core.h"

int main(int argc, char** argv)
{
    return core::main(argc, argv);
}
