#include "tests/support/ScratchMain.h"

// The plug-in under test reads and writes per-user files: they go to a scratch folder.
int main (int argc, char** argv)
{
    return testing_support::runTestsInScratchFolder (argc, argv, "gloamwood-host");
}
