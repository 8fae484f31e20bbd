#include "CopyDataCore.h"
