#include "orvane/AppearanceModel.h"
