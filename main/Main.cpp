/*
 * Sets up descriptors and signals before the run starts.
 */
#include "run/Run.h"
#include "platform/linux/Internal.h"

int main(int argc, char** argv)
{
    OpenStandardDescriptors();
    SignalsInstall();
    // The run's arguments begin after argv[0].
    RunProgram(argc - 1, argv + 1);
}
