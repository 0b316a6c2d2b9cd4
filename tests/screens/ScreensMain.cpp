#include "tests/support/ScratchMain.h"

#include <cstdlib>

// The editor's golden screenshots. This program is started afresh for them (by the CTest entry
// editor_screens, inside its own Xvfb) so that everything in the editor is built frozen and finds
// an empty per-user folder: no theme file, no presets but the factory ones.
int main (int argc, char** argv)
{
    ::setenv ("QX_UITEST_FREEZE", "1", 1);
    return testing_support::runTestsInScratchFolder (argc, argv, "gloamwood-screens");
}
