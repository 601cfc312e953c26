// The program itself, with the real driver, console and signals, over the
// seam that fails on demand: faults come from the environment, and so does
// the socket that stands for the system logger (KELBRANT_TEST_LOGGER).

#include <cstdlib>

#include "run/Run.h"
#include "platform/linux/Internal.h"
#include "platform/linux/LogLine.h"
#include "tests/faults/FaultySeam.h"

int main(int argc, char** argv)
{
    ArmFromEnvironment();
    if (const char* logger = std::getenv("KELBRANT_TEST_LOGGER"))
        LogUseSystemLogger(logger);
    OpenStandardDescriptors();
    SignalsInstall();
    RunProgram(argc - 1, argv + 1);
}
