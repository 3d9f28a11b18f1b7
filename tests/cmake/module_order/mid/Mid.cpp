/*
 * Defines Mid as the low header's LowValue, so mid's build must reach low/Low.h through its
 * include path.
 */
#include "low/Low.h"
int Mid() { return LowValue(); }
