/*
 * Defines the single State object, which starts with its members' defaults.
 */
#include "base/RunState.h"

RunState State;
