/*
 * Nothing to set up here; callers can call it on either platform.
 */
#include "platform/memory.h"

void ReturnLargeBlocksToTheSystem() {}
