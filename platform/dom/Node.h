#pragma once
// The element-tree interface now lives below the text extraction that reads it; this name
// stays for code that still includes it here.
#include "common/dom/Node.h"
