// The program itself, with the real driver, console and signals, over the
// seam that fails on demand: faults come from the environment.

#include "run/Run.h"
#include "platform/linux/Internal.h"
#include "tests/faults/FaultySeam.h"

int main(int argc, char** argv)
{
    ArmFromEnvironment();
    OpenStandardDescriptors();
    SignalsInstall();
    RunProgram(argc - 1, argv + 1);
}
