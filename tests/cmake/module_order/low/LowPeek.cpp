// Includes a header of mid, which low does not link: its include root must not show it.
#include "mid/Mid.h"
int LowPeek() { return MidValue(); }
