/*
 * Hands the command line to the scratch-folder runner and exits with its result.
 */
#include "tests/support/ScratchMain.h"

int main (int argc, char** argv)
{
    return testing_support::runTestsInScratchFolder (argc, argv, "gloamwood-tests");
}
