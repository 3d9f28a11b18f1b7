/*
 * Defines High as the mid header's inline MidValue, so building it needs mid/Mid.h to resolve from
 * high's includes.
 */
#include "mid/Mid.h"
int High() { return MidValue(); }
